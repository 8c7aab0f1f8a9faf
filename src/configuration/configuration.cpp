// configuration.cpp: the configuration dialog.
#include "configuration/configuration.h"

#include <iconv.h>

#include <sys/stat.h>

#include "app/program_folder.h"
#include "configuration/registry_store.h"
#include "configuration/shell_verb.h"
#include "dialogs/browse.h"
#include "settings/settings.h"
#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

constexpr const char *kExecutableFilter = "executable | *.exe| all files| *.*";

// True when `text` names a file: a regular one (a folder never passes), found by its exact
// name, case included; a name with wildcards passes when some file fits it.
bool MatchesAFile(const std::string &text) {
    if (text.empty()) return false;
    if (text.find_first_of("*?") == std::string::npos) {
        struct stat info {};
        return ::stat(text.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    FolderListing listing;
    return !listing.First(text, FolderListing::Kinds::kFiles).empty();
}

}  // namespace

ConfigurationForm::ConfigurationForm(Ui &ui, std::string program_folder)
    : Form("configuration", {1500, 900, 8625, 8910}, "Configuration",
           {.fixed = true, .maximize_box = false, .minimize_box = false, .dialog = true}),
      Frame1("Frame1", this, {120, 60, 8295, 1800}, "Registry settings"),
      Label1("Label1", &Frame1, {120, 360, 1680, 255}, "registry path"),
      ihM_path_reg("ihM_path_reg", &Frame1, {1860, 240, 6315, 630}, "", {.multi_line = true, .read_only = true}),
      Label2("Label2", &Frame1, {120, 990, 1680, 255}, "Programm location"),
      iHm_app_path("iHm_app_path", &Frame1, {1860, 960, 5835, 315}),
      ihm_location_prog("ihm_location_prog", &Frame1, {7755, 960, 420, 315}, "..."),
      Label3("Label3", &Frame1, {120, 1410, 2775, 255}, "remove settings from registry"),
      iHm_efface("iHm_efface", &Frame1, {3000, 1365, 1095, 345}, "remove"),
      Frame2("Frame2", this, {120, 1965, 8295, 6255}, "Ini settings"),
      Frame3("Frame3", &Frame2, {120, 270, 2415, 615}, "Start with"),
      Option1("Option1", &Frame3, {120, 270, 975, 255}, "Test"),
      Option2("Option2", &Frame3, {1200, 270, 1095, 255}, "extract"),
      Frame4("Frame4", &Frame2, {2640, 270, 2415, 615}, "Newdir alias"),
      ihm_newdir("ihm_newdir", &Frame4, {120, 240, 2175, 300}),
      Frame5("Frame5", &Frame2, {120, 990, 8055, 1545}, "menu settings"),
      iHm_dir("iHm_dir", &Frame5, {120, 270, 1935, 255}, "Use Zip Dir"),
      ihm_over("ihm_over", &Frame5, {2160, 270, 1935, 255}, "overwrite"),
      Ihm_same("Ihm_same", &Frame5, {4200, 270, 1935, 255}, "Same dir"),
      iHm_remember("iHm_remember", &Frame5, {120, 570, 6615, 255}, "Remember the main window position"),
      ihM_close("ihM_close", &Frame5, {120, 870, 6615, 255}, "When lauched from shell, close when done (if error = 0)"),
      iHm_allow("iHm_allow", &Frame5, {120, 1170, 6615, 255}, "Allow cancel during processing (slower)"),
      Frame6("Frame6", &Frame2, {120, 2640, 8055, 660}, "When launched manually start with that dir"),
      ihm_default_path("ihm_default_path", &Frame6, {120, 270, 7335, 300}),
      bouton_start("bouton_start", &Frame6, {7515, 255, 420, 315}, "..."),
      Frame7("Frame7", &Frame2, {120, 3405, 8055, 1335}, "Unrar"),
      IhM_unrar_yes("IhM_unrar_yes", &Frame7, {120, 270, 4215, 255}, "Use internal unrar module"),
      iHm_winrar("iHm_winrar", &Frame7, {120, 600, 1455, 255}, "Use winrar"),
      ihm_winrar_path("ihm_winrar_path", &Frame7, {1680, 570, 5775, 300}),
      ihm_winrar_loc("ihm_winrar_loc", &Frame7, {7515, 555, 420, 315}, "..."),
      IhM_unrar_no("IhM_unrar_no", &Frame7, {120, 960, 4215, 255}, "Don't use any unrar module"),
      Frame8("Frame8", &Frame2, {120, 4845, 8055, 1335}, "Unace"),
      bouton_ace_internal("bouton_ace_internal", &Frame8, {120, 270, 4215, 255}, "Use internal unace module"),
      Bouton_winace("Bouton_winace", &Frame8, {120, 600, 1455, 255}, "Use winace"),
      ihM_winace_path("ihM_winace_path", &Frame8, {1680, 570, 5775, 300}),
      ihm_winace_loc("ihm_winace_loc", &Frame8, {7515, 555, 420, 315}, "..."),
      Bouton_ace_none("Bouton_ace_none", &Frame8, {120, 960, 4215, 255}, "Don't use any unace module"),
      Command2("Command2", this, {5880, 8325, 1215, 375}, "Cancel"),
      iHm_save("iHm_save", this, {7200, 8325, 1215, 375}, "Save"),
      ui_(ui),
      program_folder_(std::move(program_folder)) {
    ihM_path_reg.SetEnabled(false);  // shown, not edited
    Ihm_same.SetToolTip(
        "the extract folder starts on the same dir as the archive dir (for you foolish people like me)");
    Register({&Frame1,           &Label1,
              &ihM_path_reg,     &Label2,
              &iHm_app_path,     &ihm_location_prog,
              &Label3,           &iHm_efface,
              &Frame2,           &Frame3,
              &Option1,          &Option2,
              &Frame4,           &ihm_newdir,
              &Frame5,           &iHm_dir,
              &ihm_over,         &Ihm_same,
              &iHm_remember,     &ihM_close,
              &iHm_allow,        &Frame6,
              &ihm_default_path, &bouton_start,
              &Frame7,           &IhM_unrar_yes,
              &iHm_winrar,       &ihm_winrar_path,
              &ihm_winrar_loc,   &IhM_unrar_no,
              &Frame8,           &bouton_ace_internal,
              &Bouton_winace,    &ihM_winace_path,
              &ihm_winace_loc,   &Bouton_ace_none,
              &Command2,         &iHm_save});

    IhM_unrar_yes.on_click = iHm_winrar.on_click = IhM_unrar_no.on_click = [this] { UpdateWinrarControls(); };
    bouton_ace_internal.on_click = Bouton_winace.on_click =
        Bouton_ace_none.on_click = [this] { UpdateWinaceControls(); };
    ihm_winrar_loc.on_click = [this] { PickArchiver(ihm_winrar_path, "winrar.exe"); };
    ihm_winace_loc.on_click = [this] { PickArchiver(ihM_winace_path, "winace.exe"); };
    ihm_location_prog.on_click = [this] { PickProgramLocation(); };
    bouton_start.on_click = [this] { PickStartFolder(); };
    iHm_efface.on_click = [this] { RemoveClick(); };
    iHm_save.on_click = [this] { SaveClick(); };
    Command2.on_click = [this] { CancelClick(); };
    SetKeyButtons(&iHm_save, &Command2);
}

void ConfigurationForm::OnLoad() {
    FillRegistryFrame();
    LoadSettings();
}

void ConfigurationForm::FillRegistryFrame() {
    ShellVerbRemoved = 0;
    DirectoryCommandKey = kDirectoryCommandKey;
    DriveCommandKey = kDriveCommandKey;
    ihM_path_reg.SetText("HKEY_CLASSES_ROOT\\" + DirectoryCommandKey + "\r\n" + "HKEY_CLASSES_ROOT\\" +
                         DriveCommandKey);
    // Where the program is expected, not what is registered: the registry is not read.
    iHm_app_path.SetText(AddBackslash(program_folder_) + "zelk");
}

void ConfigurationForm::LoadSettings() {
    Settings stored;
    ReadSettings(stored, ui_.ProgramFolder());
    if (stored.open == "test") Option1.SetValue(true);
    if (stored.open == "extract") Option2.SetValue(true);
    ihm_newdir.SetText(stored.newdir);
    iHm_dir.SetValue(stored.dir);
    ihm_over.SetValue(stored.overwrite);
    iHm_allow.SetValue(stored.allow_cancel);
    iHm_remember.SetValue(stored.remember);
    Ihm_same.SetValue(stored.same);
    ihM_close.SetValue(stored.close_done);
    ihm_default_path.SetText(stored.start_dir);

    if (stored.internal_rar == "internal") {
        IhM_unrar_yes.SetValue(true);
    } else if (stored.internal_rar == "winrar") {
        iHm_winrar.SetValue(true);
        ihm_winrar_path.SetText(stored.rar_path);
    } else if (stored.internal_rar.empty() || stored.internal_rar == "none") {
        IhM_unrar_no.SetValue(true);
    }
    if (stored.internal_ace == "internal") {
        bouton_ace_internal.SetValue(true);
    } else if (stored.internal_ace == "winace") {
        Bouton_winace.SetValue(true);
        ihM_winace_path.SetText(stored.ace_path);
    } else if (stored.internal_ace.empty() || stored.internal_ace == "none") {
        Bouton_ace_none.SetValue(true);
    }
    // A value the dialog does not know selects no option; its path box is then of no use.
    UpdateWinrarControls();
    UpdateWinaceControls();
}

bool ConfigurationForm::CheckRequiredFields() {
    if (!ihm_newdir.Text().empty() && (Option1.Value() || Option2.Value())) return true;
    ui_.MsgBox("at least \"start with\" and \"newdir alias\" must be filled", kExclamation, "attention");
    return false;
}

void ConfigurationForm::UpdateWinrarControls() {
    ihm_winrar_path.SetEnabled(iHm_winrar.Value());
    ihm_winrar_loc.SetEnabled(iHm_winrar.Value());
}

void ConfigurationForm::UpdateWinaceControls() {
    ihM_winace_path.SetEnabled(Bouton_winace.Value());
    ihm_winace_loc.SetEnabled(Bouton_winace.Value());
}

void ConfigurationForm::PickArchiver(TextBox &path_box, const std::string &program_name) {
    CommonDialog1.flags = FileOpenDialog::kHideReadOnly;
    CommonDialog1.filter = kExecutableFilter;
    CommonDialog1.executables_filter = 0;
    CommonDialog1.file_name = AddBackslash(program_folder_) + program_name;
    ui_.ShowFileOpen(CommonDialog1);
    path_box.SetText(CommonDialog1.file_name);
}

void ConfigurationForm::PickProgramLocation() {
    CommonDialog1.flags = FileOpenDialog::kHideReadOnly;
    CommonDialog1.filter = kExecutableFilter;
    CommonDialog1.executables_filter = 0;
    // A Linux program file has no extension.
    CommonDialog1.file_name = AddBackslash(program_folder_) + ui_.Title();
    ui_.ShowFileOpen(CommonDialog1);
    ProgramLocation = CommonDialog1.file_name;
    iHm_app_path.SetText(ProgramLocation);
}

void ConfigurationForm::PickStartFolder() {
    ShowBrowse(ui_);
    ihm_default_path.SetText(BrowseResult);
}

void ConfigurationForm::RemoveClick() {
    ShellVerbRemoved = ShellVerbRemoved ? 0 : -1;
    RemoveShellVerb();
    ShowRegistryNotices();
}

namespace {

// Whether `text` is valid UTF-8: iconv refuses to carry an ill-formed sequence over.
bool IsUtf8Text(const std::string &text) {
    iconv_t check = ::iconv_open("UTF-8", "UTF-8");
    if (check == reinterpret_cast<iconv_t>(-1)) return true;
    std::string in = text, out(text.size() * 4 + 4, '\0');
    char *from = in.data(), *to = out.data();
    size_t left = in.size(), room = out.size();
    const bool valid = ::iconv(check, &from, &left, &to, &room) != static_cast<size_t>(-1);
    ::iconv_close(check);
    return valid;
}

}  // namespace

void ConfigurationForm::SaveClick() {
    if (!CheckRequiredFields()) return;

    ProgramLocation = iHm_app_path.Text();
    if (!MatchesAFile(ProgramLocation)) {
        ui_.MsgBox("looks like that path doesn't exist", kCritical, "error");
        return;
    }
    // Desktop entries and Thunar's XML are UTF-8 text: a path that is not cannot be named
    // in them, and would leave them unreadable. Refused before anything is written.
    if (!IsUtf8Text(ProgramLocation)) {
        ui_.MsgBox("the program's path is not UTF-8 text\r\nthe file managers could not start it from there\r\n" +
                       ProgramLocation,
                   kCritical, "error");
        return;
    }
    // Before the archiver paths are checked: a Save stopped by them has registered it.
    if (ShellVerbRemoved == 0) {
        RegisterShellVerb(ProgramLocation);
        ShowRegistryNotices();
    }

    Settings saved;
    if (Option1.Value()) saved.open = "test";
    if (Option2.Value()) saved.open = "extract";
    saved.newdir = ihm_newdir.Text();
    saved.overwrite = static_cast<int16_t>(ihm_over.Value());
    saved.dir = static_cast<int16_t>(iHm_dir.Value());
    saved.remember = static_cast<int16_t>(iHm_remember.Value());
    saved.close_done = static_cast<int16_t>(ihM_close.Value());
    saved.allow_cancel = static_cast<int16_t>(iHm_allow.Value());
    saved.same = static_cast<int16_t>(Ihm_same.Value());
    saved.start_dir = ihm_default_path.Text();

    if (IhM_unrar_yes.Value()) saved.internal_rar = "internal";
    if (IhM_unrar_no.Value()) saved.internal_rar = "none";
    if (iHm_winrar.Value()) {
        saved.internal_rar = "winrar";
        if (!MatchesAFile(ihm_winrar_path.Text())) {
            ui_.MsgBox("looks like your winrar path is wrong", kCritical, "error");
            return;
        }
        saved.rar_path = ihm_winrar_path.Text();
    }
    if (bouton_ace_internal.Value()) saved.internal_ace = "internal";
    if (Bouton_ace_none.Value()) saved.internal_ace = "none";
    if (Bouton_winace.Value()) {
        saved.internal_ace = "winace";
        if (!MatchesAFile(ihM_winace_path.Text())) {
            ui_.MsgBox("looks like your winace path is wrong", kCritical, "error");
            return;
        }
        saved.ace_path = ihM_winace_path.Text();
    }

    // A Save that did not reach the file says so and keeps the user's entries on screen,
    // rather than closing as if it had.
    SettingsFileResult written = WriteSettings(saved, ui_.ProgramFolder());
    if (!written.ok) {
        ui_.MsgBox("the settings file\r\n" + SettingsFilePath(ui_.ProgramFolder()) +
                       "\r\ncould not be written: " + written.problem,
                   kCritical, "error");
        return;
    }
    RequestClose();
}

void ConfigurationForm::CancelClick() {
    if (CheckRequiredFields()) RequestClose();
}

void ConfigurationForm::ShowRegistryNotices() {
    for (const std::string &notice : TakeRegistryNotices()) ui_.MsgBox(notice, kExclamation, "attention");
}

void ShowConfiguration(Ui &ui) {
    ConfigurationForm form(ui, ExecutableFolder());
    ui.ShowModal(form);
}

}  // namespace zelk
