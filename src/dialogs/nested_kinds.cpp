// nested_kinds.cpp: the rows of the nested kinds, with the dialog that extracts each.
#include "dialogs/nested_kinds.h"

#include "dialogs/unace_form.h"
#include "dialogs/unrar_form.h"

namespace zelk {
namespace {

template <class Dialog>
std::unique_ptr<ArchiveDialog> MakeDialog(Ui &ui, const FolderList &output_folder) {
    return std::make_unique<Dialog>(ui, output_folder);
}

using namespace std::string_view_literals;

const NestedKind kNestedKinds[] = {
    {.kind = "rar",
     .ending = ".rar",
     .signature = "Rar!\x1A\x07"sv,
     .signature_offset = 0,
     .first_volume = "*.rar",
     .mode = &Settings::internal_rar,
     .external_mode = "winrar",
     .program = &Settings::rar_path,
     .program_label = "RAR program",
     .dialog = "unrar",
     .make_dialog = MakeDialog<UnrarForm>},
    // A set's later volumes end in .c00, .c01, ...: "*.ace" names only its first.
    {.kind = "ace",
     .ending = ".ace",
     .signature = "**ACE**",
     .signature_offset = 7,
     .first_volume = "*.ace",
     .mode = &Settings::internal_ace,
     .external_mode = "winace",
     .program = &Settings::ace_path,
     .program_label = "ACE program",
     .dialog = "unace",
     .make_dialog = MakeDialog<UnaceForm>},
};

}  // namespace

std::span<const NestedKind> NestedKinds() { return kNestedKinds; }

const NestedKind *FindNestedKind(std::string_view dialog) {
    for (const NestedKind &kind : kNestedKinds)
        if (kind.dialog == dialog) return &kind;
    return nullptr;
}

}  // namespace zelk
