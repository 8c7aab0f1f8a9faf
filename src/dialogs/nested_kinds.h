// nested_kinds.h: the kinds of archive that a zip set carries inside and that zelk hands
// on after an extract run, one row each. The main window's hand-off, zelk-cli's nested
// step and its unrar/unace commands, and the "not tested" summary all read this table.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dialogs/archive_dialog.h"
#include "settings/settings.h"

namespace zelk {

struct NestedKind {
    std::string_view kind;       // the summary's word for it: "rar"
    std::string_view ending;     // the ending of the name that tells the kind: ".rar"
    std::string_view signature;  // the bytes that tell it when the name does not
    size_t signature_offset;     // where in the file they begin
    // The archive handed on is the first name of the output folder, in sorted order, that
    // this pattern matches: the first volume of a set ("*.rar" lists set.part01.rar
    // before set.part02.rar and never matches set.r00).
    std::string_view first_volume;
    std::string Settings::*mode;     // "internal", `external_mode`, or anything else: nothing
    std::string_view external_mode;  // "winrar"
    std::string Settings::*program;  // the external program, for `external_mode`
    std::string_view program_label;  // the messages' name for it: "RAR program"
    std::string_view dialog;         // the dialog's name, also zelk-cli's command: "unrar"
    std::unique_ptr<ArchiveDialog> (*make_dialog)(Ui &ui, const FolderList &output_folder);
};

// The kinds in the order they are handed on: RAR first, then ACE.
std::span<const NestedKind> NestedKinds();

// The kind whose dialog is named `dialog`, or nullptr.
const NestedKind *FindNestedKind(std::string_view dialog);

}  // namespace zelk
