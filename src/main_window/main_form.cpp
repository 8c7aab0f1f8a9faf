// main_form.cpp: the main window's layout, its load and unload, the scan of the input
// folder, and the settings it applies and saves.
#include "main_window/main_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "configuration/configuration.h"
#include "settings/program_values.h"
#include "toolkit/folder_listing.h"

namespace zelk {

MainForm::MainForm(Ui &ui)
    : Form("main", {750, 960, 9915, 5220}, "Zelk By Dravo", {.fixed = true, .maximize_box = false}),
      Frame5("Frame5", this, {3600, 2520, 1215, 615}, "Error(s) count"),
      Text1("Text1", &Frame5, {120, 240, 975, 285}, "0", {.read_only = true, .right_aligned = true}),
      Frame4("Frame4", this, {5040, 0, 4815, 3135}, "Folder where you wish to extract your files"),
      ihM_browse("ihM_browse", &Frame4, {4320, 240, 375, 255}, "B"),
      ihM_make_dir("ihM_make_dir", &Frame4, {3480, 240, 735, 255}, "MakeDir"),
      iHm_drive_sortie("iHm_drive_sortie", &Frame4, {120, 240, 3255, 315}),
      iHm_dir_sortie("iHm_dir_sortie", &Frame4, {120, 600, 4575, 2340}),
      Frame3("Frame3", this, {0, 3240, 4815, 1935}, "Messages"),
      iHm_list_info("iHm_list_info", &Frame3, {120, 240, 4575, 1620}),
      Frame2("Frame2", this, {0, 0, 4815, 2415}),
      iHm_drive_entree("iHm_drive_entree", &Frame2, {120, 240, 4575, 315}),
      iHm_dir_entree("iHm_dir_entree", &Frame2, {120, 600, 4575, 1665}),
      Frame1("Frame1", this, {0, 2520, 1815, 615}, "Action"),
      Option2("Option2", &Frame1, {840, 240, 855, 195}, "Extract"),
      Option1("Option1", &Frame1, {120, 240, 855, 195}, "Test"),
      ihM_action("ihM_action", this, {2040, 2640, 1335, 495}),
      run_progress("run_progress", this, {60, 5235, 4755, 255}),
      unrar(ui, iHm_dir_sortie),
      unace(ui, iHm_dir_sortie),
      ui_(ui) {
    Text1.SetEnabled(false);
    ihM_browse.SetToolTip("Browse this folder in explorer");
    ihM_make_dir.SetToolTip("Make a new folder in this folder");
    iHm_list_info.SetToolTip("Double click to view the log");
    Register({&Frame5, &Text1, &Frame4, &ihM_browse, &ihM_make_dir, &iHm_drive_sortie, &iHm_dir_sortie, &Frame3,
              &iHm_list_info, &Frame2, &iHm_drive_entree, &iHm_dir_entree, &Frame1, &Option2, &Option1, &ihM_action,
              &run_progress});
    RegisterMenus({&none, &settings_menu, &menu_modules, &about});
    RegisterTimer(&Timer1);
    // The folder of the archives is where the work starts.
    SetFirstFocus(&iHm_dir_entree);
    WireHandlers();
}

void MainForm::WireHandlers() {
    Timer1.on_tick = [this] { TimerTick(); };
    Option1.on_click = Option2.on_click = Frame1.on_click = [this] { ApplyActionMode(); };
    iHm_dir_entree.on_change = [this] { InputFolderChanged(); };
    iHm_dir_sortie.on_change = [this] { OutputFolderChanged(); };
    iHm_drive_entree.on_change = [this] { InputDriveChanged(); };
    iHm_drive_sortie.on_change = [this] { OutputDriveChanged(); };
    ihM_action.on_click = [this] { ActionClick(); };
    exit_menu.on_click = [this] { ExitClick(); };
    menu_view_log.on_click = [this] { ViewLog(); };
    iHm_list_info.on_double_click = [this] { ViewLog(); };
    about.on_click = [this] { About(); };
    config.on_click = [this] {
        ShowConfiguration(ui_);
        ApplySettings();
    };
    ihM_make_dir.on_click = [this] { MakeDir(); };
    ihM_browse.on_click = [this] { BrowseOutput(); };
    menu_unrar.on_click = [this] { ui_.ShowModal(unrar); };
    menu_unace.on_click = [this] { ui_.ShowModal(unace); };
    count_files_menu.on_click = [this] { CountFiles(); };
    for (MenuItem *tick :
         {&overwrite_menu, &usezipdir_menu, &allow_cancel_menu, &remember_pos_menu, &close_done_menu, &menu_same}) {
        tick->on_click = [tick] { tick->SetChecked(!tick->Checked()); };
    }
}

void MainForm::OnLoad() {
    ihM_action.SetEnabled(false);
    RescanPending = 0;
    ArchiveNames.assign(31, "");
    Timer1.SetEnabled(false);
    ApplySettings();

    std::string start = ui_.CommandLine();
    if (start.empty() && !MainSettings.start_dir.empty()) start = MainSettings.start_dir;
    std::erase(start, '"');

    // From here on a step that fails is skipped and the load goes on. With neither a
    // command line nor a start folder the lists stay on the folder the program was
    // started in.
    if (!start.empty()) EnterStartFolder(start);
    ScanInputFolder();
}

// The start folder is looked up as given, whatever its depth: on Linux NEW and new are two
// folders, and a missing parent means a missing folder. Only a folder that is there but
// cannot be entered gets a message of its own, with the reason.
void MainForm::EnterStartFolder(const std::string &start) {
    const std::string folder = AddBackslash(start);
    struct stat info;
    const bool found = ::stat(start.c_str(), &info) == 0;
    const int error = errno;
    if (found && S_ISDIR(info.st_mode)) {
        if (iHm_dir_entree.SetPath(folder)) return;
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string why = fd < 0 ? std::strerror(errno) : "it cannot be listed";
        if (fd >= 0) ::close(fd);
        ui_.MsgBox("cannot open the directory\r\n" + folder + "\r\n" + why, kCritical, "error");
    } else if (!found && error == EACCES) {
        // A folder on the way cannot be searched: whether it exists is not known.
        ui_.MsgBox("cannot open the directory\r\n" + folder + "\r\n" + std::strerror(error), kCritical, "error");
    } else {
        ui_.MsgBox("looks like there is no\r\ndirectory with that name", kCritical, "error");
    }
}

void MainForm::OnUnload() { SaveWindowSettings(); }

bool MainForm::QueryClose() {
    if (!run_in_progress_) return true;
    KeepRunning = 0;
    return false;
}

void MainForm::ExitClick() {
    SaveWindowSettings();
    ui_.EndProgram();
}

void MainForm::ApplySettings() {
    SettingsFileResult read = ReadSettings(MainSettings, ui_.ProgramFolder());
    if (!read.ok && !said_settings_unreadable_) {
        // Said once: the shut-down then leaves the file alone without another word.
        said_settings_unreadable_ = true;
        ui_.MsgBox("the settings file\r\n" + SettingsFilePath(ui_.ProgramFolder()) + "\r\ncould not be read: " +
                       read.problem + "\r\nit is left as it is; the settings are not saved when the program ends",
                   kExclamation, "attention");
    }
    // A first start (or a file that lost them): the start mode and the newdir alias are
    // asked for before the window shows.
    if (MainSettings.newdir.empty() || MainSettings.open.empty()) {
        ShowConfiguration(ui_);
        ReadSettings(MainSettings, ui_.ProgramFolder());
    }
    NewdirAlias = MainSettings.newdir;
    UseArchiveNames(MainSettings.names);
    if (MainSettings.open == "extract") Option2.SetValue(true);
    if (MainSettings.open == "test") Option1.SetValue(true);
    overwrite_menu.SetChecked(MainSettings.overwrite != 0);
    usezipdir_menu.SetChecked(MainSettings.dir != 0);
    allow_cancel_menu.SetChecked(MainSettings.allow_cancel != 0);
    remember_pos_menu.SetChecked(MainSettings.remember != 0);
    close_done_menu.SetChecked(MainSettings.close_done != 0);
    menu_same.SetChecked(MainSettings.same != 0);
    SameDir = menu_same.Checked() ? -1 : 0;
    if (remember_pos_menu.Checked() && !MainSettings.top.empty() && !MainSettings.left.empty()) {
        // Positions are stored as decimal numbers; one that does not read as a number
        // leaves the window where it is.
        char *end_left = nullptr;
        char *end_top = nullptr;
        float left = std::strtof(MainSettings.left.c_str(), &end_left);
        float top = std::strtof(MainSettings.top.c_str(), &end_top);
        if (end_left != MainSettings.left.c_str() && end_top != MainSettings.top.c_str() && std::isfinite(left) &&
            std::isfinite(top)) {
            Move(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)));
        }
    }
}

void MainForm::SaveWindowSettings() {
    auto flag = [](const MenuItem &item) -> int16_t { return item.Checked() ? 1 : 0; };
    MainSettings.allow_cancel = flag(allow_cancel_menu);
    MainSettings.close_done = flag(close_done_menu);
    MainSettings.dir = flag(usezipdir_menu);
    MainSettings.overwrite = flag(overwrite_menu);
    MainSettings.remember = flag(remember_pos_menu);
    MainSettings.same = flag(menu_same);
    if (remember_pos_menu.Checked()) {
        MainSettings.top = std::to_string(Top());
        MainSettings.left = std::to_string(Left());
    }
    WriteSettings(MainSettings, ui_.ProgramFolder());
}

void MainForm::ScanInputFolder() {
    iHm_list_info.Clear();
    RescanPending = 0;
    ArchiveCount = 0;
    InputPath = AddBackslash(iHm_dir_entree.Path());
    FolderListing listing;
    FoundName = listing.First(InputPath + "*.zip", FolderListing::Kinds::kFilesAndFolders);
    if (FoundName.empty()) {
        iHm_list_info.AddItem("no files to test or extract");
        ihM_action.SetEnabled(false);
        UpdateCountFilesMenu();
        return;
    }
    iHm_list_info.AddItem("===== file(s) in " + InputPath + " =====");
    ihM_action.SetEnabled(true);
    while (!FoundName.empty()) {
        if (ArchiveCount == INT16_MAX) break;  // the count is 16 bits wide
        ++ArchiveCount;
        iHm_list_info.AddItem(FoundName);
        if (ArchiveCount >= 30) ArchiveNames.resize(static_cast<size_t>(ArchiveCount) + 1);
        ArchiveNames[static_cast<size_t>(ArchiveCount)] = FoundName;
        FoundName = listing.Next();
    }
    // The set check is offered once the folder has archives, also when the folder lists
    // start on the input folder and so never report a change.
    UpdateCountFilesMenu();
}

void MainForm::TimerTick() {
    SetCaption(CaptionBase());
    Timer1.SetEnabled(false);
}

std::string MainForm::CaptionBase() const { return Caption().substr(0, 14); }

}  // namespace zelk
