// confirm_form.cpp: the archive set check dialog: its layout, the description of the set
// and the count of its numbered archives.
#include "set_check/confirm_form.h"

#include <cctype>

#include "backends/zip/mod_unzip.h"
#include "settings/archive_list.h"
#include "set_check/description.h"
#include "set_check/set_count.h"
#include "settings/program_values.h"
#include "settings/settings.h"

namespace zelk {
namespace {

constexpr const char *kCountCaption = "c&ount";
constexpr const char *kStartOverCaption = "start over";

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

ConfirmForm::ConfirmForm(Ui &ui)
    : Form("confirm", {0, 0, 7860, 4875}, "Informations to complete",
           {.fixed = true, .maximize_box = false, .minimize_box = false, .dialog = true}),
      Frame3("Frame3", this, {120, 120, 2175, 2775}, "archive"),
      List1("List1", &Frame3, {120, 240, 1935, 2400}),
      Frame4("Frame4", this, {120, 3000, 2175, 1815}, "nfo or diz file"),
      List2("List2", &Frame4, {120, 240, 1935, 1425}),
      Frame1("Frame1", this, {2400, 120, 5415, 3375}, "Select the number of file(s) avaible"),
      Text1("Text1", &Frame1, {120, 240, 5175, 3015}, "", {.multi_line = true, .read_only = true, .monospace = true}),
      Frame2("Frame2", this, {2400, 3600, 3375, 1215}, "Info(s) to complete"),
      Label2("Label2", &Frame2, {120, 360, 1215, 255}, "number of files"),
      Text3("Text3", &Frame2, {1440, 360, 1455, 285}, "", {.right_aligned = true}),
      Label1("Label1", &Frame2, {120, 720, 1215, 255}, "file mask"),
      ihM_masque("ihM_masque", &Frame2, {1440, 720, 1455, 285}, "", {.right_aligned = true}),
      ok("ok", this, {6480, 3720, 1215, 375}, kCountCaption),
      IHM_cancel("IHM_cancel", this, {6480, 4200, 1215, 375}, "Cancel"),
      ui_(ui) {
    Text1.SetToolTip("Double click to view text in notepad");
    Register({&Frame3, &List1, &Frame4, &List2, &Frame1, &Text1, &Frame2, &Label2, &Text3, &Label1, &ihM_masque, &ok,
              &IHM_cancel});
    SetKeyButtons(&ok, &IHM_cancel);
    WireHandlers();
}

void ConfirmForm::WireHandlers() {
    IHM_cancel.on_click = [this] { RequestClose(); };
    ok.on_click = [this] { OkClick(); };
    List1.on_double_click = [this] { ArchivesDoubleClick(); };
    List2.on_double_click = [this] { MembersDoubleClick(); };
    Text1.on_click = [this] { DescriptionClick(); };
    Text1.on_double_click = [this] { DescriptionDoubleClick(); };
    ihM_masque.on_change = [this] { FileMask = ihM_masque.Text(); };
}

void ConfirmForm::OnLoad() {
    // A reload starts from the dialog as it was designed, whatever state it closed in.
    ok.SetCaption(kCountCaption);
    List2.SetEnabled(true);
    Text1.SetText("");
    Text3.SetText("");
    ResultShown = 0;
    ListArchives();
    ListMembers();
    ShowDescription();
}

void ConfirmForm::OnUnload() {
    List1.Clear();
    List2.Clear();
    UnzipRequest.exclude_count = 0;
    UnzipOutcome.entry_count = 0;
}

std::string ConfirmForm::SelectedArchive() const {
    int line = List1.ListIndex();
    if (line < 0 || line >= ArchiveCount || static_cast<size_t>(line) + 1 >= ArchiveNames.size()) return {};
    return ArchiveNames[static_cast<size_t>(line) + 1];
}

std::string ConfirmForm::SelectedMember() const {
    int line = List2.ListIndex();
    return line < 0 ? std::string() : List2.List(line);
}

void ConfirmForm::ListArchives() {
    for (int i = 1; i <= ArchiveCount && static_cast<size_t>(i) < ArchiveNames.size(); ++i)
        List1.AddItem(ArchiveNames[static_cast<size_t>(i)]);
    Text3.SetText(std::to_string(ArchiveCount) + " file(s)");
    List1.SetListIndex(0);
    List1.Refresh();
    BuildMask();
}

void ConfirmForm::BuildMask() {
    FileMask = MaskFromArchiveName(SelectedArchive());
    ihM_masque.SetText(FileMask);
}

void ConfirmForm::ListMembers() {
    DescriptionFound = 0;
    const std::string archive = SelectedArchive();
    if (archive.empty()) return;  // an empty folder has nothing to list
    ListArchiveMembers(ui_, InputPath + archive, InputPath);
    for (int32_t i = 1; i <= UnzipOutcome.entry_count; ++i) {
        if (static_cast<size_t>(i) >= UnzipOutcome.entry_names.size()) break;
        List2.AddItem(UnzipOutcome.entry_names[static_cast<size_t>(i)]);
        if (i == 1) List2.SetListIndex(0);
    }
    if (std::optional<size_t> description = FindDescriptionMember(List2.Lines())) {
        List2.SetListIndex(static_cast<int>(*description));
        DescriptionFound = -1;
    }
}

void ConfirmForm::ShowDescription() {
    if (DescriptionFound != -1) {
        Text1.SetText("no file_id.diz found. Browse the\r\n avaible text file(s) by double clicking");
        return;
    }
    const std::string archive = SelectedArchive();
    const std::string member = SelectedMember();
    if (archive.empty() || member.empty()) return;
    ExtractMember(ui_, InputPath + archive, List2.Lines(), static_cast<size_t>(List2.ListIndex()), InputPath);

    const std::string path = InputPath + member;
    if (StaysInside(member) && IsNonFolderEntry(path)) {
        std::string error;
        if (std::optional<std::string> text = ReadDescriptionIn(InputPath, member, error))
            Text1.SetText(*text);
        else
            Text1.SetText("cannot read " + path + "\r\n" + error);
    }
    if (UnzipOutcome.result != 0)
        Text1.SetText("Error #" + std::to_string(UnzipOutcome.result) + " in archive" + Text1.Text());
}

void ConfirmForm::ArchivesDoubleClick() {
    // Only the counting state lists archives; the result lines are not archives.
    if (ok.Caption() != kCountCaption) return;
    List2.Clear();
    UnzipRequest.exclude_count = 0;
    UnzipOutcome.entry_count = 0;
    ListMembers();
    ShowDescription();
    BuildMask();
}

void ConfirmForm::MembersDoubleClick() {
    const std::string member = SelectedMember();
    if (member.empty()) return;
    DescriptionFound = -1;
    const std::string ending = Lower(member.size() > 3 ? member.substr(member.size() - 3) : member);
    if (ending == "nfo" || ending == "txt" || ending == "diz") {
        ShowDescription();
    } else if (ui_.MsgBox("this seems not to be a text file\r\ndo you still want to proceed ?", kOkCancel,
                          "open this file ?") == kAnswerOk) {
        ShowDescription();
    }
    DescriptionFound = 0;
}

void ConfirmForm::DescriptionClick() { Text3.SetText(Text1.SelectedText()); }

void ConfirmForm::DescriptionDoubleClick() {
    const std::string member = SelectedMember();
    if (member.empty() || !StaysInside(member) || !IsReadableDescription(InputPath, member)) return;
    OpenInNotepad(ui_, InputPath, member);
}

void ConfirmForm::OkClick() {
    ResultShown = ResultShown == 0 ? -1 : 0;
    if (ResultShown == -1)
        Count();
    else
        StartOver();
}

void ConfirmForm::Count() {
    ok.SetCaption(kStartOverCaption);
    List2.SetEnabled(false);
    List1.Clear();
    FileCount number = ReadFileCount(Text3.Text());
    if (number.reading == FileCount::Reading::kNotANumber) {
        ui_.MsgBox("number of files is not\r\n filled with numbers", kCritical, "error");
        return;
    }
    if (number.reading == FileCount::Reading::kTooLarge) {
        ui_.MsgBox("number of files is too big\r\n (32767 at most)", kCritical, "error");
        return;
    }
    NumberedLookup folder(InputPath);
    for (const CountedName &counted : CountSet(folder, FileMask, number.count)) {
        List1.AddItem(ResultLine(counted));
        if (!counted.present) List1.MarkFailed(List1.ListCount() - 1);
    }
}

void ConfirmForm::StartOver() {
    ok.SetCaption(kCountCaption);
    List1.Clear();
    List2.Clear();
    List2.SetEnabled(true);
    UnzipRequest.exclude_count = 0;
    UnzipOutcome.entry_count = 0;
    ListArchives();
    ListMembers();
}

}  // namespace zelk
