// handoff.cpp: after an extract run without errors, each nested kind's archive that the
// set carried (RAR, then ACE) goes on to the configured archiver or to its dialog.
#include "main_window/handoff.h"

#include "dialogs/nested_kinds.h"
#include "main_window/main_form.h"
#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

// The archive of `kind` that the output folder holds, or "" for none: the listing is
// sorted, so its first name is the first volume of a set.
std::string FirstVolume(const std::string &output_path, const NestedKind &kind) {
    FolderListing listing;
    return listing.First(output_path + std::string(kind.first_volume), FolderListing::Kinds::kFiles);
}

void HandOffKind(MainForm &form, const NestedKind &kind) {
    const std::string name = FirstVolume(form.OutputPath, kind);
    if (name.empty()) return;
    Ui &ui = form.ui();
    const std::string &mode = form.MainSettings.*kind.mode;
    const std::string &program = form.MainSettings.*kind.program;
    const std::string label(kind.program_label);
    if (mode == kind.external_mode) {
        if (program.empty()) {
            ui.MsgBox("no " + label + " is set\r\n" + form.OutputPath + name +
                          "\r\nis left as it is; set the program in the configuration",
                      kExclamation, "attention");
        } else if (!ui.Launch({program, form.OutputPath + name}, WindowStyle::kNormalFocus)) {
            ui.MsgBox("cannot start the " + label + "\r\n" + program + "\r\nfor " + form.OutputPath + name, kCritical,
                      "error");
        }
    }
    if (mode == "internal") {
        if (ArchiveDialog *dialog = form.NestedDialog(kind.dialog)) ui.ShowModal(*dialog);
    }
}

}  // namespace

void HandOffNestedArchives(MainForm &form, int16_t error_count) {
    // A run stopped by Cancel has left the set half extracted: what it carries may be
    // incomplete, so it is not handed on as if the run had ended well.
    if (form.ihM_action.Caption() != "&extract" || error_count != 0 || form.RunStopped()) return;
    for (const NestedKind &kind : NestedKinds()) HandOffKind(form, kind);
}

}  // namespace zelk
