// configuration.h: the configuration dialog: every setting of zelk.ini, and the "zelk zip"
// verb on the file managers' folder menus.
//
// It never shares a Settings record with the main window: it reads the file into a record
// of its own when it opens and writes a fresh one on Save; closed otherwise, it leaves the
// file as it was. It cannot be closed while the start mode or the newdir alias is missing.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/ui.h"

namespace zelk {

class ConfigurationForm : public Form {
public:
    // `program_folder` is where the zelk executable lives (the folder of the running one
    // unless a caller knows better); zelk.ini is the Ui's program folder.
    explicit ConfigurationForm(Ui &ui, std::string program_folder);

    // "Registry settings".
    Frame Frame1;
    Label Label1;
    TextBox ihM_path_reg;
    Label Label2;
    TextBox iHm_app_path;
    CommandButton ihm_location_prog;
    Label Label3;
    CommandButton iHm_efface;

    // "Ini settings".
    Frame Frame2;
    Frame Frame3;
    OptionButton Option1;
    OptionButton Option2;
    Frame Frame4;
    TextBox ihm_newdir;
    Frame Frame5;
    CheckBox iHm_dir;
    CheckBox ihm_over;
    CheckBox Ihm_same;
    CheckBox iHm_remember;
    CheckBox ihM_close;
    CheckBox iHm_allow;
    Frame Frame6;
    TextBox ihm_default_path;
    CommandButton bouton_start;
    Frame Frame7;
    OptionButton IhM_unrar_yes;
    OptionButton iHm_winrar;
    TextBox ihm_winrar_path;
    CommandButton ihm_winrar_loc;
    OptionButton IhM_unrar_no;
    Frame Frame8;
    OptionButton bouton_ace_internal;
    OptionButton Bouton_winace;
    TextBox ihM_winace_path;
    CommandButton ihm_winace_loc;
    OptionButton Bouton_ace_none;

    CommandButton Command2;  // "Cancel"
    CommandButton iHm_save;  // "Save"
    FileOpenDialog CommonDialog1;

    // The registry frame's state while the dialog is open.
    std::string DirectoryCommandKey;
    std::string DriveCommandKey;
    std::string ProgramLocation;
    int16_t ShellVerbRemoved = 0;

    // True when the start mode and the newdir alias are given; otherwise warns and
    // returns false.
    bool CheckRequiredFields();
    void UpdateWinrarControls();
    void UpdateWinaceControls();

    // The close box, and every other close: refused while the required fields are missing.
    bool QueryClose() override { return CheckRequiredFields(); }

protected:
    void OnLoad() override;

private:
    void FillRegistryFrame();
    void LoadSettings();
    void PickArchiver(TextBox &path_box, const std::string &program_name);
    void PickProgramLocation();
    void PickStartFolder();
    void RemoveClick();
    void SaveClick();
    void CancelClick();
    // Shows what the registry file had to say (a damaged file kept aside).
    void ShowRegistryNotices();

    Ui &ui_;
    std::string program_folder_;
};

// Shows a fresh configuration dialog as a modal dialog and returns once it has closed.
void ShowConfiguration(Ui &ui);

}  // namespace zelk
