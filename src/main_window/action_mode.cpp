// action_mode.cpp: the Test/Extract mode and the four drive and folder lists.
#include "backends/overwrite_choice.h"
#include "backends/zip/mod_unzip.h"
#include "main_window/main_form.h"
#include "settings/program_values.h"

namespace zelk {

void MainForm::ApplyActionMode() {
    if (Option1.Value()) {
        ihM_action.SetCaption("&test");
        Frame2.SetCaption("archive(s) to test");
        overwrite_menu.SetEnabled(false);
        usezipdir_menu.SetEnabled(false);
        UnzipRequest.test = 1;
        UnzipRequest.extract_dir = InputPath;
        SetWidth(4965);
        Frame3.SetWidth(Width() - 200);
        iHm_list_info.SetWidth(Frame3.Width() - 200);
        run_progress.SetWidth(Frame3.Width() - 60);
    }
    if (Option2.Value()) {
        ihM_action.SetCaption("&extract");
        Frame2.SetCaption("archive(s) to extract");
        overwrite_menu.SetEnabled(true);
        usezipdir_menu.SetEnabled(true);
        UnzipRequest.test = 0;
        OutputPath = AddBackslash(iHm_dir_sortie.Path());
        UnzipRequest.extract_dir = OutputPath;
        UnzipRequest.honor_dirs = usezipdir_menu.Checked() ? 1 : 0;
        UnzipRequest.overwrite = overwrite_menu.Checked() ? 1 : 0;
        SetWidth(10035);
        Frame3.SetWidth(Width() - 200);
        iHm_list_info.SetWidth(Frame3.Width() - 200);
        run_progress.SetWidth(Frame3.Width() - 60);
    }
    AllowCancel = allow_cancel_menu.Checked() ? -1 : 0;
    OverwriteExisting = overwrite_menu.Checked() ? -1 : 0;
    UpdateCountFilesMenu();
}

void MainForm::UpdateCountFilesMenu() { count_files_menu.SetEnabled(Option1.Value() && ihM_action.Enabled()); }

void MainForm::InputFolderChanged() {
    iHm_drive_entree.SetDrive(iHm_dir_entree.Path());
    if (menu_same.Checked()) {
        iHm_dir_sortie.SetPath(iHm_dir_entree.Path());
        iHm_dir_sortie.Refresh();
    }
    ScanInputFolder();
}

void MainForm::OutputFolderChanged() {
    iHm_drive_sortie.SetDrive(iHm_dir_sortie.Path());
    OutputPath = AddBackslash(iHm_dir_sortie.Path());
}

void MainForm::InputDriveChanged() {
    if (!iHm_dir_entree.GoToDrive(iHm_drive_entree.Drive())) {
        ui_.MsgBox("device not ready", kCritical, "device not ready");
    }
}

void MainForm::OutputDriveChanged() {
    if (!iHm_dir_sortie.GoToDrive(iHm_drive_sortie.Drive())) {
        ui_.MsgBox("device not ready", kCritical, "device not ready");
        return;
    }
    OutputPath = AddBackslash(iHm_dir_sortie.Path());
}

}  // namespace zelk
