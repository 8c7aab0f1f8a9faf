// browse.cpp: the folder picker.
#include "dialogs/browse.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "settings/program_values.h"
#include "settings/settings.h"
#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

// Why a folder list could not show `path`, in the system's words.
std::string WhyNotShown(const std::string &path) {
    DIR *folder = ::opendir(path.c_str());
    if (!folder) return std::strerror(errno);
    ::closedir(folder);
    return std::strerror(EIO);
}

// The message for a folder the list could not move to; the picker stays where it was.
std::string CannotOpen(const std::string &path) {
    return "cannot open the directory\r\n" + path + "\r\n" + WhyNotShown(path);
}

}  // namespace

BrowseForm::BrowseForm(Ui &ui)
    : Form("browse", {3000, 2400, 5085, 4200}, "Browse",
           {.fixed = true, .maximize_box = false, .minimize_box = false, .dialog = true}),
      Frame1("Frame1", this, {120, 60, 4725, 3390}),
      iHm_drive_sortie("iHm_drive_sortie", &Frame1, {120, 270, 3150, 315}),
      ihM_make_dir("ihM_make_dir", &Frame1, {3360, 255, 1245, 345}, "MakeDir"),
      iHm_dir_sortie("iHm_dir_sortie", &Frame1, {120, 690, 4485, 2550}),
      ihM_ok("ihM_ok", this, {2250, 3570, 1245, 375}, "OK"),
      ihM_cancel("ihM_cancel", this, {3600, 3570, 1245, 375}, "Cancel"),
      ui_(ui) {
    Register({&Frame1, &iHm_drive_sortie, &ihM_make_dir, &iHm_dir_sortie, &ihM_ok, &ihM_cancel});
    iHm_drive_sortie.on_change = [this] { DriveChanged(); };
    iHm_dir_sortie.on_change = [this] { FolderChanged(); };
    ihM_ok.on_click = [this] { OkClick(); };
    ihM_cancel.on_click = [this] { RequestClose(); };
    ihM_make_dir.on_click = [this] { MakeDirClick(); };
    SetKeyButtons(&ihM_ok, &ihM_cancel);
}

void BrowseForm::OnLoad() {
    // The drive list follows the folder list from the start, so that picking the drive
    // that holds the folder shown is never a change that does nothing.
    FolderChanged();
    if (BrowseStart.empty()) return;
    if (!iHm_dir_sortie.SetPath(BrowseStart)) {
        // A folder that has gone since it was handed over: the picker opens where it is.
        ui_.MsgBox(CannotOpen(BrowseStart), kCritical, "error");
    }
}

void BrowseForm::DriveChanged() {
    if (following_folder_) return;
    if (iHm_dir_sortie.GoToDrive(iHm_drive_sortie.Drive())) return;
    ui_.MsgBox("device not ready", kCritical, "device not ready");
    FolderChanged();
}

void BrowseForm::FolderChanged() {
    // The drive list shows the drive of the folder; showing it moves nothing.
    following_folder_ = true;
    iHm_drive_sortie.SetDrive(iHm_dir_sortie.Path());
    following_folder_ = false;
}

void BrowseForm::OkClick() {
    BrowseResult = AddBackslash(iHm_dir_sortie.Path());
    RequestClose();
}

void BrowseForm::MakeDirClick() {
    std::string answer = ui_.InputBox("Make Dir", "Make Dir", NewdirAlias);
    BrowseResult = AddBackslash(iHm_dir_sortie.Path());
    if (answer.empty()) return;
    const std::string path = BrowseResult + answer;

    // Names are told apart by case here: "NEW" and "new" are two folders.
    int error = 0;
    switch (MakeFolder(path, error)) {
        case MakeFolderOutcome::kMade:
            break;
        case MakeFolderOutcome::kAlreadyAFolder:
            ui_.MsgBox("dir allready exists", kCritical, "error");
            break;
        case MakeFolderOutcome::kNotAFolder:
            ui_.MsgBox("there is a file with that name\r\n" + path, kCritical, "error");
            return;
        case MakeFolderOutcome::kFailed:
            ui_.MsgBox("cannot make the directory\r\n" + path + "\r\n" + std::strerror(error), kCritical, "error");
            return;
    }
    if (!iHm_dir_sortie.SetPath(path)) {
        ui_.MsgBox(CannotOpen(path), kCritical, "error");
        return;
    }
    iHm_dir_sortie.Refresh();
}

void ShowBrowse(Ui &ui) {
    BrowseForm form(ui);
    ui.ShowModal(form);
}

}  // namespace zelk
