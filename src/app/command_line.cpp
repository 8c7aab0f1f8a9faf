// command_line.cpp: zelk-cli's commands and options, in one table each, and the parser,
// help texts and folder check made from them.
#include "app/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/terminal_ui.h"
#include "archive_names.h"
#include "set_check/set_count.h"
#include "settings/program_values.h"

namespace zelk {
namespace {

// A bit per command, so that an option names the commands that take it.
constexpr unsigned Bit(CliCommand command) { return 1u << static_cast<unsigned>(command); }
constexpr unsigned kRuns = Bit(CliCommand::kTest) | Bit(CliCommand::kExtract);
constexpr unsigned kNested = Bit(CliCommand::kUnrar) | Bit(CliCommand::kUnace);
constexpr unsigned kEvery = kRuns | kNested | Bit(CliCommand::kCheck);

struct CommandSpec {
    CliCommand command;
    const char *name;
    const char *operands;  // as the usage shows them
    size_t operand_count;
    const char *wrong_count;  // said when the operands do not fit
    const char *about;        // the command's help, before its options
    const char *exit_status;
};

constexpr const char *kRunAbout =
    "Tests, or extracts into OUTPUT, every zip archive of FOLDER, one after the other,\n"
    "and writes everything the zip engine reported to log.txt (see files below).\n"
    "Each archive is printed with its result; the last lines name what the folder holds\n"
    "that was not tested and sum the run up. After an extract run without errors, the\n"
    "first RAR and ACE archive of OUTPUT is handed on as zelk.ini says: \"internal\"\n"
    "extracts it into OUTPUT, \"winrar\"/\"winace\" start the program.\n";
constexpr const char *kRunExit =
    "exit status: 0 no archive failed, 1 some archive (or the nested one) failed, the run\n"
    "stopped on a full disk or found nothing to do, 2 bad usage or a folder that cannot be\n"
    "used, 130 stopped by Ctrl-C\n";
constexpr const char *kNestedAbout =
    "Extracts every entry of one RAR or ACE archive (the first volume of a set) into the\n"
    "folder DEST, printing a line for each entry as it is done, then the result.\n";
constexpr const char *kNestedExit =
    "exit status: 0 something was extracted and no entry failed, 1 otherwise, 2 bad usage,\n"
    "130 stopped by Ctrl-C\n";

const CommandSpec kCommands[] = {
    {CliCommand::kTest, "test", "FOLDER", 1, "wrong number of folders", kRunAbout, kRunExit},
    {CliCommand::kExtract, "extract", "FOLDER OUTPUT", 2, "wrong number of folders", kRunAbout, kRunExit},
    {CliCommand::kCheck, "check", "FOLDER", 1, "name one folder",
     "Checks the numbered set of zip archives in FOLDER (set01.zip ... set40.zip) as the\n"
     "window's \"count file(s)\" does: prints the set's description (the file_id.diz of\n"
     "the first archive, as the window finds it), then one line per numbered name, OK or\n"
     "Missing.\n"
     "Every check file of FOLDER is verified too (.sfv, .md5, .sha1, .sha256, .sha512,\n"
     "MD5SUMS, SHA256SUMS, ..., BSD tag lines), and every PAR2 recovery set (.par2), each\n"
     "file read once for all of them; then one verdict for the set. Without --repair FOLDER\n"
     "is only read: the description is extracted into a temporary folder.\n",
     "exit status: 0 the set is complete and every check passes, 1 otherwise, 2 bad usage\n"},
    {CliCommand::kUnrar, "unrar", "ARCHIVE DEST", 2, "unrar needs an archive and a folder", kNestedAbout, kNestedExit},
    {CliCommand::kUnace, "unace", "ARCHIVE DEST", 2, "unace needs an archive and a folder", kNestedAbout, kNestedExit},
};

// Why a value does not serve, or "" when it does.
using Validator = std::string (*)(const std::string &value);

std::string ValidCodePage(const std::string &value) {
    if (value.empty() || !archive_names::is_valid_setting(value)) return "--names: unknown code page " + value;
    return "";
}

std::string ValidCount(const std::string &value) {
    FileCount count = ReadFileCount(value);
    if (count.reading != FileCount::Reading::kNumber || value.find_first_of(".eE-") != std::string::npos ||
        count.count < 0)
        return "--count needs a whole number from 0 to 32767, not " + value;
    return "";
}

std::string ValidMask(const std::string &value) { return value.empty() ? "--mask needs a mask" : ""; }

struct OptionSpec {
    const char *short_name;  // "-o", or nullptr
    const char *long_name;   // "--overwrite"
    const char *value_name;  // "DIR" for an option with a value, nullptr for a switch
    unsigned commands;       // the commands that take it
    const char *help;        // its lines in the help, a continuation line after each '\n'
    Validator validate = nullptr;
};

const OptionSpec kOptions[] = {
    {"-o", "--overwrite", nullptr, kRuns | kNested,
     "replace existing files without asking (once the\nmember or entry has been checked)"},
    {"-k", "--keep-folders", nullptr, kRuns, "re-create the folders stored in the archives"},
    {nullptr, "--flat", nullptr, kRuns,
     "put every member straight into OUTPUT; without -k\nor --flat, Dir= in zelk.ini decides (the last given\nwins)"},
    {"-c", "--allow-cancel", nullptr, kRuns | kNested, "Ctrl-C stops after the current archive or entry"},
    {nullptr, "--names", "CODEPAGE", kRuns,
     "code page of member names that do not state theirs:\nauto (what each archive's names show; the default)\n"
     "or a name such as CP437, CP866, KOI8-R, CP1251,\nSHIFT_JIS (names= in zelk.ini)",
     ValidCodePage},
    {nullptr, "--no-nested", nullptr, kRuns, "extract: leave a RAR or ACE archive of OUTPUT as it is"},
    {nullptr, "--report", "FILE", kRuns, "also write the run's JSON Lines report to FILE\n(report= in zelk.ini)"},
    {nullptr, "--json", nullptr, kRuns | Bit(CliCommand::kCheck),
     "print the JSON Lines report instead of the lines\nfor people"},
    {nullptr, "--count", "N", Bit(CliCommand::kCheck),
     "check: the set has N archives (default: the number\nthe description states, as in [01/12], 1/12,\n"
     "12 disks or x of 12, else the highest one present)",
     ValidCount},
    {nullptr, "--mask", "MASK", Bit(CliCommand::kCheck),
     "check: the archives' names, ## standing for the\nnumber (default: from the first archive, set01.zip\n"
     "giving set##.zip); * and ? are wildcards",
     ValidMask},
    {nullptr, "--repair", nullptr, Bit(CliCommand::kCheck),
     "check: rebuild the damaged and missing files of the\nPAR2 sets that can be repaired; a damaged file is\nkept as "
     "NAME.damaged"},
    {nullptr, "--replace", nullptr, Bit(CliCommand::kCheck), "check, with --repair: replace the damaged files"},
    {nullptr, "--password-file", "FILE", Bit(CliCommand::kUnrar),
     "unrar: the password of encrypted entries and headers\nis FILE's first line (on a terminal it is asked\nfor "
     "otherwise; never given on the command line)"},
    {nullptr, "--program-dir", "DIR", kEvery, "keep zelk.ini and log.txt in DIR"},
    {nullptr, "--version", nullptr, kEvery, "show the version"},
    {"-h", "--help", nullptr, kEvery, "show this text (zelk-cli COMMAND --help: that\ncommand's own)"},
};

constexpr const char *kRunNotes =
    "Questions (a password, whether to replace a file) are asked on the terminal; without\n"
    "one zelk-cli answers safely: no password, keep the existing file, and sums the\n"
    "answers up in one line at the end.\n"
    "\n"
    "files: zelk.ini and log.txt beside the program when its folder can be written (a\n"
    "portable copy), else $XDG_CONFIG_HOME/zelk/zelk.ini and $XDG_STATE_HOME/zelk/log.txt\n"
    "(by default ~/.config/zelk/ and ~/.local/state/zelk/).\n"
    "\n"
    "Ctrl-C ends zelk-cli at once; with -c the run stops after the current archive and\n"
    "says how far it got. Either way log.txt holds the archives done.\n";

const CommandSpec *FindCommand(const std::string &word) {
    for (const CommandSpec &spec : kCommands)
        if (word == spec.name) return &spec;
    return nullptr;
}

const CommandSpec &SpecOf(CliCommand command) {
    for (const CommandSpec &spec : kCommands)
        if (spec.command == command) return spec;
    return kCommands[0];
}

// The option an argument names ("-o", "--names", "--names=CP866"), if any.
const OptionSpec *FindOption(const std::string &argument) {
    for (const OptionSpec &spec : kOptions) {
        if ((spec.short_name && argument == spec.short_name) || argument == spec.long_name) return &spec;
        if (spec.value_name && argument.rfind(std::string(spec.long_name) + "=", 0) == 0) return &spec;
    }
    return nullptr;
}

// The options' lines of the help: those that `commands` take.
std::string OptionLines(unsigned commands) {
    constexpr size_t kColumn = 25;
    std::string lines;
    for (const OptionSpec &spec : kOptions) {
        if ((spec.commands & commands) == 0) continue;
        std::string left = std::string("  ") + (spec.short_name ? std::string(spec.short_name) + ", " : "    ") +
                           spec.long_name + (spec.value_name ? std::string(" ") + spec.value_name : "");
        // A name too long for the column has its help below it, at the column.
        if (left.size() > kColumn - 1)
            left += "\n" + std::string(kColumn - 1, ' ');
        else
            left.resize(kColumn - 1, ' ');
        std::string help = spec.help;
        for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += kColumn + 1)
            help.insert(at + 1, std::string(kColumn, ' '));
        lines += left + " " + help + "\n";
    }
    return lines;
}

std::string UsageLine(const CommandSpec &spec, bool first) {
    return std::string(first ? "usage: " : "       ") + "zelk-cli [options] " + spec.name + " " + spec.operands + "\n";
}

// One line for a usage that cannot serve, with the way to the help.
int BadUsage(const std::string &name, const std::string &why, const std::string &help_command) {
    std::fprintf(stderr, "%s: %s (usage: zelk-cli %s--help)\n", name.c_str(), TerminalText(why).c_str(),
                 help_command.c_str());
    return 2;
}

}  // namespace

bool CliArguments::Has(const std::string &name) const { return Value(name).has_value(); }

std::optional<std::string> CliArguments::Value(const std::string &name) const {
    std::optional<std::string> value;
    for (const auto &[option, given_value] : given)
        if (option == name) value = given_value;
    return value;
}

std::string CliArguments::LastOf(std::initializer_list<const char *> names) const {
    std::string last;
    for (const auto &option : given)
        for (const char *name : names)
            if (option.first == name) last = name;
    return last;
}

std::string_view CliCommandWord(CliCommand command) { return SpecOf(command).name; }

std::string CliName(CliCommand command) { return command == CliCommand::kCheck ? "zelk-cli check" : "zelk-cli"; }

std::string CliUsage() {
    std::string usage;
    for (const CommandSpec &spec : kCommands) usage += UsageLine(spec, &spec == &kCommands[0]);
    usage += std::string("\n") + kRunAbout +
             "unrar and unace extract one archive into DEST, a line for each entry; check checks a\n"
             "numbered set (zelk-cli check --help).\n\noptions:\n" +
             OptionLines(kEvery) + "\n" + kRunNotes + "\n" + kRunExit;
    return usage;
}

std::string CliCommandHelp(CliCommand command) {
    const CommandSpec &spec = SpecOf(command);
    std::string help = UsageLine(spec, true) + "\n" + spec.about + "\noptions:\n" + OptionLines(Bit(command)) + "\n";
    if (command == CliCommand::kTest || command == CliCommand::kExtract) help += std::string(kRunNotes) + "\n";
    return help + spec.exit_status;
}

int ParseCliArguments(int argc, char **argv, CliArguments &arguments) {
    std::vector<std::string> words;
    std::vector<const OptionSpec *> specs;  // beside arguments.given
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            for (++i; i < argc; ++i) words.push_back(argv[i]);
            break;
        }
        if (a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        const OptionSpec *spec = FindOption(a);
        const CommandSpec *command = words.empty() ? nullptr : FindCommand(words[0]);
        const std::string name = command ? CliName(command->command) : "zelk-cli";
        const std::string help_command = command ? std::string(command->name) + " " : "";
        if (!spec) return BadUsage(name, "unknown option " + a, help_command);
        std::string value;
        if (spec->value_name) {
            const size_t equals = a.find('=');
            if (equals != std::string::npos) {
                value = a.substr(equals + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return BadUsage(name,
                                std::string(spec->long_name) + " needs " +
                                    (spec->validate == ValidCount              ? "a number"
                                     : spec->validate == ValidMask             ? "a mask"
                                     : spec->value_name == std::string("DIR")  ? "a folder"
                                     : spec->value_name == std::string("FILE") ? "a file"
                                                                               : "a code page"),
                                help_command);
            }
            if (spec->validate) {
                if (std::string why = spec->validate(value); !why.empty()) return BadUsage(name, why, help_command);
            }
        }
        if (std::string(spec->long_name) == "--help") help = true;
        if (std::string(spec->long_name) == "--version") version = true;
        arguments.given.emplace_back(spec->long_name, value);
        specs.push_back(spec);
    }
    const CommandSpec *command = words.empty() ? nullptr : FindCommand(words[0]);
    if (help) {
        std::printf("%s", command ? CliCommandHelp(command->command).c_str() : CliUsage().c_str());
        return 0;
    }
    if (version) {
        std::printf("zelk-cli %s\n", ZELK_VERSION);
        return 0;
    }
    if (words.empty()) return BadUsage("zelk-cli", "say test or extract (or check, unrar, unace)", "");
    if (!command) return BadUsage("zelk-cli", "unknown command " + words[0], "");
    const std::string name = CliName(command->command);
    const std::string help_command = std::string(command->name) + " ";
    for (const OptionSpec *spec : specs) {
        if ((spec->commands & Bit(command->command)) == 0)
            return BadUsage(name, std::string(spec->long_name) + " is not an option of " + command->name, help_command);
    }
    if (words.size() != command->operand_count + 1) return BadUsage(name, command->wrong_count, help_command);
    arguments.command = command->command;
    arguments.operands.assign(words.begin() + 1, words.end());
    return -1;
}

std::string FolderProblem(const std::string &folder, bool written) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? "no such folder" : std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        return std::string("cannot read this folder: ") + std::strerror(errno);
    if (written && ::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::string("cannot write into this folder: ") + std::strerror(errno);
    return "";
}

int BadFolder(CliCommand command, const std::string &folder, const std::string &why) {
    std::fprintf(stderr, "%s: %s: %s\n", CliName(command).c_str(), TerminalText(folder).c_str(), why.c_str());
    return 2;
}

}  // namespace zelk
