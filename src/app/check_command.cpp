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

#include "app/command_line.h"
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

std::vector<std::string> FilesMatching(const std::string &folder, const std::string &pattern) {
    std::vector<std::string> names;
    FolderListing listing;
    for (std::string name = listing.First(folder + pattern, FolderListing::Kinds::kFiles); !name.empty();
         name = listing.Next())
        names.push_back(name);
    return names;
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

// The description as the dialog finds it: file_id.diz among the first archive's members.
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
            // Where the dialog looks for the description, and by its rule.
            const std::optional<size_t> pick = FindDescriptionMember(members);
            if (pick && StaysInside(members[*pick])) {
                ExtractMember(ui, folder + archive, members, *pick, scratch.Path());
                std::string error;
                if (std::optional<std::string> text = ReadDescription(scratch.Path() + members[*pick], error)) {
                    found.source = members[*pick] + " in " + archive;
                    found.text = *text;
                    found.archive_error = UnzipOutcome.result;
                    return found;
                }
            }
        }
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

int RunCheckCommand(const CliArguments &arguments) {
    const std::string &given_folder = arguments.operands[0];
    if (std::string why = FolderProblem(given_folder, false); !why.empty())
        return BadFolder(CliCommand::kCheck, given_folder, why);
    struct {
        std::optional<int> count;
        std::optional<std::string> mask;
    } options;
    if (auto count = arguments.Value("--count")) options.count = ReadFileCount(*count).count;
    options.mask = arguments.Value("--mask");
    const std::string program = arguments.Value("--program-dir").value_or(FindProgramFiles().settings_folder);
    const std::string folder = AddBackslash(std::filesystem::absolute(given_folder).lexically_normal().string());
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
                std::printf("no description found (no file_id.diz in %s)\n", TerminalText(first).c_str());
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
