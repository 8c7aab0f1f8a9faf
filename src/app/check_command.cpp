// check_command.cpp: `zelk-cli check`: the description of a set, each of its numbered
// archives present or missing, its check files and PAR2 recovery sets verified in one pass,
// and, when asked, the set repaired from its recovery blocks.
#include "app/check_command.h"

#include <unistd.h>

#include <unordered_set>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program_folder.h"
#include "app/terminal_ui.h"
#include "backends/zip/mod_unzip.h"
#include "checks/par2.h"
#include "checks/verify.h"
#include "main_window/run_report.h"
#include "set_check/description.h"
#include "set_check/set_count.h"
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

void Emit(const ReportFields &record) {
    if (g_json) std::fputs(record.Line().c_str(), stdout);
}

// One line on a terminal's standard error while the files are read or the set is
// repaired, redrawn at most ten times a second from whichever thread has news.
class ProgressLine {
public:
    explicit ProgressLine(bool shown) : shown_(shown && isatty(STDERR_FILENO)) {}
    ~ProgressLine() { Clear(); }
    void Show(const std::string &text) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (visible_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
        visible_ = true;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!visible_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        visible_ = false;
    }

private:
    const bool shown_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_;
    bool visible_ = false;
};

checks::FolderReport VerifyShowingProgress(const std::string &folder, ProgressLine &progress) {
    checks::VerifyOptions options;
    options.progress = [&](uint64_t bytes) {
        progress.Show("verifying: " + std::to_string(bytes / 1000000) + " MB read");
    };
    checks::FolderReport report = checks::VerifyFolder(folder, options);
    progress.Clear();
    return report;
}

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
                ReportFields record("check_line");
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
                Emit(ReportFields("check_file").Text("name", file.name).Text("error", file.error));
            else
                Say("%s  cannot be read: %s\n", TerminalText(file.name).c_str(), TerminalText(file.error).c_str());
            continue;
        }
        const std::string bad_lines = file.BadLinesMessage();
        if (json) {
            ReportFields record("check_file");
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
            ReportFields record("par2_file");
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
            Emit(ReportFields("par2_set").Text("problem", refused));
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
                ReportFields record("par2_target");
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
            ReportFields record("par2_set");
            record.Text("set", checks::par2::ToHex(set.id))
                .Number("files", verdict.files.size())
                .Number("complete", complete);
            record.Number("damaged", damaged).Number("missing", missing).Number("blocks", verdict.slices.size());
            record.Number("blocks_found", verdict.slices_found).Number("recovery_blocks", verdict.recovery_blocks);
            record.Flag("repairable", whole || verdict.Repairable());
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
    if (v.passed && count_missing == 0) return "set complete and verified";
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
bool RepairSets(const checks::FolderReport &report, bool replace, bool json, ProgressLine &progress) {
    bool all = true;
    for (size_t s = 0; s < report.sets.size(); ++s) {
        const checks::par2::SetVerdict &verdict = report.verdicts[s];
        if (verdict.Complete() || !verdict.Repairable()) continue;
        const checks::par2::RepairResult result =
            checks::par2::Repair(report.sets[s], verdict, report.folder,
                                 {replace, 0, [&](uint64_t done, uint64_t total) {
                                      progress.Show("repairing: " + std::to_string(done * 100 / total) + "%");
                                  }});
        progress.Clear();
        if (!result.error.empty()) {
            all = false;
            if (json)
                Emit(ReportFields("repair")
                         .Text("set", checks::par2::ToHex(report.sets[s].id))
                         .Text("error", result.error));
            else
                Say("repair: %s\n", TerminalText(result.error).c_str());
        }
        for (const checks::par2::RepairedFile &file : result.files) {
            if (!file.repaired) all = false;
            if (json) {
                ReportFields record("repaired");
                record.Text("name", file.name).Flag("repaired", file.repaired);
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

int RunCheckCommand(const CliArguments &arguments) {
    const std::string &given_folder = arguments.operands[0];
    if (std::string why = FolderProblem(given_folder, false); !why.empty())
        return BadFolder(CliCommand::kCheck, given_folder, why);
    struct {
        std::optional<int> count;
        std::optional<std::string> mask;
        bool repair, replace, json;
    } options{std::nullopt, arguments.Value("--mask"), arguments.Has("--repair"), arguments.Has("--replace"),
              arguments.Has("--json")};
    if (auto count = arguments.Value("--count")) options.count = ReadFileCount(*count).count;
    if (options.replace && !options.repair) {
        std::fprintf(stderr, "zelk-cli check: --replace goes with --repair (usage: zelk-cli check --help)\n");
        return 2;
    }
    g_json = options.json;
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
    std::string mask;
    int count = 0;
    Emit(ReportFields("check").Text("folder", folder));
    try {
        if (archives.empty() && !options.mask) {
            Say("no zip archives in %s\n", TerminalText(folder).c_str());
            complete = false;
        } else {
            const std::optional<Description> description = FindDescription(ui, folder, first);
            if (description && description->archive_error != 0)
                Say("Error #%d in archive %s\n", description->archive_error, TerminalText(first).c_str());
            if (description && description->archive_error != 0)
                Emit(ReportFields("archive_error")
                         .Text("name", first)
                         .Number("error", uint64_t(description->archive_error)));
            if (description && !description->source.empty()) {
                Emit(ReportFields("description").Text("source", description->source).Text("text", description->text));
                Say("description: %s\n", TerminalText(description->source).c_str());
                PrintText(description->text);
            } else {
                Say("no description found (no file_id.diz in %s)\n", TerminalText(first).c_str());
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
                Emit(ReportFields("numbered").Text("name", counted.name).Flag("present", counted.present));
                if (counted.present) ++present;
            }
            Say("%d of %d present, %d missing\n", present, count, count - present);
            Emit(ReportFields("count")
                     .Text("mask", mask)
                     .Number("count", uint64_t(count))
                     .Number("present", uint64_t(present)));
            complete = count > 0 && present == count;
        }
    } catch (const TerminalProgramEnded &) {
        return 1;
    }
    // The numbered names missing now; after a repair, the count is looked at again. A
    // folder without numbered zips (a RAR volume set with its PAR2 files) has nothing to
    // count: its check files say whether it is whole.
    auto missing_now = [&] {
        if (count <= 0) return 0;
        NumberedLookup lookup(folder);
        int missing = 0;
        for (const CountedName &counted : CountSet(lookup, mask, count)) missing += counted.present ? 0 : 1;
        return missing;
    };
    int count_missing = missing_now();
    ProgressLine progress(!options.json);
    checks::FolderReport report = VerifyShowingProgress(folder, progress);
    if (!report.error.empty()) return BadFolder(CliCommand::kCheck, folder, report.error);
    Verification verification = Report(report, options.json);
    if (!verification.any) {
        // Without check files the count is the verdict, as the window's count is.
        Emit(ReportFields("set")
                 .Text("verdict", complete ? "set complete" : "set not complete")
                 .Flag("complete", complete));
        std::fflush(stdout);
        return complete ? 0 : 1;
    }
    if (options.repair && verification.par2 && !verification.passed && verification.repairable) {
        Say("\nrepair:\n");
        RepairSets(report, options.replace, options.json, progress);
        Say("\nafter repair:");
        report = VerifyShowingProgress(folder, progress);
        verification = Report(report, options.json);
        count_missing = missing_now();
    }
    const std::string verdict = Verdict(verification, count_missing);
    const bool passed = verification.passed && count_missing == 0;
    Say("\nverdict: %s\n", TerminalText(verdict).c_str());
    Emit(ReportFields("set").Text("verdict", verdict).Flag("complete", passed));
    std::fflush(stdout);
    return passed ? 0 : 1;
}

}  // namespace zelk
