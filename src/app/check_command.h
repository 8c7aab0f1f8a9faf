// check_command.h: `zelk-cli check`: the set check of the dialog, in a terminal, with the
// set's check files and PAR2 recovery sets verified too, and repaired when asked.
#pragma once

namespace zelk {

struct CliArguments;

// Runs `zelk-cli [--program-dir DIR] check FOLDER [--count N] [--mask MASK] [--repair
// [--replace]] [--json]`; returns the exit status: 0 every numbered archive present and
// every check passed, 1 otherwise, 2 for bad usage or a folder that cannot be read.
int RunCheckCommand(const CliArguments &arguments);

}  // namespace zelk
