// check_command.cpp: `zelk-cli check`: the description of a set, each of its numbered
// archives present or missing, and the CRC of each file its SFV lists.
#include "app/check_command.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/program_folder.h"
#include "app/terminal_ui.h"
#include "backends/zip/mod_unzip.h"
#include "set_check/description.h"
#include "set_check/set_count.h"
#include "set_check/sfv.h"
#include "settings/settings.h"
#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

constexpr const char *kCheckUsage =
    "usage: zelk-cli [--program-dir DIR] check FOLDER [--count N] [--mask MASK]\n"
    "\n"
    "Checks the numbered set of zip archives in FOLDER (set01.zip ... set40.zip) as the\n"
    "window's \"count file(s)\" does: prints the set's description (file_id.diz, or an .nfo,\n"
    "from the first archive or the folder), then one line per numbered name, OK or Missing.\n"
    "Every .sfv file of FOLDER is verified too: the CRC-32 of each file it lists.\n"
    "FOLDER is only read: the description is extracted into a temporary folder.\n"
    "\n"
    "options:\n"
    "  --count N    the set has N archives (default: the number the description states,\n"
    "               as in [01/12], 1/12, 12 disks or x of 12, else the highest one present)\n"
    "  --mask MASK  the archives' names, ## standing for the number (default: from the\n"
    "               first archive, set01.zip giving set##.zip); * and ? are wildcards\n"
    "  --program-dir DIR  where to look for the zip engine first\n"
    "  -h, --help   show this text\n"
    "\n"
    "exit status: 0 the set is complete and every SFV line checks, 1 otherwise, 2 bad usage\n";

int BadUsage(const std::string &why) {
    std::fprintf(stderr, "zelk-cli check: %s\n\n%s", why.c_str(), kCheckUsage);
    return 2;
}

// A folder that cannot be checked is the caller's slip, not a question of usage: one line.
int BadFolder(const std::string &folder, const std::string &why) {
    std::fprintf(stderr, "zelk-cli check: %s: %s\n", TerminalText(folder).c_str(), why.c_str());
    return 2;
}

struct CheckOptions {
    std::string folder;
    std::optional<int> count;
    std::optional<std::string> mask;
    std::string program_dir;
};

bool IsOption(const std::string &argument, const std::string &name) {
    return argument == name || argument.rfind(name + "=", 0) == 0;
}

// An option's value, from "--name VALUE" or "--name=VALUE".
bool OptionValue(int argc, char **argv, int &i, const std::string &name, std::string &value) {
    std::string a = argv[i];
    if (a == name) {
        if (i + 1 >= argc) return false;
        value = argv[++i];
        return true;
    }
    if (a.rfind(name + "=", 0) == 0) {
        value = a.substr(name.size() + 1);
        return true;
    }
    return false;
}

// Fills `options`; returns -1 to go on, else the exit status.
int ParseCheckArguments(int argc, char **argv, CheckOptions &options) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        if (a == "-h" || a == "--help") {
            std::printf("%s", kCheckUsage);
            return 0;
        }
        if (IsOption(a, "--count")) {
            if (!OptionValue(argc, argv, i, "--count", value)) return BadUsage("--count needs a number");
            FileCount count = ReadFileCount(value);
            if (count.reading != FileCount::Reading::kNumber || value.find_first_of(".eE") != std::string::npos ||
                count.count < 0 || value.find('-') != std::string::npos)
                return BadUsage("--count needs a whole number from 0 to 32767, not " + value);
            options.count = count.count;
        } else if (IsOption(a, "--mask")) {
            if (!OptionValue(argc, argv, i, "--mask", value) || value.empty()) return BadUsage("--mask needs a mask");
            options.mask = value;
        } else if (IsOption(a, "--program-dir")) {
            if (!OptionValue(argc, argv, i, "--program-dir", value)) return BadUsage("--program-dir needs a folder");
            options.program_dir = value;
        } else if (a == "--") {
            for (++i; i < argc; ++i) words.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return BadUsage("unknown option " + a);
        } else {
            words.push_back(a);
        }
    }
    if (words.empty() || words[0] != "check") return BadUsage("say check");
    if (words.size() != 2) return BadUsage("name one folder");
    options.folder = words[1];
    std::error_code error;
    if (!std::filesystem::is_directory(options.folder, error)) return BadFolder(options.folder, "no such folder");
    if (!IsReadableFolder(options.folder)) return BadFolder(options.folder, "cannot read the folder");
    return -1;
}

std::vector<std::string> FilesMatching(const std::string &folder, const std::string &pattern) {
    std::vector<std::string> names;
    FolderListing listing;
    for (std::string name = listing.First(folder + pattern, FolderListing::Kinds::kFiles); !name.empty();
         name = listing.Next())
        names.push_back(name);
    return names;
}

bool EndsWithIgnoringCase(const std::string &name, const std::string &ending) {
    return name.size() >= ending.size() && FolderListing::Matches(name.substr(name.size() - ending.size()), ending);
}

// A temporary folder that is removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code error;
        std::string base = std::filesystem::temp_directory_path(error).string();
        std::string pattern = (base.empty() ? std::string("/tmp") : base) + "/zelk-check-XXXXXX";
        if (char *made = ::mkdtemp(pattern.data())) path_ = std::string(made) + "/";
    }
    ~ScratchFolder() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

struct Description {
    std::string source;  // "file_id.diz in set01.zip"
    std::string text;    // lines ended by CR LF
    int16_t archive_error = 0;
};

// The description as the dialog finds it — file_id.diz among the first archive's members —
// or else an .nfo member, or else a file_id.diz or .nfo lying in the folder.
std::optional<Description> FindDescription(Ui &ui, const std::string &folder, const std::string &archive) {
    Description found;
    if (!archive.empty()) {
        ScratchFolder scratch;
        if (scratch.Path().empty()) {
            std::fprintf(stderr, "zelk-cli check: cannot make a temporary folder for the description\n");
        } else {
            UnzipOutcome.entry_count = 0;
            ListArchiveMembers(ui, folder + archive, scratch.Path());
            found.archive_error = UnzipOutcome.result;
            // The listing's names are entries 1 to entry_count.
            std::vector<std::string> members;
            for (int32_t i = 1;
                 i <= UnzipOutcome.entry_count && static_cast<size_t>(i) < UnzipOutcome.entry_names.size(); ++i)
                members.push_back(UnzipOutcome.entry_names[static_cast<size_t>(i)]);
            std::optional<size_t> pick;
            for (size_t i = 0; i < members.size(); ++i) {
                if (FolderListing::Matches(members[i], kDescriptionName)) pick = i;
            }
            for (size_t i = 0; !pick && i < members.size(); ++i) {
                if (EndsWithIgnoringCase(members[i], ".nfo")) pick = i;
            }
            if (pick && StaysInside(members[*pick])) {
                // A huge member is read only as far as it is shown, in memory; others are extracted.
                std::optional<std::string> text = ReadLargeMemberStart(folder + archive, members[*pick]);
                if (!text) {
                    ExtractMember(ui, folder + archive, members, *pick, scratch.Path());
                    std::string error;
                    text = ReadDescription(scratch.Path() + members[*pick], error);
                    if (text) found.archive_error = UnzipOutcome.result;
                }
                if (text) {
                    found.source = members[*pick] + " in " + archive;
                    found.text = *text;
                    return found;
                }
            }
        }
    }
    std::vector<std::string> loose = FilesMatching(folder, kDescriptionName);
    if (loose.empty()) loose = FilesMatching(folder, "*.nfo");
    for (const std::string &name : loose) {
        std::string error;
        if (std::optional<std::string> text = ReadDescription(folder + name, error)) {
            found.source = name;
            found.text = *text;
            return found;
        }
        std::fprintf(stderr, "zelk-cli check: %s: %s\n", TerminalText(folder + name).c_str(),
                     TerminalText(error).c_str());
    }
    if (found.archive_error != 0) return found;
    return std::nullopt;
}

// A description, an SFV file and the names in a folder come from whoever made the set:
// what they print goes through TerminalText, so that none of them can move the cursor,
// retitle the terminal or rewrite a line above.
void PrintText(const std::string &crlf_text) {
    const std::string text = TerminalText(crlf_text);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Verifies every .sfv of the folder; returns false when some line does not check.
bool CheckSfvFiles(const std::string &folder) {
    bool all_ok = true;
    for (const std::string &sfv_name : FilesMatching(folder, "*.sfv")) {
        const std::string shown = TerminalText(sfv_name);
        std::printf("\nsfv: %s\n", shown.c_str());
        SfvFile sfv;
        std::string error;
        if (!ReadSfv(folder + sfv_name, sfv, error)) {
            std::printf("%s  cannot be read: %s\n", shown.c_str(), TerminalText(error).c_str());
            all_ok = false;
            continue;
        }
        for (const std::string &bad : sfv.bad_lines) {
            std::printf("%s: not a name and a CRC: %s\n", shown.c_str(), TerminalText(bad).c_str());
            all_ok = false;
        }
        std::vector<SfvResult> results = CheckSfv(folder, sfv.entries);
        int ok = 0, failed = 0, missing = 0;
        for (size_t i = 0; i < results.size(); ++i) {
            std::printf("%s\n", TerminalText(SfvResultLine(sfv.entries[i], results[i])).c_str());
            if (results[i].outcome == SfvResult::Outcome::kOk)
                ++ok;
            else if (results[i].outcome == SfvResult::Outcome::kMissing)
                ++missing;
            else
                ++failed;
        }
        std::printf("%s: %d ok, %d failed, %d missing\n", shown.c_str(), ok, failed, missing);
        if (failed || missing) all_ok = false;
    }
    return all_ok;
}

}  // namespace

bool IsCheckCommand(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--program-dir" || a == "--count" || a == "--mask") {
            ++i;
            continue;
        }
        if (a == "--") return i + 1 < argc && std::string(argv[i + 1]) == "check";
        if (a.size() > 1 && a[0] == '-') continue;
        return a == "check";
    }
    return false;
}

int RunCheckCommand(int argc, char **argv) {
    CheckOptions options;
    if (int status = ParseCheckArguments(argc, argv, options); status >= 0) return status;
    const std::string program = options.program_dir.empty() ? FindProgramFiles().settings_folder : options.program_dir;
    const std::string folder = AddBackslash(std::filesystem::absolute(options.folder).lexically_normal().string());
    TerminalUi ui(program, folder, isatty(STDIN_FILENO) && isatty(STDERR_FILENO));
    // Member names read as the window and the runs read them.
    Settings settings;
    ReadSettings(settings, program);
    UseArchiveNames(settings.names);

    const std::vector<std::string> archives = FilesMatching(folder, "*.zip");
    const std::string first = archives.empty() ? std::string() : archives.front();
    bool complete = true;
    try {
        if (archives.empty() && !options.mask) {
            std::printf("no zip archives in %s\n", TerminalText(folder).c_str());
            complete = false;
        } else {
            const std::optional<Description> description = FindDescription(ui, folder, first);
            if (description && description->archive_error != 0)
                std::printf("Error #%d in archive %s\n", description->archive_error, TerminalText(first).c_str());
            if (description && !description->source.empty()) {
                std::printf("description: %s\n", TerminalText(description->source).c_str());
                PrintText(description->text);
            } else {
                std::printf("no description found (no file_id.diz or .nfo file)\n");
            }

            const std::string mask = options.mask ? *options.mask : MaskFromArchiveName(first);
            std::printf("\nmask: %s\n",
                        TerminalText(mask + (options.mask ? " (given)" : " (from " + first + ")")).c_str());
            const std::optional<StatedCount> stated =
                description ? CountStatedIn(description->text) : std::optional<StatedCount>();
            int count = 0;
            std::string why;
            if (options.count) {
                count = *options.count;
                why = "given";
            } else if (stated) {
                count = stated->count;
                why = "as the description states: " + stated->form;
            } else {
                count = HighestNumberPresent(archives, mask);
                why = count > 0 ? "the highest number present" : "no archive matches the mask";
            }
            std::printf("count: %d (%s)\n", count, TerminalText(why).c_str());
            NumberedLookup lookup(folder);
            int present = 0;
            for (const CountedName &counted : CountSet(lookup, mask, count)) {
                std::printf("%s\n", TerminalText(ResultLine(counted)).c_str());
                if (counted.present) ++present;
            }
            std::printf("%d of %d present, %d missing\n", present, count, count - present);
            complete = count > 0 && present == count;
        }
    } catch (const TerminalProgramEnded &) {
        return 1;
    }
    bool sfv_ok = CheckSfvFiles(folder);
    std::fflush(stdout);
    return complete && sfv_ok ? 0 : 1;
}

}  // namespace zelk
