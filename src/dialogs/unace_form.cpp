// unace_form.cpp: the unace dialog's archive kind and its result line.
#include "dialogs/unace_form.h"

#include "backends/ace/mod_unace.h"

namespace zelk {

UnaceForm::UnaceForm(Ui &ui, const FolderList &output_folder)
    : ArchiveDialog(ui, output_folder,
                    {.name = "unace",
                     .caption = "unace",
                     .pattern = "*.ace",
                     .filter = "ace | *.ace| all files| *.*",
                     .button_caption = "Unace"}) {}

int UnaceForm::RunBackEnd(const std::string &source, const std::string &destination, const bool *stop,
                          int32_t *open_result, ExtractionOutcome &outcome) {
    return ExtractAce(source, destination, "", IhM_info, ui_, stop, open_result, &outcome);
}

std::string UnaceForm::OpenFailure(int32_t open_result) const {
    switch (open_result) {
        case ACE_ERROR_OPEN:
            return "the file is missing or cannot be read";
        case ACE_ERROR_NOT_ACE:
            return "not an ACE archive";
        case ACE_ERROR_FIRST_VOLUME_REQUIRED:
            return "a later volume of a set: open its first volume (.ace)";
        default:
            return AceFailureReason(open_result);
    }
}

void UnaceForm::ShowResult(int result) {
    IhM_info.AddItem("ACEExtract returned: " + std::to_string(result));
    IhM_info.SetListIndex(IhM_info.ListCount() - 1);
}

}  // namespace zelk
