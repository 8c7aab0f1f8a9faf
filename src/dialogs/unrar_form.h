// unrar_form.h: the dialog "unrar": extracts one RAR archive, picked by the user, into a
// folder, and lists what the RAR back-end did.
#pragma once

#include "dialogs/archive_dialog.h"

namespace zelk {

class UnrarForm : public ArchiveDialog {
public:
    UnrarForm(Ui &ui, const FolderList &output_folder);

protected:
    int RunBackEnd(const std::string &source, const std::string &destination, const bool *stop, int32_t *open_result,
                   ExtractionOutcome &outcome) override;
    std::string OpenFailure(int32_t open_result) const override;
    void ShowResult(int result) override;
};

}  // namespace zelk
