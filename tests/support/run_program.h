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
// standard input, and waits for it (killing it after `timeout_seconds`).
ProgramResult RunProgram(const std::vector<std::string> &argv,
                         const std::map<std::string, std::string> &environment = {},
                         const std::string &input = "", int timeout_seconds = 60);

}  // namespace zelk::testing
