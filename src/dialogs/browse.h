// browse.h: the folder picker: a drive list, a folder list, MakeDir, OK and Cancel.
//
// Its callers hand it a folder to open on through BrowseStart and read the folder chosen
// from BrowseResult once it has closed; it talks to them in no other way.
#pragma once

#include <string>

#include "toolkit/controls.h"
#include "toolkit/drives.h"
#include "toolkit/form.h"
#include "toolkit/ui.h"

namespace zelk {

// The folder the picker opens on when not empty. Never emptied by the program: it keeps
// the last value a caller set.
inline std::string BrowseStart;
// The folder chosen by OK (or shown when MakeDir was pressed), always ending with '/';
// kept as it was by Cancel.
inline std::string BrowseResult;

class BrowseForm : public Form {
public:
    explicit BrowseForm(Ui &ui);

    Frame Frame1;
    DriveList iHm_drive_sortie;
    CommandButton ihM_make_dir;
    FolderList iHm_dir_sortie;
    CommandButton ihM_ok;
    CommandButton ihM_cancel;

protected:
    void OnLoad() override;

private:
    void DriveChanged();
    void FolderChanged();
    void OkClick();
    void MakeDirClick();

    Ui &ui_;
    bool following_folder_ = false;
};

// Shows a fresh picker as a modal dialog and returns once it has closed.
void ShowBrowse(Ui &ui);

}  // namespace zelk
