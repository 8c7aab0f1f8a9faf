// headless_ui.h: a Ui without a display, answering from a script; for tests and for
// driving the forms from a terminal.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/ui.h"

namespace zelk {

// Thrown by HeadlessUi::EndProgram so that "end at once" unwinds to whoever drives the
// forms, without running any unload handler on the way.
struct ProgramEnded : std::exception {
    const char *what() const noexcept override { return "program ended"; }
};

class HeadlessUi : public Ui {
public:
    struct MessageShown {
        std::string text;
        int style;
        std::string title;
    };
    struct InputAsked {
        std::string prompt, title, default_text;
        bool secret;
    };
    struct LaunchMade {
        std::vector<std::string> argv;
        WindowStyle style;
    };

    HeadlessUi(std::string program_folder, std::string command_line = "", std::string title = "zelk")
        : program_folder_(std::move(program_folder)),
          command_line_(std::move(command_line)),
          title_(std::move(title)) {}

    // Scripted answers, taken in order; with none left a message box answers OK (or the
    // hook's answer) and an input box answers its default text.
    std::deque<int> message_answers;
    std::deque<std::string> input_answers;
    // When set, called for each message box and input box without a scripted answer.
    std::function<int(const MessageShown &)> answer_message;
    std::function<std::string(const InputAsked &)> answer_input;
    // Called for each file-open dialog: it picks (sets the file name) or leaves it.
    std::function<void(FileOpenDialog &)> pick_file;
    int file_dialogs_shown = 0;
    // Called for each modal form once it has loaded, as the Qt Ui shows it: it plays the
    // user's part (a button that closes the form closes it there), and a form it leaves
    // open is then closed by its close box. A form whose QueryClose refuses that close
    // cannot be left open by a modal call that must return: that is a driver's fault and
    // throws std::logic_error.
    std::function<void(Form &)> drive_modal;
    // What Launch answers: whether the program could be started.
    bool launch_starts = true;
    // The modal forms open now, the topmost last.
    std::vector<Form *> modal_forms;
    // Called by every DoEvents: the place where a test clicks in the middle of a run.
    std::function<void()> on_events;

    std::vector<MessageShown> messages;
    std::vector<InputAsked> inputs;
    std::vector<LaunchMade> launches;
    int events_processed = 0;
    int modal_forms_shown = 0;

    int MsgBox(const std::string &text, int style, const std::string &title) override;
    std::string InputBox(const std::string &prompt, const std::string &title, const std::string &default_text,
                         bool secret) override;
    void ShowFileOpen(FileOpenDialog &dialog) override;
    void ShowModal(Form &form) override;
    void DoEvents() override;
    bool Launch(const std::vector<std::string> &argv, WindowStyle style) override;
    [[noreturn]] void EndProgram() override;

    std::string ProgramFolder() const override { return program_folder_; }
    // Tests keep the libraries they load, real or stand-ins, in the program folder.
    std::string LibraryFolder() const override { return program_folder_; }
    std::string Title() const override { return title_; }
    std::string CommandLine() const override { return command_line_; }
    void SetCommandLine(std::string command_line) { command_line_ = std::move(command_line); }

private:
    std::string program_folder_;
    std::string command_line_;
    std::string title_;
};

}  // namespace zelk
