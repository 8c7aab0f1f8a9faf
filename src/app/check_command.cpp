// check_command.cpp: `zelk-cli check`: the description of a set, each of its numbered
// archives present or missing, its check files and PAR2 recovery sets verified in one pass,
// and, when asked, the set repaired from its recovery blocks.
#include "app/check_command.h"

#include <unistd.h>

#include <unordered_set>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_folder.h"
#include "app/terminal_ui.h"
#include "backends/zip/mod_unzip.h"
#include "checks/par2.h"
#include "checks/verify.h"
#include "set_check/description.h"
#include "set_check/set_count.h"
#include "settings/settings.h"
#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

constexpr const char *kCheckUsage =
    "usage: zelk-cli [--program-dir DIR] check FOLDER [--count N] [--mask MASK] [--repair [--replace]]\n"
    "                [--json]\n"
    "\n"
    "Checks the numbered set of zip archives in FOLDER (set01.zip ... set40.zip) as the\n"
    "window's \"count file(s)\" does: prints the set's description (file_id.diz, or an .nfo,\n"
    "from the first archive or the folder), then one line per numbered name, OK or Missing.\n"
    "Every check file of FOLDER is verified too (.sfv, .md5, .sha1, .sha256, .sha512, MD5SUMS,\n"
    "SHA256SUMS, ..., BSD tag lines), and every PAR2 recovery set (.par2): each file read once\n"
    "for all of them. Without --repair FOLDER is only read: the description is extracted into\n"
    "a temporary folder.\n"
    "\n"
    "options:\n"
    "  --count N    the set has N archives (default: the number the description states,\n"
    "               as in [01/12], 1/12, 12 disks or x of 12, else the highest one present)\n"
    "  --mask MASK  the archives' names, ## standing for the number (default: from the\n"
    "               first archive, set01.zip giving set##.zip); * and ? are wildcards\n"
    "  --repair     rebuild the damaged and missing files of the PAR2 sets that can be\n"
    "               repaired; a damaged file is kept as NAME.damaged\n"
    "  --replace    with --repair: replace the damaged files instead of keeping them\n"
    "  --json       print JSON Lines: one record per file and per check file, then the set\n"
    "  --program-dir DIR  where to look for the zip engine first\n"
    "  -h, --help   show this text\n"
    "\n"
    "exit status: 0 the set is complete and every check passes, 1 otherwise, 2 bad usage\n";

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
    bool repair = false;
    bool replace = false;
    bool json = false;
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
        } else if (a == "--repair") {
            options.repair = true;
        } else if (a == "--replace") {
            options.replace = true;
        } else if (a == "--json") {
            options.json = true;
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
    if (options.replace && !options.repair) return BadUsage("--replace goes with --repair");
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

// With --json, the texts give way to records.
bool g_json = false;

// A description, a check file and the names in a folder come from whoever made the set:
// what they print goes through TerminalText, so that none of them can move the cursor,
// retitle the terminal or rewrite a line above.
[[gnu::format(printf, 1, 2)]] void Say(const char *format, ...) {
    if (g_json) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

void PrintText(const std::string &crlf_text) {
    if (g_json) return;
    const std::string text = TerminalText(crlf_text);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// A JSON string: valid UTF-8 as it is, control characters escaped, and each byte that is not
// UTF-8 as the code point of the same value (\u0080 to \u00ff), so that no record is
// ill-formed whatever bytes a name holds.
std::string JsonText(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        for (size_t k = 1; length && k < length; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) length = 0;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

// One JSON Lines record, its kind first.
class JsonRecord {
public:
    explicit JsonRecord(const char *kind) { text_ = "{\"kind\":" + JsonText(kind); }
    JsonRecord &Text(const char *key, std::string_view value) {
        text_ += ",\"" + std::string(key) + "\":" + JsonText(value);
        return *this;
    }
    JsonRecord &Number(const char *key, uint64_t value) {
        text_ += ",\"" + std::string(key) + "\":" + std::to_string(value);
        return *this;
    }
    JsonRecord &Bool(const char *key, bool value) {
        text_ += ",\"" + std::string(key) + "\":" + (value ? "true" : "false");
        return *this;
    }
    std::string Done() const { return text_ + "}"; }

private:
    std::string text_;
};

void Emit(const JsonRecord &record) {
    if (g_json) std::printf("%s\n", record.Done().c_str());
}

// The version of the records `check --json` prints.
constexpr uint64_t kCheckReportVersion = 1;

// The verification's texts and records. Check files, PAR2 files and the names in them come
// from whoever made the set: their texts go through TerminalText, their records through
// JsonText.
std::string Plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char *OutcomeWord(checks::LineResult::Outcome outcome) {
    switch (outcome) {
        case checks::LineResult::Outcome::kOk:
            return "ok";
        case checks::LineResult::Outcome::kFailed:
            return "failed";
        case checks::LineResult::Outcome::kMissing:
            return "missing";
        case checks::LineResult::Outcome::kOutside:
            return "outside";
        case checks::LineResult::Outcome::kUnreadable:
            return "unreadable";
    }
    return "";
}

const char *StateWord(checks::par2::FileState state) {
    switch (state) {
        case checks::par2::FileState::kComplete:
            return "complete";
        case checks::par2::FileState::kDamaged:
            return "damaged";
        case checks::par2::FileState::kMissing:
            return "missing";
        case checks::par2::FileState::kElsewhere:
            return "elsewhere";
    }
    return "";
}

// What the check files and recovery sets came to, for the set's verdict.
struct Verification {
    bool any = false;                     // the folder has check files or PAR2 files
    bool passed = true;                   // every line checked and every set is complete
    std::unordered_set<std::string> bad;  // names that failed a check or are missing
    // Past kMaxNamesKept names the rest are counted, not kept: a check file of 10^6 lines
    // must not cost their names. (Repeats among them are then counted again.)
    static constexpr size_t kMaxNamesKept = 100000;
    uint64_t bad_not_kept = 0;
    void AddBad(const std::string &name) {
        if (bad.size() < kMaxNamesKept)
            bad.insert(name);
        else if (!bad.count(name))
            ++bad_not_kept;
    }
    uint64_t BadCount() const { return bad.size() + bad_not_kept; }
    std::unordered_set<std::string> held;  // names a recovery set holds
    bool par2 = false;                     // a recovery set was read
    bool repairable = true;                // every incomplete set can be repaired
    uint64_t blocks_needed = 0;            // recovery blocks missing to repair them all
    uint64_t blocks_used = 0, blocks_present = 0;
};

std::string ShownName(const std::string &folder, const std::string &path) {
    return path.rfind(folder, 0) == 0 ? path.substr(folder.size()) : path;
}

Verification Report(checks::FolderReport &report, bool json) {
    Verification v;
    v.any = !report.check_files.empty() || !report.par2_files.empty();
    for (size_t c = 0; c < report.check_files.size(); ++c) {
        checks::CheckFileReport &file = report.check_files[c];
        const char *word =
            file.kind.kind == checks::CheckKind::kSfv ? "sfv" : checks::AlgorithmWord(file.kind.algorithm);
        if (!json) Say("\n%s: %s\n", word, TerminalText(file.name).c_str());
        report.CheckLines(c, [&](const checks::CheckLine &line, const checks::LineResult &result) {
            if (result.outcome != checks::LineResult::Outcome::kOk) v.AddBad(line.name);
            if (json) {
                JsonRecord record("check_line");
                record.Text("check_file", file.name)
                    .Text("name", line.name)
                    .Text("algorithm", checks::AlgorithmWord(line.algorithm));
                record.Text("outcome", OutcomeWord(result.outcome));
                if (!result.error.empty()) record.Text("error", result.error);
                Emit(record);
            } else {
                Say("%s\n", TerminalText(checks::LineText(line, result)).c_str());
            }
        });
        if (!file.read) {
            v.passed = false;
            if (json)
                Emit(JsonRecord("check_file").Text("name", file.name).Text("error", file.error));
            else
                Say("%s  cannot be read: %s\n", TerminalText(file.name).c_str(), TerminalText(file.error).c_str());
            continue;
        }
        const std::string bad_lines = file.BadLinesMessage();
        if (json) {
            JsonRecord record("check_file");
            record.Text("name", file.name).Text("algorithm", word).Number("ok", file.ok).Number("failed", file.failed);
            record.Number("missing", file.missing).Number("bad_lines", file.file.bad_lines);
            Emit(record);
        } else {
            Say("%s: %lu ok, %lu failed, %lu missing\n", TerminalText(file.name).c_str(),
                static_cast<unsigned long>(file.ok), static_cast<unsigned long>(file.failed),
                static_cast<unsigned long>(file.missing));
            if (!bad_lines.empty()) Say("%s\n", TerminalText(bad_lines).c_str());
        }
        if (!file.Passed()) v.passed = false;
    }
    if (!report.par2_files.empty() && !json)
        Say("\npar2: %s\n", Plural(report.par2_files.size(), "file", "files").c_str());
    for (const checks::Par2FileReport &file : report.par2_files) {
        const std::string problem = file.error.empty() ? file.packets.Summary() : "cannot be read: " + file.error;
        if (json) {
            JsonRecord record("par2_file");
            record.Text("name", file.name)
                .Number("packets", file.packets.packets)
                .Number("refused", file.packets.refused);
            if (!problem.empty()) record.Text("problem", problem);
            Emit(record);
        } else if (!problem.empty()) {
            Say("%s: %s\n", TerminalText(file.name).c_str(), TerminalText(problem).c_str());
        }
    }
    for (const std::string &refused : report.refused_sets) {
        v.passed = false;
        if (json)
            Emit(JsonRecord("par2_set").Text("problem", refused));
        else
            Say("%s\n", TerminalText(refused).c_str());
    }
    if (!report.par2_files.empty() && report.sets.empty()) {
        v.passed = false;
        if (!json) Say("no recovery set could be read\n");
    }
    for (size_t s = 0; s < report.sets.size(); ++s) {
        const checks::par2::RecoverySet &set = report.sets[s];
        const checks::par2::SetVerdict &verdict = report.verdicts[s];
        v.par2 = true;
        uint64_t complete = 0, damaged = 0, missing = 0;
        for (size_t f = 0; f < verdict.files.size(); ++f) {
            const checks::par2::FileVerdict &file = verdict.files[f];
            const std::string &name = set.files.at(set.file_ids[f]).name;
            v.held.insert(name);
            std::string line = name + "  ";
            switch (file.state) {
                case checks::par2::FileState::kComplete:
                    ++complete;
                    line += "complete";
                    break;
                case checks::par2::FileState::kDamaged:
                    ++damaged;
                    line += "damaged (" + std::to_string(file.slices - file.good_slices) + " of " +
                            Plural(file.slices, "block", "blocks") + " bad)";
                    break;
                case checks::par2::FileState::kMissing:
                    ++missing;
                    line += "Missing";
                    if (file.good_slices)
                        line += " (" + std::to_string(file.good_slices) + " of its blocks found elsewhere)";
                    break;
                case checks::par2::FileState::kElsewhere:
                    ++missing;
                    line += "found as " + ShownName(report.folder, file.found_as);
                    break;
            }
            if (file.state != checks::par2::FileState::kComplete) v.AddBad(name);
            if (json) {
                JsonRecord record("par2_target");
                record.Text("set", checks::par2::ToHex(set.id)).Text("name", name).Text("state", StateWord(file.state));
                record.Number("blocks", file.slices).Number("good_blocks", file.good_slices);
                if (!file.found_as.empty()) record.Text("found_as", ShownName(report.folder, file.found_as));
                Emit(record);
            } else {
                Say("%s\n", TerminalText(line).c_str());
            }
        }
        const bool whole = verdict.Complete();
        if (!whole) {
            v.passed = false;
            v.repairable = v.repairable && verdict.Repairable();
            if (verdict.Repairable())
                v.blocks_used += verdict.Missing();
            else
                v.blocks_needed += verdict.Missing() - verdict.recovery_blocks;
        }
        v.blocks_present += verdict.recovery_blocks;
        if (json) {
            JsonRecord record("par2_set");
            record.Text("set", checks::par2::ToHex(set.id))
                .Number("files", verdict.files.size())
                .Number("complete", complete);
            record.Number("damaged", damaged).Number("missing", missing).Number("blocks", verdict.slices.size());
            record.Number("blocks_found", verdict.slices_found).Number("recovery_blocks", verdict.recovery_blocks);
            record.Bool("repairable", whole || verdict.Repairable());
            Emit(record);
        } else {
            Say("par2 set %s: %lu complete, %lu damaged, %lu missing; %s of %s found, %s\n",
                checks::par2::ToHex(set.id).substr(0, 8).c_str(), static_cast<unsigned long>(complete),
                static_cast<unsigned long>(damaged), static_cast<unsigned long>(missing),
                std::to_string(verdict.slices_found).c_str(), Plural(verdict.slices.size(), "block", "blocks").c_str(),
                Plural(verdict.recovery_blocks, "recovery block", "recovery blocks").c_str());
        }
    }
    return v;
}

// The set's one verdict, from the count and the checks.
std::string Verdict(const Verification &v, int count_missing) {
    if (v.passed && count_missing == 0) return v.any ? "set complete and verified" : "set complete";
    if (v.par2 && !v.repairable)
        return "not repairable: " + Plural(v.blocks_needed, "more block", "more blocks") + " needed";
    if (v.par2 && !v.passed) {
        uint64_t unheld = v.bad_not_kept;
        for (const std::string &name : v.bad) unheld += v.held.count(name) ? 0 : 1;
        std::string text = Plural(v.BadCount() - unheld, "volume", "volumes") + " damaged, repairable with " +
                           std::to_string(v.blocks_used) + " of " +
                           Plural(v.blocks_present, "recovery block", "recovery blocks");
        if (unheld)
            text += "; " + Plural(unheld, "file fails its check and no recovery set holds it",
                                  "files fail their checks and no recovery set holds them");
        return text;
    }
    std::string text = "set not complete:";
    if (count_missing > 0) text += " " + std::to_string(count_missing) + " of its numbered archives missing";
    if (v.BadCount())
        text += std::string(count_missing > 0 ? "," : "") + " " +
                Plural(v.BadCount(), "file fails its check", "files fail their checks");
    return text;
}

// Repairs every incomplete set that can be; true when all of them were.
bool RepairSets(const checks::FolderReport &report, bool replace, bool json) {
    bool all = true;
    for (size_t s = 0; s < report.sets.size(); ++s) {
        const checks::par2::SetVerdict &verdict = report.verdicts[s];
        if (verdict.Complete() || !verdict.Repairable()) continue;
        const checks::par2::RepairResult result =
            checks::par2::Repair(report.sets[s], verdict, report.folder, {replace, 0, {}});
        if (!result.error.empty()) {
            all = false;
            if (json)
                Emit(JsonRecord("repair")
                         .Text("set", checks::par2::ToHex(report.sets[s].id))
                         .Text("error", result.error));
            else
                Say("repair: %s\n", TerminalText(result.error).c_str());
        }
        for (const checks::par2::RepairedFile &file : result.files) {
            if (!file.repaired) all = false;
            if (json) {
                JsonRecord record("repaired");
                record.Text("name", file.name).Bool("repaired", file.repaired);
                if (!file.kept_as.empty()) record.Text("kept_as", file.kept_as);
                if (!file.error.empty()) record.Text("error", file.error);
                Emit(record);
            } else if (file.repaired) {
                Say("%s  repaired%s\n", TerminalText(file.name).c_str(),
                    file.kept_as.empty() ? ""
                                         : TerminalText(" (the damaged file kept as " + file.kept_as + ")").c_str());
            } else {
                Say("%s  not repaired: %s\n", TerminalText(file.name).c_str(), TerminalText(file.error).c_str());
            }
        }
    }
    return all;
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
    g_json = options.json;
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
    std::string mask;
    int count = 0;
    Emit(JsonRecord("check").Number("version", kCheckReportVersion).Text("folder", folder));
    try {
        if (archives.empty() && !options.mask) {
            Say("no zip archives in %s\n", TerminalText(folder).c_str());
            complete = false;
        } else {
            const std::optional<Description> description = FindDescription(ui, folder, first);
            if (description && description->archive_error != 0)
                Say("Error #%d in archive %s\n", description->archive_error, TerminalText(first).c_str());
            if (description && description->archive_error != 0)
                Emit(JsonRecord("archive_error")
                         .Text("name", first)
                         .Number("error", uint64_t(description->archive_error)));
            if (description && !description->source.empty()) {
                Emit(JsonRecord("description").Text("source", description->source).Text("text", description->text));
                Say("description: %s\n", TerminalText(description->source).c_str());
                PrintText(description->text);
            } else {
                Say("no description found (no file_id.diz or .nfo file)\n");
            }

            mask = options.mask ? *options.mask : MaskFromArchiveName(first);
            Say("\nmask: %s\n", TerminalText(mask + (options.mask ? " (given)" : " (from " + first + ")")).c_str());
            const std::optional<StatedCount> stated =
                description ? CountStatedIn(description->text) : std::optional<StatedCount>();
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
            Say("count: %d (%s)\n", count, TerminalText(why).c_str());
            NumberedLookup lookup(folder);
            int present = 0;
            for (const CountedName &counted : CountSet(lookup, mask, count)) {
                Say("%s\n", TerminalText(ResultLine(counted)).c_str());
                Emit(JsonRecord("numbered").Text("name", counted.name).Bool("present", counted.present));
                if (counted.present) ++present;
            }
            Say("%d of %d present, %d missing\n", present, count, count - present);
            Emit(JsonRecord("count")
                     .Text("mask", mask)
                     .Number("count", uint64_t(count))
                     .Number("present", uint64_t(present)));
            complete = count > 0 && present == count;
        }
    } catch (const TerminalProgramEnded &) {
        return 1;
    }
    // The numbered names missing now; after a repair, the count is looked at again.
    auto missing_now = [&] {
        if (count <= 0) return complete ? 0 : 1;
        NumberedLookup lookup(folder);
        int missing = 0;
        for (const CountedName &counted : CountSet(lookup, mask, count)) missing += counted.present ? 0 : 1;
        return missing;
    };
    int count_missing = missing_now();
    checks::FolderReport report = checks::VerifyFolder(folder);
    if (!report.error.empty()) return BadFolder(folder, report.error);
    Verification verification = Report(report, options.json);
    if (!verification.any) {
        // Without check files the count is the verdict, as the window's count is.
        Emit(JsonRecord("set").Text("verdict", Verdict(verification, count_missing)).Bool("complete", complete));
        std::fflush(stdout);
        return complete ? 0 : 1;
    }
    if (options.repair && verification.par2 && !verification.passed && verification.repairable) {
        Say("\nrepair:\n");
        RepairSets(report, options.replace, options.json);
        Say("\nafter repair:");
        report = checks::VerifyFolder(folder);
        verification = Report(report, options.json);
        count_missing = missing_now();
    }
    const std::string verdict = Verdict(verification, count_missing);
    const bool passed = verification.passed && count_missing == 0;
    Say("\nverdict: %s\n", TerminalText(verdict).c_str());
    Emit(JsonRecord("set").Text("verdict", verdict).Bool("complete", passed));
    std::fflush(stdout);
    return passed ? 0 : 1;
}

}  // namespace zelk
