// batch_run.cpp: one click of the action button tests or extracts every archive of the
// last scan, with its progress in the caption, its marks and count of failures, and the
// log of everything the unzip library reported.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backends/zip/mod_unzip.h"
#include "main_window/handoff.h"
#include "main_window/main_form.h"
#include "main_window/read_ahead.h"
#include "settings/own_files.h"
#include "settings/program_values.h"

namespace zelk {
namespace {

// index × 100 ÷ count rounded half away from zero, without overflow for 16-bit counts.
int Percent(int index, int count) { return (index * 200 + count) / (2 * count); }

}  // namespace

void MainForm::OpenLog() {
    CloseLog();
    const std::string path = AddBackslash(ui_.LogFolder()) + "log.txt";
    std::string why;
    log_ = CreateOwnFileForWriting(path, why);
    log_incomplete_ = log_ < 0;
    if (log_ < 0) {
        ui_.MsgBox(
            "cannot write the log file\r\n" + path + "\r\n" + why + "\r\nthe archives are processed without a log",
            kExclamation, "attention");
    }
}

// Each record goes to the file in one write as it is made, so a run that is interrupted
// leaves the log of what it did.
void MainForm::WriteLogRecord(const std::string &text) {
    if (log_ < 0) return;
    if (WriteAll(log_, '"' + text + "\"\r\n")) return;
    std::string why = std::strerror(errno);
    CloseLog();
    log_incomplete_ = true;
    ui_.MsgBox("cannot write the log file\r\n" + AddBackslash(ui_.LogFolder()) + "log.txt\r\n" + why +
                   "\r\nthe rest of the run is not logged",
               kExclamation, "attention");
}

void MainForm::CloseLog() {
    if (log_ >= 0) ::close(log_);
    log_ = -1;
}

void MainForm::HoldCommandsDuringRun(bool hold) {
    // While a run lets the window handle events, nothing may change its folder, its mode
    // or the unzip request under it: those commands are greyed for the run's duration and
    // given back their state afterwards.
    if (!hold) {
        for (const HeldCommand &h : held_commands_) {
            if (h.control) h.control->SetEnabled(h.enabled);
            if (h.item) h.item->SetEnabled(h.enabled);
        }
        held_commands_.clear();
        return;
    }
    held_commands_.clear();
    for (Control *c : {static_cast<Control *>(&iHm_drive_entree), static_cast<Control *>(&iHm_dir_entree),
                       static_cast<Control *>(&iHm_drive_sortie), static_cast<Control *>(&iHm_dir_sortie),
                       static_cast<Control *>(&Option1), static_cast<Control *>(&Option2),
                       static_cast<Control *>(&Frame1), static_cast<Control *>(&ihM_make_dir)}) {
        held_commands_.push_back({c, nullptr, c->Enabled()});
        c->SetEnabled(false);
    }
    for (MenuItem *m : {&config, &count_files_menu, &menu_unrar, &menu_unace, &about, &exit_menu}) {
        held_commands_.push_back({nullptr, m, m->Enabled()});
        m->SetEnabled(false);
    }
}

void MainForm::ActionClick() {
    if (ihM_action.Caption() == "cancel") {
        KeepRunning = 0;
        return;
    }
    if (run_in_progress_) return;  // no run starts inside another
    ApplyActionMode();
    if (RescanPending == -1) ScanInputFolder();

    OpenLog();
    int16_t error_count = 0;
    KeepRunning = -1;
    const int lines = iHm_list_info.ListCount();
    for (int i = 0; i < lines; ++i) WriteLogRecord(iHm_list_info.List(i));
    if (AllowCancel == -1) ihM_action.SetCaption("cancel");

    // The mode as applied now holds for the whole run, whatever a dialog opened meanwhile
    // leaves in the shared request.
    const int16_t test = UnzipRequest.test;
    const int16_t honor_dirs = UnzipRequest.honor_dirs;
    const int16_t overwrite = UnzipRequest.overwrite;
    const std::string extract_dir = UnzipRequest.extract_dir;

    run_in_progress_ = true;
    run_stopped_ = false;
    HoldCommandsDuringRun(true);
    ArchiveIndex = 1;
    const int16_t bound = ArchiveCount;
    while (ArchiveIndex <= bound && KeepRunning != 0) {
        UnzipOutcome.result = 0;
        UnzipOutcome.messages.clear();
        UnzipOutcome.listing.clear();
        UnzipOutcome.entry_count = 0;
        UnzipRequest.prompt_to_overwrite = 0;
        UnzipRequest.show_comment = 0;
        UnzipRequest.list = 0;
        UnzipRequest.include_names[0] = "";
        UnzipRequest.include_count = 0;
        UnzipRequest.exclude_names[0] = "";
        UnzipRequest.exclude_count = 0;
        UnzipRequest.test = test;
        UnzipRequest.honor_dirs = honor_dirs;
        UnzipRequest.overwrite = overwrite;
        UnzipRequest.extract_dir = extract_dir;
        UnzipRequest.zip_file_name = InputPath + ArchiveNames[static_cast<size_t>(ArchiveIndex)];
        const std::string on_now = std::string(test ? "testing " : "extracting ") +
                                   ArchiveNames[static_cast<size_t>(ArchiveIndex)] + "  (" +
                                   std::to_string(ArchiveIndex) + " of " + std::to_string(bound) + ")";
        run_progress.SetProgress(ArchiveIndex - 1, bound, on_now);
        run_progress.Repaint();
        if (ArchiveIndex < bound && static_cast<size_t>(ArchiveIndex) + 1 < ArchiveNames.size())
            ReadAhead(InputPath + ArchiveNames[static_cast<size_t>(ArchiveIndex) + 1]);
        RunUnzip(ui_);
        run_progress.SetProgress(ArchiveIndex, bound, on_now);

        if (!UnzipOutcome.listing.empty()) WriteLogRecord(UnzipOutcome.listing);
        if (!UnzipOutcome.messages.empty()) WriteLogRecord("\r\nZipInfo is:\r\n" + UnzipOutcome.messages);
        if (UnzipOutcome.entry_count > 0)
            WriteLogRecord("\r\nNumber Of Files:  " + std::to_string(UnzipOutcome.entry_count));
        WriteLogRecord("\r\n");
        if (UnzipOutcome.result != 0) {
            ++error_count;
            Text1.SetText(std::to_string(error_count));
            const std::string line = iHm_list_info.List(ArchiveIndex);
            iHm_list_info.MarkFailed(ArchiveIndex);
            if (UnzipOutcome.result == 2) {
                iHm_list_info.SetList(ArchiveIndex, line + "  crc error");
                iHm_list_info.Refresh();
                WriteLogRecord("crc error \r\n");
            } else {
                iHm_list_info.SetList(ArchiveIndex, line + "  error #" + std::to_string(UnzipOutcome.result));
                iHm_list_info.Refresh();
                WriteLogRecord("error #" + std::to_string(UnzipOutcome.result) + "\r\n");
            }
        }
        if (ArchiveCount > 0) {
            SetCaption(CaptionBase() + " " + std::to_string(Percent(ArchiveIndex, ArchiveCount)) + "%");
        }
        Repaint();
        if (AllowCancel == -1) ui_.DoEvents();
        ++ArchiveIndex;
    }
    HoldCommandsDuringRun(false);
    run_in_progress_ = false;
    iHm_list_info.ShowLine(iHm_list_info.FirstFailed());

    if (ihM_action.Caption() == "cancel") ApplyActionMode();
    // A run stopped before its last archive must not read as a success: it says how far
    // it got, and "close when done" does not end the program after it.
    const int done = ArchiveIndex - 1;
    run_stopped_ = done < bound;
    const std::string errors = error_count == 0 ? "no error" : std::to_string(error_count) + " error(s)";
    const std::string how_far = std::to_string(done) + " of " + std::to_string(bound);
    run_progress.SetProgress(done, bound, how_far + " archive(s) done, " + errors);
    if (run_stopped_) {
        SetCaption(CaptionBase() + " stopped after " + how_far + ", " + errors);
        WriteLogRecord("stopped after " + how_far + " archive(s), " + errors + " among them\r\n");
    } else if (error_count == 0) {
        SetCaption(CaptionBase() + " no error in zip(s)");
        WriteLogRecord("no error in zip(s)");
        if (!ui_.CommandLine().empty() && close_done_menu.Checked()) {
            CloseLog();
            ui_.EndProgram();
        }
    } else {
        SetCaption(CaptionBase() + " " + std::to_string(error_count) + " error(s) in thoses zips");
        WriteLogRecord(std::to_string(error_count) + " error(s) in archive(s)\r\n");
    }
    CloseLog();
    HandOffNestedArchives(*this, error_count);
    RescanPending = -1;
    Timer1.SetEnabled(true);
}

}  // namespace zelk
