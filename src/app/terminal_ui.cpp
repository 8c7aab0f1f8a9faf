// terminal_ui.cpp: prompts on the terminal, safe answers without one.
#include "app/terminal_ui.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

#include "archive_names.h"

namespace zelk {
namespace {

volatile std::sig_atomic_t interrupted = 0;  // a stop not yet handed to on_interrupt
volatile std::sig_atomic_t stop_asked = 0;   // Ctrl-C was pressed once: a second press ends at once
volatile std::sig_atomic_t stop_at_once = 1;
volatile std::sig_atomic_t keeps_log = 1;  // the command writes log.txt as it goes
// The terminal's settings while a password is typed without echo, for the handler to put
// back if the program ends in the middle of it.
termios saved_terminal{};
volatile std::sig_atomic_t echo_off = 0;

// The thread that asks the questions and polls the flag; Ctrl-C may land on any thread.
pthread_t asking_thread;

void OnInterrupt(int) {
    if (!stop_at_once && !pthread_equal(pthread_self(), asking_thread)) {
        // Passed on, so that a question waiting on the terminal returns at once.
        pthread_kill(asking_thread, SIGINT);
        return;
    }
    if (echo_off) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    if (!stop_at_once && !stop_asked) {
        // The current archive or entry may take long: say at once what happens, and leave
        // a way out that does not wait for it.
        stop_asked = 1;
        interrupted = 1;
        static const char kStopping[] = "\nzelk-cli: stopping after the current step; Ctrl-C again ends at once\n";
        ssize_t ignored = ::write(STDERR_FILENO, kStopping, sizeof kStopping - 1);
        (void)ignored;
        return;
    }
    // Ending at once: each log record is already in the file, so only the terminal needs
    // tidying. The line in progress (a progress bar, a question) is ended, and the signal
    // is raised again so that a calling shell sees the program ended by Ctrl-C.
    static const char kSaid[] = "\nzelk-cli: interrupted; log.txt holds the archives done so far\n";
    static const char kSaidWithoutLog[] = "\nzelk-cli: interrupted\n";
    ssize_t ignored = keeps_log ? ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1)
                                : ::write(STDERR_FILENO, kSaidWithoutLog, sizeof kSaidWithoutLog - 1);
    (void)ignored;
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
}

void AppendEscaped(std::string &out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

}  // namespace

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;  // the line break of a message: LF alone on a terminal
        } else if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
            out += static_cast<char>(c);
            ++i;
        } else if (size_t length = c >= 0x80 ? archive_names::utf8_sequence_length(text, i) : 0; length > 0) {
            // U+0080..U+009F, two bytes C2 80..C2 9F, are C1 controls: CSI and OSC among them.
            if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
                AppendEscaped(out, c);
                AppendEscaped(out, static_cast<unsigned char>(text[i + 1]));
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
        } else {
            AppendEscaped(out, c);
            ++i;
        }
    }
    return out;
}

TerminalUi::TerminalUi(std::string program_folder, std::string command_line, bool interactive)
    : program_folder_(std::move(program_folder)), command_line_(std::move(command_line)), interactive_(interactive) {}

void TerminalUi::CatchInterrupt(bool stop_after_current, bool writes_log) {
    stop_at_once = stop_after_current ? 0 : 1;
    keeps_log = writes_log ? 1 : 0;
    asking_thread = pthread_self();
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a question waiting for its answer returns, and is answered safely.
    sigaction(SIGINT, &action, nullptr);
}

void TerminalUi::LogLost() { keeps_log = 0; }

namespace {

// One line typed on the terminal, without its line end; nothing at the end of the input or
// once Ctrl-C was pressed. It waits in short polls rather than in one blocking read: a
// Ctrl-C that lands between the question and the read would leave that read waiting for
// ever.
std::optional<std::string> ReadAnswerLine() {
    std::string line;
    for (;;) {
        if (interrupted) return std::nullopt;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) return std::nullopt;
        char c;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

std::optional<std::string> TerminalUi::Ask(const std::string &question, bool secret) {
    if (interrupted) return std::nullopt;  // the run stops: the rest of its questions get the safe answer
    // Echo goes off before the question shows, and what was typed is kept: a password
    // typed (or pasted) as soon as the question appears is neither echoed nor lost.
    bool hide = secret && tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
    if (hide) {
        termios quiet = saved_terminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        echo_off = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::fprintf(stderr, "%s", question.c_str());
    std::fflush(stderr);
    std::optional<std::string> answer = ReadAnswerLine();
    if (hide) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
        echo_off = 0;
        std::fprintf(stderr, "\n");
    }
    // The end of the input, or Ctrl-C while waiting: no answer.
    if (interrupted) return std::nullopt;
    return answer;
}

int TerminalUi::MsgBox(const std::string &text, int style, const std::string &title) {
    int buttons = style & 0x7;
    if (buttons != kOkOnly && !interactive_) {
        // Without a person to ask: keep what exists, go no further, and count it for the
        // one line that sums the run's questions up.
        if (buttons == kYesNoCancel) {
            ++answered_no_;
            return kAnswerNo;
        }
        ++answered_cancel_;
        return kAnswerCancel;
    }
    if (before_output) before_output();
    // The window's own title for the zip engine's question reads oddly on a terminal.
    std::string heading = title.empty() ? "zelk" : title == "VBUnZip32 - File Already Exists!" ? "file exists" : title;
    std::fprintf(stderr, "%s: %s\n", TerminalText(heading).c_str(), TerminalText(text).c_str());
    if (buttons == kOkOnly) return kAnswerOk;
    for (;;) {
        std::optional<std::string> answer =
            Ask(buttons == kYesNoCancel ? "[y]es, [n]o or [c]ancel? " : "[o]k or [c]ancel? ", false);
        if (!answer) return buttons == kYesNoCancel ? kAnswerNo : kAnswerCancel;
        char c = answer->empty() ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>((*answer)[0])));
        if (buttons == kYesNoCancel && c == 'y') return kAnswerYes;
        if (buttons == kYesNoCancel && c == 'n') return kAnswerNo;
        if (buttons == kOkCancel && c == 'o') return kAnswerOk;
        if (c == 'c') return kAnswerCancel;
    }
}

std::string TerminalUi::InputBox(const std::string &prompt, const std::string &title, const std::string &default_text,
                                 bool secret) {
    if (!interactive_) {
        ++(secret ? passwords_skipped_ : defaults_taken_);
        return secret ? std::string() : default_text;
    }
    if (before_output) before_output();
    std::string question = TerminalText((title.empty() ? "" : title + ": ") + prompt);
    if (!default_text.empty()) question += " [" + TerminalText(default_text) + "]";
    std::optional<std::string> answer = Ask(question + " ", secret);
    if (!answer) return secret ? std::string() : default_text;
    return answer->empty() && !secret ? default_text : *answer;
}

std::string TerminalUi::UnaskedQuestions() const {
    std::string said;
    const auto add = [&](int count, const char *what) {
        if (count == 0) return;
        said += (said.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    add(answered_no_, "existing file(s) kept");
    add(passwords_skipped_, "password(s) not given");
    add(answered_cancel_, "question(s) answered cancel");
    add(defaults_taken_, "question(s) answered with their default");
    if (said.empty()) return said;
    return "zelk-cli: no terminal to ask: " + said + " (see the log)";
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
