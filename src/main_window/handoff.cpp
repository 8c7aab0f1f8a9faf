// handoff.cpp: after an extract run without errors, the RAR and then the ACE archive
// that the set carried goes on to the configured archiver or to the unrar or unace dialog.
#include "main_window/handoff.h"

#include "main_window/main_form.h"
#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

struct NestedKind {
    const char *pattern;        // "*.rar"
    const std::string &mode;    // "internal", the external mode, or anything else: nothing
    const char *external_mode;  // "winrar"
    const std::string &program;
    const char *program_label;  // for the messages: "RAR program"
    Form &dialog;
};

// True when the settings pass an archive of this kind on at all.
bool Acts(const NestedKind &kind) { return kind.mode == kind.external_mode || kind.mode == "internal"; }

// The first name of `names` (in listing order) that is an archive of this kind.
std::string FirstOfKind(const std::vector<std::string> &names, const NestedKind &kind) {
    for (const std::string &name : names)
        if (FolderListing::Matches(name, kind.pattern)) return name;
    return {};
}

// Passes `name` on as the settings say; true when a dialog was shown, which may have
// written into the output folder.
bool HandOffKind(MainForm &form, const NestedKind &kind, const std::string &name) {
    Ui &ui = form.ui();
    if (kind.mode == kind.external_mode) {
        if (kind.program.empty()) {
            ui.MsgBox(std::string("no ") + kind.program_label + " is set\r\n" + form.OutputPath + name +
                          "\r\nis left as it is; set the program in the configuration",
                      kExclamation, "attention");
        } else if (!ui.Launch({kind.program, form.OutputPath + name}, WindowStyle::kNormalFocus)) {
            ui.MsgBox(std::string("cannot start the ") + kind.program_label + "\r\n" + kind.program + "\r\nfor " +
                          form.OutputPath + name,
                      kCritical, "error");
        }
    }
    if (kind.mode != "internal") return false;
    ui.ShowModal(kind.dialog);
    return true;
}

}  // namespace

void HandOffNestedArchives(MainForm &form, int16_t error_count) {
    // A run stopped by Cancel has left the set half extracted: what it carries may be
    // incomplete, so it is not handed on as if the run had ended well.
    if (form.ihM_action.Caption() != "&extract" || error_count != 0 || form.RunStopped()) return;
    const Settings &settings = form.MainSettings;
    const NestedKind kinds[] = {
        {"*.rar", settings.internal_rar, "winrar", settings.rar_path, "RAR program", form.unrar},
        {"*.ace", settings.internal_ace, "winace", settings.ace_path, "ACE program", form.unace},
    };
    // The output folder may hold many thousands of files: it is read once for every kind
    // that acts, and read again only after a dialog that may have extracted into it. The
    // listing is sorted, so the first name is the first volume of a set (set.part01.rar
    // before set.part02.rar; set.r00 and set.c00 never match).
    std::vector<std::string> patterns;
    for (const NestedKind &kind : kinds)
        if (Acts(kind)) patterns.emplace_back(kind.pattern);
    if (patterns.empty()) return;
    std::vector<std::string> names = FilesMatchingAny(form.OutputPath, patterns);
    for (const NestedKind &kind : kinds) {
        if (!Acts(kind)) continue;
        const std::string name = FirstOfKind(names, kind);
        if (!name.empty() && HandOffKind(form, kind, name)) names = FilesMatchingAny(form.OutputPath, patterns);
    }
}

}  // namespace zelk
