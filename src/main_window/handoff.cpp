// handoff.cpp: after an extract run without errors, each nested kind's archive that the
// set carried (RAR, then ACE) goes on to the configured archiver or to its dialog.
#include "main_window/handoff.h"

#include <string>
#include <vector>

#include "dialogs/nested_kinds.h"
#include "main_window/main_form.h"
#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

// True when the settings pass an archive of this kind on at all.
bool Acts(const MainForm &form, const NestedKind &kind) {
    const std::string &mode = form.MainSettings.*kind.mode;
    return mode == kind.external_mode || mode == "internal";
}

// The first name of `names` (in listing order) that is an archive of this kind: the
// listing is sorted, so it is the first volume of a set.
std::string FirstVolume(const std::vector<std::string> &names, const NestedKind &kind) {
    for (const std::string &name : names)
        if (FolderListing::Matches(name, std::string(kind.first_volume))) return name;
    return {};
}

// Passes `name` on as the settings say; true when a dialog was shown, which may have
// written into the output folder.
bool HandOffKind(MainForm &form, const NestedKind &kind, const std::string &name) {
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
    if (mode != "internal") return false;
    ArchiveDialog *dialog = form.NestedDialog(kind.dialog);
    if (!dialog) return false;
    ui.ShowModal(*dialog);
    return true;
}

}  // namespace

void HandOffNestedArchives(MainForm &form, int16_t error_count) {
    // A run stopped by Cancel has left the set half extracted: what it carries may be
    // incomplete, so it is not handed on as if the run had ended well.
    if (form.ihM_action.Caption() != "&extract" || error_count != 0 || form.RunStopped()) return;
    // The output folder may hold many thousands of files: it is read once for every kind
    // that acts, and read again only after a dialog that may have extracted into it.
    std::vector<std::string> patterns;
    for (const NestedKind &kind : NestedKinds())
        if (Acts(form, kind)) patterns.emplace_back(kind.first_volume);
    if (patterns.empty()) return;
    std::vector<std::string> names = FilesMatchingAny(form.OutputPath, patterns);
    for (const NestedKind &kind : NestedKinds()) {
        if (!Acts(form, kind)) continue;
        const std::string name = FirstVolume(names, kind);
        if (!name.empty() && HandOffKind(form, kind, name)) names = FilesMatchingAny(form.OutputPath, patterns);
    }
}

}  // namespace zelk
