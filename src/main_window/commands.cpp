// commands.cpp: the main window's commands besides the run: the log, the read-me text, a
// new output folder, the output folder in the file manager, and the set check.

#include <cerrno>
#include <fstream>

#include "main_window/main_form.h"
#include "settings/program_values.h"
#include "toolkit/folder_listing.h"

namespace zelk {

void MainForm::ViewLog() { OpenInNotepad(ui_, ui_.LogFolder(), "log.txt"); }

void MainForm::About() {
    iHm_list_info.Clear();
    const std::string path = AddBackslash(ui_.ReadmeFolder()) + "readme.txt";
    FolderListing listing;
    if (listing.First(path, FolderListing::Kinds::kFiles).empty()) return;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        iHm_list_info.AddItem(line);
    }
}

void MainForm::MakeDir() {
    std::string answer = ui_.InputBox("Make Dir", "Make Dir", NewdirAlias);
    OutputPath = AddBackslash(iHm_dir_sortie.Path());
    if (answer.empty()) return;
    const std::string path = OutputPath + answer;
    // The name as typed: on Linux NEW is another folder than new.
    if (!MakeAskedFolder(ui_, path)) return;
    iHm_dir_sortie.SetPath(path);
    iHm_dir_sortie.Refresh();
}

void MainForm::CountFiles() {
    ScanInputFolder();
    // Over the middle of the main window, where the user's eyes are.
    confirm_.Move(Left() + (Width() - confirm_.Width()) / 2, Top() + (Height() - confirm_.Height()) / 2);
    ui_.ShowModal(confirm_);
}

void MainForm::BrowseOutput() { ui_.Launch({"xdg-open", OutputPath}, WindowStyle::kMaximizedFocus); }

}  // namespace zelk
