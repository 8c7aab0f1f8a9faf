// terminal_ui.h: the Ui of the terminal front-end: message and input boxes become prompts
// on the terminal, or safe answers without one; Ctrl-C asks a run to stop.
#pragma once

#include <functional>
#include <string>

#include "toolkit/ui.h"

namespace zelk {

class TerminalUi : public Ui {
public:
    // `interactive`: questions may be put to a person on the terminal.
    TerminalUi(std::string program_folder, std::string command_line, bool interactive);

    int MsgBox(const std::string &text, int style, const std::string &title) override;
    std::string InputBox(const std::string &prompt, const std::string &title,
                         const std::string &default_text, bool secret) override;
    void ShowFileOpen(FileOpenDialog &dialog) override;
    void ShowModal(Form &form) override;
    void DoEvents() override;
    bool Launch(const std::vector<std::string> &argv, WindowStyle style) override;
    [[noreturn]] void EndProgram() override;

    std::string ProgramFolder() const override { return program_folder_; }
    std::string Title() const override { return "zelk-cli"; }
    std::string CommandLine() const override { return command_line_; }

    // Called by DoEvents once Ctrl-C has been pressed (at most once per press).
    std::function<void()> on_interrupt;
    // Called before anything is written to the terminal, so that a progress line can be
    // cleared first.
    std::function<void()> before_output;
    // Plays a modal form on the terminal; without it a form asked for closes at once.
    std::function<void(Form &)> show_modal;
    // Programs that Launch could not start.
    int failed_launches = 0;

    // Makes Ctrl-C set a flag instead of ending the program.
    static void CatchInterrupt();

private:
    static bool StartDetached(const std::vector<std::string> &argv);
    std::string Ask(const std::string &question, bool secret);

    std::string program_folder_;
    std::string command_line_;
    bool interactive_;
    bool said_no_terminal_ = false;
};

// Thrown by EndProgram: main() ends the program when it reaches it.
struct TerminalProgramEnded {};

}  // namespace zelk
