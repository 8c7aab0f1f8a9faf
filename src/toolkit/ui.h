// ui.h: everything a form needs from the world outside its own controls.
//
// Two implementations: the headless one (tests, the terminal front-end) answers from a
// script, the Qt one from a person. Forms never reach a toolkit or the process directly:
// every box, file dialog and launched program goes through here, which is what lets a
// script that drives the real windows (the autopilot) answer and record each one.
#pragma once

#include <string>
#include <vector>

namespace zelk {

class Form;
class FileOpenDialog;

// Message box styles, combined by addition.
enum MsgBoxStyle : int {
    kOkOnly = 0,
    kOkCancel = 1,
    kYesNoCancel = 3,
    kCritical = 16,
    kExclamation = 48,
};

// Message box answers.
enum MsgBoxAnswer : int {
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerYes = 6,
    kAnswerNo = 7,
};

enum class WindowStyle { kNormalFocus = 1, kMaximizedFocus = 3 };

class Ui {
public:
    virtual ~Ui() = default;

    virtual int MsgBox(const std::string &text, int style, const std::string &title) = 0;
    // Returns the text typed, or the empty text when the box was cancelled. A secret
    // input (a password) is not echoed.
    virtual std::string InputBox(const std::string &prompt, const std::string &title, const std::string &default_text,
                                 bool secret = false) = 0;
    // Shows the file-open dialog; its file name is the path picked, or unchanged when the
    // user cancels.
    virtual void ShowFileOpen(FileOpenDialog &dialog) = 0;
    // Shows the form as a modal dialog; returns once it has closed.
    virtual void ShowModal(Form &form) = 0;
    // Lets the windows process pending events, then returns.
    virtual void DoEvents() = 0;
    // Starts a program without a shell and without waiting for it; false when it could
    // not be started (no such program, not executable).
    virtual bool Launch(const std::vector<std::string> &argv, WindowStyle style) = 0;
    // Ends the program at once: no unload event runs.
    [[noreturn]] virtual void EndProgram() = 0;

    // The folder of the running program, where zelk.ini lives, without a trailing '/'
    // except at the root.
    virtual std::string ProgramFolder() const = 0;
    // Where log.txt is written and where readme.txt is found: the program folder, unless
    // an installed program keeps them apart (app/program_folder.h).
    std::string LogFolder() const { return log_folder_.empty() ? ProgramFolder() : log_folder_; }
    std::string ReadmeFolder() const { return readme_folder_.empty() ? ProgramFolder() : readme_folder_; }
    void SetFileFolders(std::string log_folder, std::string readme_folder) {
        log_folder_ = std::move(log_folder);
        readme_folder_ = std::move(readme_folder);
    }
    virtual std::string Title() const = 0;
    virtual std::string CommandLine() const = 0;
    // Where the archive libraries are loaded from: "" for the executable's own side, the
    // only place a real program takes them from (backends/library_loader.h). A test's Ui
    // names the build's folder of libraries, or a folder of stand-ins.
    virtual std::string LibraryFolder() const { return ""; }

private:
    std::string log_folder_;
    std::string readme_folder_;
};

}  // namespace zelk
