// main_form.h: the main window: the input and output folders, the Test/Extract choice,
// the action button, the messages list, the error counter and the menus of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/run_outcome.h"

#include "dialogs/unace_form.h"
#include "dialogs/unrar_form.h"
#include "settings/archive_list.h"
#include "set_check/confirm_form.h"
#include "settings/settings.h"
#include "toolkit/controls.h"
#include "toolkit/drives.h"
#include "toolkit/form.h"
#include "toolkit/list_box.h"
#include "toolkit/ui.h"

namespace checks {
struct FolderReport;
}

namespace zelk {

class ArchivesAhead;

class MainForm : public Form {
public:
    explicit MainForm(Ui &ui);

    // Layout, in the order of the window's controls.
    Timer Timer1{5000};
    Frame Frame5;
    TextBox Text1;
    Frame Frame4;
    CommandButton ihM_browse;
    CommandButton ihM_make_dir;
    DriveList iHm_drive_sortie;
    FolderList iHm_dir_sortie;
    Frame Frame3;
    ListBox iHm_list_info;
    Frame Frame2;
    DriveList iHm_drive_entree;
    FolderList iHm_dir_entree;
    Frame Frame1;
    OptionButton Option2;
    OptionButton Option1;
    CommandButton ihM_action;
    // Below the messages: the archive a run is on, and how far it has come.
    ProgressBar run_progress;

    // Menus.
    MenuItem none{"none", "&file"};
    MenuItem menu_view_log{"menu_view_log", "view log...", &none};
    MenuItem puree{"puree", "-", &none};
    MenuItem count_files_menu{"count_files_menu", "count file(s)", &none};
    MenuItem repair_set_menu{"repair_set_menu", "repair set...", &none};
    MenuItem vide2{"vide2", "-", &none};
    MenuItem exit_menu{"exit_menu", "e&xit", &none};
    MenuItem settings_menu{"settings_menu", "&settings"};
    MenuItem config{"config", "&config...", &settings_menu};
    MenuItem vide{"vide", "-", &settings_menu};
    MenuItem overwrite_menu{"overwrite_menu", "overvrite", &settings_menu};
    MenuItem usezipdir_menu{"usezipdir_menu", "use zip directrories", &settings_menu};
    MenuItem rien{"rien", "-", &settings_menu};
    MenuItem allow_cancel_menu{"allow_cancel_menu", "allow cancel", &settings_menu};
    MenuItem remember_pos_menu{"remember_pos_menu", "remember position", &settings_menu};
    MenuItem close_done_menu{"close_done_menu", "close when done", &settings_menu};
    MenuItem menu_same{"menu_same", "same dir", &settings_menu};
    MenuItem menu_modules{"menu_modules", "&modules"};
    MenuItem menu_unrar{"menu_unrar", "unrar", &menu_modules};
    MenuItem menu_unace{"menu_unace", "unace", &menu_modules};
    MenuItem about{"about", "&about"};

    // The dialogs of the "&modules" menu, which the hand-off after a run opens too.
    UnrarForm unrar;
    UnaceForm unace;
    // The one of these dialogs named `name` ("unrar"), or nullptr.
    ArchiveDialog *NestedDialog(std::string_view name);

    // The window's state.
    Settings MainSettings;
    std::string OutputPath;     // the output folder, ending with '/'
    int16_t RescanPending = 0;  // -1 once a run has ended: the next run scans first
    int16_t ArchiveIndex = 0;   // the archive the run is on, from 1
    int16_t KeepRunning = 0;    // -1 while the run may go on
    std::string FoundName;

    // Start-up, scan and shut-down.
    void ApplySettings();
    void SaveWindowSettings();
    void ScanInputFolder();

    // The Test/Extract mode and the folder lists.
    void ApplyActionMode();
    void UpdateCountFilesMenu();

    // The batch run: a click of the action button.
    void ActionClick();
    bool RunInProgress() const { return run_in_progress_; }
    // The last run was stopped before its last archive ("cancel", the close box).
    bool RunStopped() const { return run_stopped_; }
    // The last run's log.txt could not be opened, or a write to it failed part-way.
    bool LogIncomplete() const { return log_incomplete_; }
    // What the last run did (while a run is under way, what it has done so far).
    const RunOutcome &LastRun() const { return last_run_; }
    // Told as the run goes: once its archives are known (and the free space checked),
    // and after each archive, its mark, count and caption shown. LastRun() holds the
    // whole record once the run has ended, "close when done" or not.
    std::function<void(const RunOutcome &)> on_run_start;
    std::function<void(const ArchiveOutcome &)> on_archive_done;
    // The JSON Lines report of the runs: by default where report= in zelk.ini says (none
    // when empty); a path given here wins, "" for none.
    void SetReportPath(std::string path) { report_override_ = std::move(path); }

    // The commands of the menus and the output frame.
    void ViewLog();
    void About();
    void MakeDir();
    void BrowseOutput();
    // "count file(s)": the set check dialog on a fresh scan of the input folder.
    void CountFiles();
    // "repair set...": rebuilds the failed archives of the last run from the folder's PAR2
    // files, then tests the folder again. Offered only when the last run's line said they
    // can be repaired.
    void RepairSet();

    Ui &ui() { return ui_; }

    // The close box during a run stops it after the current archive; the window stays.
    bool QueryClose() override;

protected:
    void OnLoad() override;
    void OnUnload() override;

private:
    void WireHandlers();
    void EnterStartFolder(const std::string &start);
    void InputFolderChanged();
    void OutputFolderChanged();
    void InputDriveChanged();
    void OutputDriveChanged();
    void TimerTick();
    void ExitClick();
    // Commands that would change a run's input or request are greyed while it runs.
    void HoldCommandsDuringRun(bool hold);

    // After a run with failures: whether the folder's PAR2 files can repair them, said in
    // one message line, and "repair set..." enabled when they can.
    void OfferRepair();

    void OpenLog();
    void WriteLogRecord(const std::string &text);
    void CloseLog();
    void OpenReport();
    void WriteReportLine(const std::string &line);
    std::string CaptionBase() const;
    // The record of the library call just made for the archive `name`.
    ArchiveOutcome OutcomeOfLastCall(const std::string &name, bool test) const;
    // The mode applied at a run's start, which holds for all its archives.
    struct RunMode {
        int16_t test, honor_dirs, overwrite;
        std::string extract_dir;
    };
    // Archive ArchiveIndex of a run of `bound` archives, extracted into `library_dir` (the
    // output folder as the library is to reach it).
    // `ahead`, when given, may hold the archive's call made already (a test run) or its
    // members staged (an extraction).
    void RunArchive(const RunMode &mode, const std::string &library_dir, int16_t bound, ArchivesAhead *ahead);
    // The run's archives from `first` on tested or staged ahead on `cpus` cores, or nullptr
    // where it would not pay (or the library cannot be loaded: its turn says so).
    std::unique_ptr<ArchivesAhead> WorkAhead(int first, int16_t bound, unsigned cpus,
                                             const std::vector<uint64_t> &stated, int output_fd,
                                             const std::string &output_for_library);

    struct HeldCommand {
        Control *control;
        MenuItem *item;
        bool enabled;
    };

    Ui &ui_;
    ConfirmForm confirm_{ui_};
    std::vector<HeldCommand> held_commands_;
    int log_ = -1;  // log.txt while a run writes it
    bool log_incomplete_ = false;
    bool run_in_progress_ = false;
    bool run_stopped_ = false;
    bool said_settings_unreadable_ = false;
    RunOutcome last_run_;
    std::shared_ptr<checks::FolderReport> repair_report_;  // what OfferRepair found
    std::optional<std::string> report_override_;
    int report_ = -1;  // the report while a run writes it
};

}  // namespace zelk
