// command_line.h: zelk-cli's one table of commands and options, its one parser, the usage
// and each command's --help made from that table, and the one check of a folder named on
// the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

enum class CliCommand { kTest, kExtract, kCheck, kUnrar, kUnace };

// The arguments as the table reads them.
struct CliArguments {
    CliCommand command = CliCommand::kTest;
    std::vector<std::string> operands;  // the folders or the archive, after the command word
    // The options given, by their long name ("--overwrite"), in the order given, each with
    // its value ("" for a switch).
    std::vector<std::pair<std::string, std::string>> given;

    bool Has(const std::string &name) const;
    // The value given last for `name`, if it was given.
    std::optional<std::string> Value(const std::string &name) const;
    // Of the options `names`, the one given last, or "" when none was.
    std::string LastOf(std::initializer_list<const char *> names) const;
};

// Reads argv. Returns -1 to go on with `arguments`, else the exit status: 0 after --help or
// --version printed, 2 after a bad usage said in one line that points to --help.
int ParseCliArguments(int argc, char **argv, CliArguments &arguments);

// The whole usage (zelk-cli --help) and one command's (zelk-cli COMMAND --help).
std::string CliUsage();
std::string CliCommandHelp(CliCommand command);

// The word that names `command` on the command line: "extract", "unrar".
std::string_view CliCommandWord(CliCommand command);

// "zelk-cli" or "zelk-cli check": how the program names itself in a command's messages.
std::string CliName(CliCommand command);

// Why `folder` cannot be read (and, with `written`, written into) as a command's folder,
// or "" when it can: refused once, before any work, rather than failing every archive on it.
std::string FolderProblem(const std::string &folder, bool written);

// Says in one line that `folder` cannot serve, and gives the exit status 2.
int BadFolder(CliCommand command, const std::string &folder, const std::string &why);

}  // namespace zelk
