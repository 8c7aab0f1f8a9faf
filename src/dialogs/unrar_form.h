// unrar_form.h: the dialog "unrar": extracts one RAR archive, picked by the user, into a
// folder, and lists what the RAR back-end did.
#pragma once

#include "dialogs/archive_dialog.h"

namespace zelk {

class UnrarForm : public ArchiveDialog {
public:
    UnrarForm(Ui &ui, const FolderList &output_folder);

    // The password of the extractions that follow. The dialog itself starts with none
    // and, when entries fail for want of one, asks once and extracts again; the terminal's
    // command gives it up front instead (then nothing is asked afterwards).
    void SetPassword(const std::string &password) {
        password_ = password;
        ask_afterwards_ = false;
    }

protected:
    int RunBackEnd(const std::string &source, const std::string &destination, const bool *stop, int32_t *open_result,
                   ExtractionOutcome &outcome) override;
    std::string OpenFailure(int32_t open_result) const override;
    void ShowResult(int result) override;

private:
    // After an extraction without a password in which entries (or the headers) failed for
    // want of one: asks for it, extracts again with it and puts the second outcome of
    // those entries in their lines. Returns the count of entries extracted in all.
    int RetryWithPassword(const std::string &source, const std::string &destination, const bool *stop, int count,
                          ExtractionOutcome &outcome);
    // When entries failed for a volume that is not there, adds a line that names it.
    void NameMissingVolume(const std::string &source);

    std::string password_;
    bool ask_afterwards_ = true;
};

}  // namespace zelk
