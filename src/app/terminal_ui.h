// terminal_ui.h: the Ui of the terminal front-end: message and input boxes become prompts
// on the terminal, or safe answers without one; Ctrl-C asks a run to stop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/ui.h"

namespace zelk {

class TerminalUi : public Ui {
public:
    // `interactive`: questions may be put to a person on the terminal.
    TerminalUi(std::string program_folder, std::string command_line, bool interactive);

    int MsgBox(const std::string &text, int style, const std::string &title) override;
    std::string InputBox(const std::string &prompt, const std::string &title, const std::string &default_text,
                         bool secret) override;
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

    // Catches Ctrl-C. With `stop_after_current` the first press sets a flag that DoEvents
    // hands to on_interrupt (a question waiting for its answer gets the safe one) and a
    // second press ends the program; without, the first press ends it, its terminal tidied.
    // `writes_log` says whether the command keeps log.txt, which the parting line names.
    static void CatchInterrupt(bool stop_after_current = true, bool writes_log = true);
    // Once log.txt could not be written, Ctrl-C's parting line no longer names it.
    static void LogLost();

    // Without a terminal, questions are answered safely and counted rather than printed
    // one by one; this is the one line that sums them up, empty when none was asked.
    std::string UnaskedQuestions() const;

private:
    static bool StartDetached(const std::vector<std::string> &argv);
    // The line typed; nothing at the end of the input or after Ctrl-C.
    std::optional<std::string> Ask(const std::string &question, bool secret);

    std::string program_folder_;
    std::string command_line_;
    bool interactive_;
    int answered_no_ = 0;        // questions answered "no": existing files kept
    int answered_cancel_ = 0;    // other questions answered "cancel"
    int passwords_skipped_ = 0;  // archives given no password
    int defaults_taken_ = 0;     // other input boxes answered with their default
};

// `text` made safe to print on a terminal: a message's CR LF becomes LF, and every other
// control character, C1 control and byte that is not UTF-8 is shown as \xNN, so that a name
// from an archive or a folder cannot move the cursor, retitle the window or ring the bell.
std::string TerminalText(std::string_view text);

// Thrown by EndProgram: main() ends the program when it reaches it.
struct TerminalProgramEnded {};

}  // namespace zelk
