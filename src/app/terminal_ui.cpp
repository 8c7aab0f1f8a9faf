// terminal_ui.cpp: prompts on the terminal, safe answers without one.
#include "app/terminal_ui.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace zelk {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// Message texts break lines with CR LF; the terminal wants LF alone.
std::string ForTerminal(std::string text) {
    std::erase(text, '\r');
    return text;
}

}  // namespace

TerminalUi::TerminalUi(std::string program_folder, std::string command_line, bool interactive)
    : program_folder_(std::move(program_folder)), command_line_(std::move(command_line)),
      interactive_(interactive) {}

void TerminalUi::CatchInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

std::string TerminalUi::Ask(const std::string &question, bool secret) {
    std::fprintf(stderr, "%s", question.c_str());
    std::fflush(stderr);
    termios saved {};
    bool hide = secret && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    if (hide) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    return answer;
}

int TerminalUi::MsgBox(const std::string &text, int style, const std::string &title) {
    if (before_output) before_output();
    std::string heading = title.empty() ? "zelk" : title;
    std::fprintf(stderr, "%s: %s\n", heading.c_str(), ForTerminal(text).c_str());
    int buttons = style & 0x7;
    if (buttons == kOkOnly) return kAnswerOk;
    if (!interactive_) {
        // Without a person to ask: keep what exists, go no further.
        if (!said_no_terminal_) {
            std::fprintf(stderr, "zelk-cli: no terminal to ask; taking the safe answer (no)\n");
            said_no_terminal_ = true;
        }
        return buttons == kYesNoCancel ? kAnswerNo : kAnswerCancel;
    }
    for (;;) {
        std::string answer =
            Ask(buttons == kYesNoCancel ? "[y]es, [n]o or [c]ancel? " : "[o]k or [c]ancel? ", false);
        char c = answer.empty() ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
        if (std::cin.eof()) return buttons == kYesNoCancel ? kAnswerNo : kAnswerCancel;
        if (buttons == kYesNoCancel && c == 'y') return kAnswerYes;
        if (buttons == kYesNoCancel && c == 'n') return kAnswerNo;
        if (buttons == kOkCancel && c == 'o') return kAnswerOk;
        if (c == 'c') return kAnswerCancel;
    }
}

std::string TerminalUi::InputBox(const std::string &prompt, const std::string &title,
                                 const std::string &default_text, bool secret) {
    if (before_output) before_output();
    if (!interactive_) {
        std::fprintf(stderr, "zelk-cli: %s: no terminal to ask; answering with %s\n",
                     ForTerminal(prompt).c_str(), secret ? "no password" : "the default");
        return secret ? std::string() : default_text;
    }
    std::string question = (title.empty() ? "" : title + ": ") + ForTerminal(prompt);
    if (!default_text.empty()) question += " [" + default_text + "]";
    std::string answer = Ask(question + " ", secret);
    return answer.empty() && !secret ? default_text : answer;
}

void TerminalUi::ShowFileOpen(FileOpenDialog &) {
    // No file is picked on a terminal: the dialog answers as if cancelled.
}

void TerminalUi::ShowModal(Form &form) {
    if (show_modal) show_modal(form);
}

void TerminalUi::DoEvents() {
    if (interrupted) {
        interrupted = 0;
        if (on_interrupt) on_interrupt();
    }
}

bool TerminalUi::Launch(const std::vector<std::string> &argv, WindowStyle) {
    if (argv.empty() || argv[0].empty() || !StartDetached(argv)) {
        ++failed_launches;
        return false;
    }
    return true;
}

bool TerminalUi::StartDetached(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The grandchild reports a failed exec through a close-on-exec pipe: end of file means
    // the program runs. The child ends at once and is reaped here, so the program is
    // adopted by init and no zombie is left, whatever zelk-cli does next.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        signal(SIGINT, SIG_DFL);
        execvp(args[0], args.data());
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

void TerminalUi::EndProgram() { throw TerminalProgramEnded{}; }

}  // namespace zelk
