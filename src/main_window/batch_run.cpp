// batch_run.cpp: one click of the action button tests or extracts every archive of the
// last scan, with its progress in the caption, its marks and count of failures, and the
// log of everything the unzip library reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/statvfs.h>

#include "backends/zip/central_sizes.h"
#include "backends/zip/mod_unzip.h"
#include "backends/zip/unzip_library.h"
#include "main_window/archives_ahead.h"
#include "main_window/handoff.h"
#include "main_window/main_form.h"
#include "main_window/not_tested.h"
#include "main_window/read_ahead.h"
#include "main_window/run_report.h"
#include "toolkit/usable_cpus.h"
#include "settings/own_files.h"
#include "settings/program_values.h"

namespace zelk {
namespace {

// The output folder held open for the whole run: the library gets it as /proc/self/fd/N/,
// which is this very folder whatever a link swapped into its path meanwhile points at.
class HeldFolder {
public:
    explicit HeldFolder(std::string path) : path_(std::move(path)) {}
    ~HeldFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Until the folder exists (the first archive creates it), its path.
    std::string ForLibrary() {
        if (fd_ < 0 && !path_.empty()) fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0 || ::access("/proc/self/fd", X_OK) != 0) return path_;
        return "/proc/self/fd/" + std::to_string(fd_) + "/";
    }
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

// index × 100 ÷ count rounded half away from zero, without overflow for 16-bit counts.
int Percent(int index, int count) { return (index * 200 + count) / (2 * count); }

// "needs 400 MB, 25 MB free on /out/" when the archives' central directories state more
// than the output folder's file system has free, else "". The run goes on either way: the
// stated sizes may be wrong, and files that are kept or replaced take no new room.
std::string SpaceWarning(const std::vector<uint64_t> &stated, const std::string &output) {
    uint64_t needed = 0;
    for (uint64_t size : stated) needed = size > UINT64_MAX - needed ? UINT64_MAX : needed + size;
    struct statvfs space;
    if (output.empty() || ::statvfs(output.c_str(), &space) != 0) return "";
    const uint64_t free = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    if (needed <= free) return "";
    return "needs " + SizeForPeople(needed) + ", " + SizeForPeople(free) + " free on " + output;
}

// What each archive of the run states it unpacks to (index as the run counts; 0 where its
// directory cannot be read), so that a disk too small is seen before it is met.
std::vector<uint64_t> StatedSizes(const std::string &folder, const std::vector<std::string> &names, int count) {
    std::vector<uint64_t> stated(static_cast<size_t>(std::max(count, 0)) + 1, 0);
    for (int i = 1; i <= count && static_cast<size_t>(i) < names.size(); ++i)
        stated[static_cast<size_t>(i)] = StatedUnpackedSize(folder + names[static_cast<size_t>(i)]).value_or(0);
    return stated;
}

// An archive is staged ahead only when it states at least this much: below it, its turn
// extracts it about as soon as a staging folder is made, filled, moved from and removed.
// Measured on 15 cores, 40 archives of one member each: 1.1 MB, 46 ms staged or not;
// 2.2 MB, 66 ms staged against 74 ms; 4.4 MB, 113 ms against 170 ms.
constexpr uint64_t kLeastStagedBytes = uint64_t(2) << 20;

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

void MainForm::OpenReport() {
    if (report_ >= 0) ::close(report_);
    report_ = -1;
    std::string path = report_override_ ? *report_override_ : MainSettings.report;
    if (path.empty()) return;
    if (path.front() != '/') path = AddBackslash(ui_.ProgramFolder()) + path;
    std::string why;
    report_ = CreateOwnFileForWriting(path, why);
    if (report_ < 0) {
        ui_.MsgBox("cannot write the report\r\n" + path + "\r\n" + why + "\r\nthe archives are processed without it",
                   kExclamation, "attention");
    }
}

// A record at a time, as the log: a run that is interrupted leaves the report of what it did.
void MainForm::WriteReportLine(const std::string &line) {
    if (report_ < 0) return;
    if (WriteAll(report_, line)) return;
    std::string why = std::strerror(errno);
    ::close(report_);
    report_ = -1;
    ui_.MsgBox("cannot write the report\r\n" + why + "\r\nthe rest of the run is not reported", kExclamation,
               "attention");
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

ArchiveOutcome MainForm::OutcomeOfLastCall(const std::string &name, bool test) const {
    ArchiveOutcome archive;
    archive.name = name;
    archive.code = UnzipOutcome.result;
    archive.verdict = archive.code == 0 ? ArchiveOutcome::Verdict::kOk : ArchiveOutcome::Verdict::kFailed;
    const UnzipMemberReport &members = UnzipMembers;
    (test ? archive.members_tested : archive.members_extracted) = members.tested + members.extracted;
    archive.members_failed = members.failed;
    archive.members_skipped = members.skipped;
    archive.members_kept = members.kept;
    archive.failed_members = members.failed_names;
    archive.member_bytes = members.member_bytes;
    if (members.disk_full) {
        archive.verdict = ArchiveOutcome::Verdict::kNotFinished;
        archive.reason = "not finished: disk full";
    } else if (archive.code == 2 && members.failures_may_be_password) {
        archive.reason = "crc error (wrong password?)";
    } else if (archive.code == 0 && members.empty_archive) {
        archive.reason = "empty archive";
    } else {
        archive.reason = UnzipResultReason(archive.code);
    }
    archive.warnings = members.warnings;
    return archive;
}

// One archive of the run: the library's call, the log's records, the mark, the count and
// the caption, then its record.
void MainForm::RunArchive(const RunMode &mode, const std::string &library_dir, int16_t bound, ArchivesAhead *ahead) {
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
    UnzipRequest.test = mode.test;
    UnzipRequest.honor_dirs = mode.honor_dirs;
    UnzipRequest.overwrite = mode.overwrite;
    UnzipRequest.extract_dir = library_dir;
    const std::string name = ArchiveNames[static_cast<size_t>(ArchiveIndex)];
    UnzipRequest.zip_file_name = InputPath + name;
    const std::string on_now = std::string(mode.test ? "testing " : "extracting ") + name + "  (" +
                               std::to_string(ArchiveIndex) + " of " + std::to_string(bound) + ")";
    run_progress.SetProgress(ArchiveIndex - 1, bound, on_now);
    run_progress.Repaint();
    // The messages follow the run, so the archive under way (and a mark it gets) is in view.
    iHm_list_info.ShowLine(ArchiveIndex);
    if (ArchiveIndex < bound && static_cast<size_t>(ArchiveIndex) + 1 < ArchiveNames.size())
        ReadAhead(InputPath + ArchiveNames[static_cast<size_t>(ArchiveIndex) + 1]);
    const auto archive_start = std::chrono::steady_clock::now();
    ArchivesAhead::Ahead done_ahead = ahead ? ahead->Take(ArchiveIndex) : ArchivesAhead::Ahead{};
    const std::unique_ptr<UnzipRecording> &recorded = done_ahead.recording;
    if (recorded) {
        ReplayUnzipRecording(*recorded);
    } else {
        // Staged ahead: the same call, which takes the staged files instead of decoding.
        UnzipRequest.staging = done_ahead.staging_dir.empty() ? UZ_STAGING_NONE : UZ_STAGING_USE;
        UnzipRequest.staging_dir = done_ahead.staging_dir;
        RunUnzip(ui_);
        UnzipRequest.staging = UZ_STAGING_NONE;
        UnzipRequest.staging_dir.clear();
    }
    if (ahead) ahead->Done(ArchiveIndex);
    ArchiveOutcome archive = OutcomeOfLastCall(name, mode.test != 0);
    archive.seconds = recorded
                          ? recorded->seconds
                          : std::chrono::duration<double>(std::chrono::steady_clock::now() - archive_start).count();
    struct stat info;
    if (::stat(UnzipRequest.zip_file_name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        archive.archive_bytes = static_cast<uint64_t>(info.st_size);
    run_progress.SetProgress(ArchiveIndex, bound, on_now);

    if (!UnzipOutcome.listing.empty()) WriteLogRecord(UnzipOutcome.listing);
    if (!UnzipOutcome.messages.empty()) WriteLogRecord("\r\nZipInfo is:\r\n" + UnzipOutcome.messages);
    if (UnzipOutcome.entry_count > 0)
        WriteLogRecord("\r\nNumber Of Files:  " + std::to_string(UnzipOutcome.entry_count));
    WriteLogRecord("\r\n");
    if (archive.Counted()) {
        ++last_run_.failed;
        Text1.SetText(std::to_string(last_run_.failed));
        iHm_list_info.MarkFailed(ArchiveIndex);
        iHm_list_info.SetList(ArchiveIndex, iHm_list_info.List(ArchiveIndex) + archive.Mark());
        iHm_list_info.Refresh();
        WriteLogRecord(archive.code == 2 ? "crc error \r\n" : "error #" + std::to_string(archive.code) + "\r\n");
    }
    // A full disk ends the run: every archive after this one would fail on it too.
    if (archive.verdict == ArchiveOutcome::Verdict::kNotFinished) last_run_.stop = RunStop::kDiskFull;
    last_run_.archives.push_back(std::move(archive));
    last_run_.done = ArchiveIndex;
    if (ArchiveCount > 0) {
        SetCaption(CaptionBase() + " " + std::to_string(Percent(ArchiveIndex, ArchiveCount)) + "%");
    }
    Repaint();
    WriteReportLine(ArchiveReportLine(last_run_.archives.back()));
    if (on_archive_done) on_archive_done(last_run_.archives.back());
}

std::unique_ptr<ArchivesAhead> MainForm::WorkAhead(int first, int16_t bound, unsigned cpus,
                                                   const std::vector<uint64_t> &stated, int output_fd,
                                                   const std::string &output_for_library) {
    const bool test = UnzipRequest.test != 0;
    const int last = std::min<int>(bound, static_cast<int>(ArchiveNames.size()) - 1);
    std::optional<StagingPlace> staging;
    if (!test) {
        if (output_fd < 0 || output_for_library.empty() || output_for_library.back() != '/') return nullptr;
        bool worth_it = false;
        for (int i = first; i <= last; ++i) worth_it |= stated[static_cast<size_t>(i)] >= kLeastStagedBytes;
        if (!worth_it) return nullptr;
        staging = StagingPlace{output_fd, output_for_library, stated, kLeastStagedBytes};
    }
    const UnzipEntryPoints *library = UnzipLibrary().GetQuietly(ui_.LibraryFolder());
    if (!library) return nullptr;
    std::vector<std::string> paths(static_cast<size_t>(bound) + 1);
    for (int i = first; i <= last; ++i)
        paths[static_cast<size_t>(i)] = InputPath + ArchiveNames[static_cast<size_t>(i)];
    // One thread per CPU: the run's own thread mostly waits for the next archive's turn.
    const unsigned threads = std::min<unsigned>(cpus, static_cast<unsigned>(bound - first + 1));
    return std::make_unique<ArchivesAhead>(*library, UnzipRequest, std::move(paths), first, last, threads,
                                           2 * static_cast<int>(threads) + 2, std::move(staging));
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
    OpenReport();
    KeepRunning = -1;
    const int lines = iHm_list_info.ListCount();
    for (int i = 0; i < lines; ++i) WriteLogRecord(iHm_list_info.List(i));
    if (AllowCancel == -1) ihM_action.SetCaption("cancel");

    // The mode as applied now holds for the whole run, whatever a dialog opened meanwhile
    // leaves in the shared request.
    const RunMode mode{UnzipRequest.test, UnzipRequest.honor_dirs, UnzipRequest.overwrite, UnzipRequest.extract_dir};
    const int16_t test = mode.test;
    const std::string &extract_dir = mode.extract_dir;
    HeldFolder output(test ? std::string() : extract_dir);

    const auto run_start = std::chrono::steady_clock::now();
    last_run_ = RunOutcome{};
    last_run_.test = test != 0;
    last_run_.folder = InputPath;
    if (!test) last_run_.output = extract_dir;
    last_run_.log_path = AddBackslash(ui_.LogFolder()) + "log.txt";
    run_in_progress_ = true;
    run_stopped_ = false;
    HoldCommandsDuringRun(true);
    ArchiveIndex = 1;
    const int16_t bound = ArchiveCount;
    last_run_.archive_count = bound;
    // Lines of the run's own go below the archives' lines, never into the log's copy of the list.
    last_run_.not_tested = FindNotTested(InputPath);
    const std::vector<uint64_t> stated = test ? std::vector<uint64_t>() : StatedSizes(InputPath, ArchiveNames, bound);
    if (!test) last_run_.space_warning = SpaceWarning(stated, extract_dir);
    if (!last_run_.space_warning.empty()) {
        iHm_list_info.AddItem(last_run_.space_warning);
        iHm_list_info.Refresh();
    }
    if (on_run_start) on_run_start(last_run_);
    // The later archives are tested or staged ahead on the other cores from the start, or,
    // when the output folder does not exist yet, once the first archive has made it; see
    // archives_ahead.h.
    const unsigned cpus = UsableCpus();
    const bool may_work_ahead = bound > 1 && cpus > 1 && !UnzipLibrary().Faked();
    // Asking for the folder's name opens it when it exists, so the descriptor comes after.
    auto work_ahead = [&](int first) {
        const std::string for_library = test ? std::string() : output.ForLibrary();
        return WorkAhead(first, bound, cpus, stated, output.fd(), for_library);
    };
    std::unique_ptr<ArchivesAhead> ahead;
    if (may_work_ahead && KeepRunning != 0) ahead = work_ahead(1);
    while (ArchiveIndex <= bound && KeepRunning != 0) {
        // Room short of what this archive states: every staging goes first, so that the
        // archive meets the disk as it would in a run without staging ahead.
        if (ahead && !test) {
            const uint64_t needs = stated[static_cast<size_t>(ArchiveIndex)];
            const std::optional<uint64_t> free = ahead->FreeBytes();
            if (!free || *free < needs + ArchivesAhead::Margin(needs)) ahead.reset();  // for the rest of the run
        }
        RunArchive(mode, test ? extract_dir : output.ForLibrary(), bound, ahead.get());
        if (!ahead && ArchiveIndex == 1 && may_work_ahead) ahead = work_ahead(2);
        if (last_run_.stop == RunStop::kDiskFull) {
            ++ArchiveIndex;
            break;
        }
        if (AllowCancel == -1) ui_.DoEvents();
        ++ArchiveIndex;
    }
    UnzipRequest.extract_dir = extract_dir;  // the handle goes with the run
    // Stops what was done ahead of a stopped run: none of it is reported, and every staging
    // folder is gone before the run says how it ended.
    ahead.reset();
    HoldCommandsDuringRun(false);
    run_in_progress_ = false;
    iHm_list_info.ShowLine(iHm_list_info.FirstFailed());

    if (ihM_action.Caption() == "cancel") ApplyActionMode();
    // A run stopped before its last archive must not read as a success: it says how far
    // it got, and "close when done" does not end the program after it.
    const int done = ArchiveIndex - 1;
    const int16_t error_count = static_cast<int16_t>(last_run_.failed);
    if (done < bound && last_run_.stop == RunStop::kNone) last_run_.stop = RunStop::kCancel;
    for (int i = done + 1; i <= bound; ++i) {
        ArchiveOutcome skipped;
        skipped.name = ArchiveNames[static_cast<size_t>(i)];
        WriteReportLine(ArchiveReportLine(skipped));
        last_run_.archives.push_back(std::move(skipped));
    }
    run_stopped_ = last_run_.Stopped();
    const std::string errors = error_count == 0 ? "no error" : std::to_string(error_count) + " error(s)";
    const std::string how_far = std::to_string(done) + " of " + std::to_string(bound);
    run_progress.SetProgress(done, bound, how_far + " archive(s) done, " + errors);
    SetCaption(CaptionBase() + " " + last_run_.ResultText());
    if (run_stopped_) {
        const std::string stopped = last_run_.stop == RunStop::kDiskFull ? "stopped: disk full" : "stopped";
        WriteLogRecord(stopped + " after " + how_far + " archive(s), " + errors + " among them\r\n");
    } else if (error_count == 0) {
        WriteLogRecord("no error in zip(s)");
    } else {
        WriteLogRecord(std::to_string(error_count) + " error(s) in archive(s)\r\n");
    }
    last_run_.log_written = log_ >= 0 && !log_incomplete_;
    last_run_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
    // What an archive's line does not show goes below the archives: an empty archive, and
    // what the library read past in an archive's structure.
    for (const ArchiveOutcome &archive : last_run_.archives) {
        if (archive.verdict == ArchiveOutcome::Verdict::kOk && !archive.reason.empty())
            iHm_list_info.AddItem(archive.name + "  " + archive.reason);
        for (const std::string &warning : archive.warnings)
            iHm_list_info.AddItem(archive.name + "  warning: " + warning);
    }
    if (!last_run_.not_tested.Empty()) iHm_list_info.AddItem(last_run_.not_tested.Line());
    if (last_run_.stop == RunStop::kDiskFull) iHm_list_info.AddItem("stopped: disk full");
    OfferRepair();
    iHm_list_info.Refresh();
    WriteReportLine(RunReportLine(last_run_));
    if (report_ >= 0) ::close(report_);
    report_ = -1;
    if (!run_stopped_ && error_count == 0 && !ui_.CommandLine().empty() && close_done_menu.Checked()) {
        CloseLog();
        ui_.EndProgram();
    }
    CloseLog();
    HandOffNestedArchives(*this, error_count);
    RescanPending = -1;
    Timer1.SetEnabled(true);
}

}  // namespace zelk
