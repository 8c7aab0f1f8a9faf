// verify.cpp: the one pass: check files and PAR2 sets read, one digest job per file named,
// the verdicts drawn from the digests.
#include "checks/verify.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "checks/folder_index.h"
#include "file_io.h"

namespace checks {
namespace {

bool IsPar2Name(const std::string &name) {
    if (name.size() <= 5) return false;
    std::string tail = name.substr(name.size() - 5);
    for (char &c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".par2";
}

}  // namespace

std::string CheckFileReport::BadLinesMessage() const {
    if (file.bad_lines == 0) return {};
    const bool one = file.bad_lines == 1;
    return name + ": " + std::to_string(file.bad_lines) + (one ? " line is" : " lines are") + " not a check line" +
           (one ? "" : "s") + " (" + (one ? "line " : "the first is line ") + std::to_string(file.first_bad_line) + ")";
}

std::string LineText(const CheckLine &line, const LineResult &result) {
    const bool sfv = line.algorithm == Algorithm::kCrc32;
    switch (result.outcome) {
        case LineResult::Outcome::kOk:
            return line.name + "  " + AlgorithmWord(line.algorithm) + " ok";
        case LineResult::Outcome::kFailed:
            return line.name + "  " + AlgorithmWord(line.algorithm) + (sfv ? " error" : " failed");
        case LineResult::Outcome::kMissing:
            return line.name + "  Missing";
        case LineResult::Outcome::kOutside:
            return line.name + "  not checked: outside the folder";
        case LineResult::Outcome::kUnreadable:
            return line.name + "  cannot be read: " + result.error;
    }
    return line.name;
}

FolderReport::FolderReport() = default;
FolderReport::~FolderReport() = default;
FolderReport::FolderReport(FolderReport &&) noexcept = default;
FolderReport &FolderReport::operator=(FolderReport &&) noexcept = default;

bool FolderReport::CheckLines(size_t c, const LineResultSink &each) {
    CheckFileReport &file = check_files.at(c);
    file.ok = file.failed = file.missing = 0;
    if (!file.read || !index) return false;
    CheckFile again;
    std::string error;
    const bool read = ReadCheckFile(
        index->root() + file.name, file.kind,
        [&](CheckLine &&line) {
            const FolderIndex::Lookup lookup = index->Find(line.name);
            LineResult result;
            if (lookup.found == FolderIndex::Found::kOutside) {
                result.outcome = LineResult::Outcome::kOutside;
            } else if (lookup.found == FolderIndex::Found::kMissing) {
                result.outcome = LineResult::Outcome::kMissing;
            } else if (auto it = job_of.find(lookup.path); it == job_of.end()) {
                result.outcome = LineResult::Outcome::kUnreadable;
                result.error = "the check file changed during the check";
            } else if (const FileDigests &d = digests[it->second]; !d.read) {
                result.outcome = LineResult::Outcome::kUnreadable;
                result.error = d.error;
            } else if (d.digests[static_cast<size_t>(line.algorithm)].empty()) {
                result.outcome = LineResult::Outcome::kUnreadable;
                result.error = "the check file changed during the check";
            } else {
                result.found = d.digests[static_cast<size_t>(line.algorithm)];
                result.outcome = result.found == line.digest ? LineResult::Outcome::kOk : LineResult::Outcome::kFailed;
            }
            if (result.outcome == LineResult::Outcome::kOk)
                ++file.ok;
            else if (result.outcome == LineResult::Outcome::kMissing)
                ++file.missing;
            else
                ++file.failed;
            each(line, result);
        },
        again, error);
    if (!read) {
        file.read = false;
        file.error = error;
    }
    return read;
}

void FolderReport::CountAllLines() {
    for (size_t c = 0; c < check_files.size(); ++c) CheckLines(c, [](const CheckLine &, const LineResult &) {});
}

FolderReport VerifyFolder(const std::string &folder, const VerifyOptions &options) {
    FolderReport report;
    report.folder = folder;
    report.index = std::make_unique<FolderIndex>(folder);
    FolderIndex &index = *report.index;
    if (!index.ok()) {
        report.error = index.error();
        return report;
    }
    const std::vector<std::string> names = index.Files();
    std::set<std::string> named;  // paths that a check file or a set names, or that are one

    // One job per file, whatever names it.
    std::vector<DigestJob> jobs;
    auto job = [&](const std::string &path) -> FileNeeds & {
        auto [it, added] = report.job_of.try_emplace(path, jobs.size());
        if (added) jobs.push_back({path, {}});
        return jobs[it->second].needs;
    };
    for (const std::string &name : names) {
        if (std::optional<CheckFileKind> kind = KindOfCheckFile(name)) {
            CheckFileReport file;
            file.name = name;
            file.kind = *kind;
            // The first reading only gathers what is wanted of which file.
            file.read = ReadCheckFile(
                index.root() + name, *kind,
                [&](CheckLine &&line) {
                    const FolderIndex::Lookup lookup = index.Find(line.name);
                    if (lookup.found != FolderIndex::Found::kFile) return;
                    job(lookup.path).algorithms[static_cast<size_t>(line.algorithm)] = true;
                    named.insert(lookup.path);
                },
                file.file, file.error);
            report.check_files.push_back(std::move(file));
            named.insert(index.root() + name);
        } else if (IsPar2Name(name)) {
            named.insert(index.root() + name);
        }
    }
    // Without libcrypto no MD5 or SHA line and no PAR2 set can be checked: said once, for the
    // folder, instead of every file failing.
    const bool needs_libcrypto =
        std::any_of(names.begin(), names.end(), [](const std::string &name) { return IsPar2Name(name); }) ||
        std::any_of(jobs.begin(), jobs.end(), [](const DigestJob &j) { return NeedsLibcrypto(j.needs); });
    if (needs_libcrypto && !Crypto()) {
        report.error = kLibcryptoCannotBeLoaded;
        return report;
    }
    // Recovery slices are checked only for a set that needs them (below).
    report.store = std::make_unique<par2::PacketStore>(false);
    std::map<const par2::ByteSource *, size_t> par2_file_of;
    for (const std::string &name : names) {
        if (!IsPar2Name(name)) continue;
        Par2FileReport file;
        file.name = name;
        if (std::unique_ptr<par2::ByteSource> source = par2::OpenFileSource(index.root() + name, file.error)) {
            par2_file_of[source.get()] = report.par2_files.size();
            file.packets = report.store->Read(std::move(source));
        }
        report.par2_files.push_back(std::move(file));
    }
    par2::PacketStore::Checked checked = report.store->Finish();
    report.sets = std::move(checked.sets);
    report.refused_sets = std::move(checked.refused);

    std::map<std::string, std::string> path_of_name;  // a set's file names, looked up once
    for (const par2::RecoverySet &set : report.sets) {
        for (const par2::Md5 &id : set.file_ids) {
            const std::string &name = set.files.at(id).name;
            FolderIndex::Lookup lookup = index.Find(name);
            if (lookup.found != FolderIndex::Found::kFile) continue;
            path_of_name[name] = lookup.path;
            par2::AddNeeds(set, job(lookup.path));
            named.insert(lookup.path);
        }
    }

    std::atomic<uint64_t> bytes{0};
    report.digests = DigestFiles(jobs, options.threads, [&](uint64_t done) {
        const uint64_t total = bytes += done;
        if (options.progress) options.progress(total);
    });

    // The folder's files that nothing names: where a renamed volume would be.
    std::vector<std::string> others;
    for (const std::string &name : names) {
        if (!named.count(index.root() + name)) others.push_back(index.root() + name);
    }
    for (const par2::RecoverySet &set : report.sets) {
        report.verdicts.push_back(par2::Verify(
            set,
            [&](const std::string &name) {
                auto it = path_of_name.find(name);
                return it == path_of_name.end() ? std::string() : it->second;
            },
            [&](const std::string &path) -> const FileDigests * {
                auto it = report.job_of.find(path);
                return it == report.job_of.end() ? nullptr : &report.digests[it->second];
            },
            others, options.threads));
    }
    // A set that is not whole counts only the recovery blocks that are intact, checked on
    // every core; a damaged one is refused in its file's report.
    for (size_t s = 0; s < report.sets.size(); ++s) {
        if (report.verdicts[s].Complete()) continue;
        std::vector<std::pair<const uint32_t, par2::RecoveryBlock> *> blocks;
        for (auto &entry : report.sets[s].recovery) blocks.push_back(&entry);
        std::vector<char> intact(blocks.size(), 0);
        ParallelFor(blocks.size(), options.threads,
                    [&](size_t i) { intact[i] = par2::RecoveryBlockIntact(blocks[i]->second); });
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (intact[i]) {
                blocks[i]->second.checked = true;
                continue;
            }
            par2::PacketReport &packets = report.par2_files[par2_file_of.at(blocks[i]->second.source)].packets;
            --packets.packets;
            ++packets.refused;
            ++packets.reasons["with a wrong checksum"];
            report.sets[s].recovery.erase(blocks[i]->first);
        }
        report.verdicts[s].recovery_blocks = report.sets[s].recovery.size();
    }
    report.bytes_read = bytes;
    return report;
}

}  // namespace checks
