// run_program.h: runs one of the program's executables as a user would, and collects
// what it printed and how it ended.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelk::testing {

struct ProgramResult {
    int exit_status = -1;  // -1 when it did not end normally
    std::string output;    // standard output
    std::string errors;    // standard error
};

// Runs `argv` with the environment changed by `environment`, feeding `input` to its
// standard input, and waits for it (killing it after `timeout_seconds`). HOME and the XDG
// folders are the test program's own temporary ones unless `environment` names them (a
// HOME given brings its own XDG folders), so that no program a test runs touches the real
// home.
ProgramResult RunProgram(const std::vector<std::string> &argv,
                         const std::map<std::string, std::string> &environment = {}, const std::string &input = "",
                         int timeout_seconds = 60);

}  // namespace zelk::testing

namespace zelk::testing {

// One step of a conversation with a program on a terminal: wait until its screen output
// holds `wait_for` (counted from the end of the previous step's match), then type `type`.
struct TerminalStep {
    std::string wait_for;
    std::string type;
};

struct TerminalResult {
    int exit_status = -1;  // -1 when it did not end normally
    int end_signal = 0;    // the signal that ended it, if one did
    std::string screen;    // everything it wrote to the terminal
    bool all_steps_seen = false;
};

// Runs `argv`, in the environment RunProgram gives, on a pseudo-terminal of its own (standard input, output and error),
// as a person at a terminal would; Ctrl-C typed as "\x03" reaches it as SIGINT. The timeout only guards against a
// program that hangs.
TerminalResult RunOnTerminal(const std::vector<std::string> &argv, const std::vector<TerminalStep> &steps,
                             const std::map<std::string, std::string> &environment = {}, int timeout_seconds = 60);

}  // namespace zelk::testing
