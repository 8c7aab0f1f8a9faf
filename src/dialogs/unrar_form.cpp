// unrar_form.cpp: the unrar dialog's archive kind and its result line.
#include "dialogs/unrar_form.h"

#include "backends/rar/mod_unrar.h"
#include "unrar.h"

namespace zelk {

UnrarForm::UnrarForm(Ui &ui, const FolderList &output_folder)
    : ArchiveDialog(ui, output_folder,
                    {.name = "unrar",
                     .caption = "Unrar",
                     .pattern = "*.rar",
                     .filter = "Rar | *.rar| all files| *.*",
                     .button_caption = "Unrar"}) {}

int UnrarForm::RunBackEnd(const std::string &source, const std::string &destination, const bool *stop,
                          int32_t *open_result, ExtractionOutcome &outcome) {
    return ExtractRar(source, destination, "", IhM_info, ui_, stop, open_result, &outcome);
}

std::string UnrarForm::OpenFailure(int32_t open_result) const {
    switch (open_result) {
        case RAR_E_OPEN:
            return "the file is missing or cannot be read";
        case RAR_E_BAD_ARCHIVE:
            return "not a RAR archive, or its header is damaged";
        case RAR_E_ENCRYPTED:
            return "its headers are encrypted";
        case RAR_E_MISSING_VOLUME:
            return "a volume of the set is missing";
        case RAR_E_NOT_FIRST_VOLUME:
            return "not the first volume of a set";
        case RAR_E_NO_MEMORY:
            return "out of memory";
        default:
            return "error " + std::to_string(open_result);
    }
}

void UnrarForm::ShowResult(int result) {
    if (result == -1) {
        IhM_info.AddItem("Failed to open RAR archive !");
    } else if (result == 0) {
        IhM_info.AddItem("Nothing to extract or failed !");
    } else {
        IhM_info.AddItem(std::to_string(result) + " file(s) extracted !");
        IhM_info.SetListIndex(IhM_info.ListCount() - 1);
    }
}

}  // namespace zelk
