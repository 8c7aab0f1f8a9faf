// confirm_form.h: the archive set check dialog: the archives of the input folder, the
// members of the selected one, the set's description, and the count of its numbered
// archives, each marked present or missing.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/list_box.h"
#include "toolkit/ui.h"

namespace zelk {

class ConfirmForm : public Form {
public:
    explicit ConfirmForm(Ui &ui);

    // Layout, in the order of the dialog's controls.
    Frame Frame3;
    ListBox List1;
    Frame Frame4;
    ListBox List2;
    Frame Frame1;
    TextBox Text1;
    Frame Frame2;
    Label Label2;
    TextBox Text3;
    Label Label1;
    TextBox ihM_masque;
    CommandButton ok;
    CommandButton IHM_cancel;

    // The dialog's state while it is loaded.
    std::string FileMask;
    int16_t DescriptionFound = 0;  // -1: the member selected in List2 is to be shown
    int16_t ResultShown = 0;       // -1 in the result state, 0 while counting

    // The routines of the dialog.
    void ListArchives();
    void ListMembers();
    void ShowDescription();
    void BuildMask();

protected:
    void OnLoad() override;
    void OnUnload() override;

private:
    void WireHandlers();
    void OkClick();
    void Count();
    void StartOver();
    void ArchivesDoubleClick();
    void MembersDoubleClick();
    void DescriptionClick();
    void DescriptionDoubleClick();
    // The archive selected in List1, or the empty text when none is.
    std::string SelectedArchive() const;
    // The member selected in List2, or the empty text when none is.
    std::string SelectedMember() const;

    Ui &ui_;
};

}  // namespace zelk
