// check_command.h: `zelk-cli check`: the set check of the dialog, in a terminal, with the
// set's SFV file verified too.
#pragma once

namespace zelk {

struct CliArguments;

// Runs `zelk-cli [--program-dir DIR] check FOLDER [--count N] [--mask MASK]`; returns the
// exit status: 0 every numbered archive present and every SFV line ok, 1 otherwise, 2 for
// a folder that cannot be read.
int RunCheckCommand(const CliArguments &arguments);

}  // namespace zelk
