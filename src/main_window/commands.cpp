// commands.cpp: the main window's commands besides the run: the log, the read-me text, a
// new output folder, the output folder in the file manager, and the set check.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "main_window/main_form.h"
#include "settings/program_values.h"
#include "toolkit/folder_listing.h"

namespace zelk {

void MainForm::ViewLog() {
    // The editor would open on nothing, or make an empty file that looks like a log.
    if (::access((AddBackslash(ui_.LogFolder()) + "log.txt").c_str(), F_OK) != 0) {
        ui_.MsgBox("there is no log yet: a run writes one", kOkOnly, "view log");
        return;
    }
    OpenInNotepad(ui_, ui_.LogFolder(), "log.txt");
}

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
    int error = 0;
    switch (MakeFolder(path, error)) {
        case MakeFolderOutcome::kMade:
            break;
        case MakeFolderOutcome::kAlreadyAFolder:
            ui_.MsgBox("dir allready exists", kCritical, "error");
            break;
        case MakeFolderOutcome::kNotAFolder:
        case MakeFolderOutcome::kFailed:
            ui_.MsgBox("cannot make the directory\r\n" + path + "\r\n" + std::strerror(error), kCritical, "error");
            return;
    }
    iHm_dir_sortie.SetPath(path);
    iHm_dir_sortie.Refresh();
}

void MainForm::CountFiles() {
    ScanInputFolder();
    // The Ui places it, as every dialog: in the middle of the main window's screen.
    ui_.ShowModal(confirm_);
}

void MainForm::BrowseOutput() {
    // Before an output folder is chosen the file manager would get an empty argument.
    if (OutputPath.empty()) return;
    ui_.Launch({"xdg-open", OutputPath}, WindowStyle::kMaximizedFocus);
}

}  // namespace zelk
