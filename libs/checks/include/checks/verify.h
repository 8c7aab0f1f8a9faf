// verify.h: one pass over a set's folder: every check file and every PAR2 recovery set
// verified, each file of the folder read once for all of them, on all usable cores.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checks/check_file.h"
#include "checks/digests.h"
#include "checks/par2.h"

namespace checks {

struct LineResult {
    enum class Outcome { kOk, kFailed, kMissing, kOutside, kUnreadable } outcome = Outcome::kMissing;
    std::string found;  // the digest the file has, raw bytes, when it was read
    std::string error;  // why it could not be read
};

struct CheckFileReport {
    std::string name;  // in the folder
    CheckFileKind kind{};
    bool read = false;
    std::string error;                         // why the check file could not be read
    CheckFile file;                            // its counts: the lines themselves are not kept (see CheckLines)
    uint64_t ok = 0, failed = 0, missing = 0;  // filled by CheckLines
    // "set.md5: 3 lines are not check lines (the first is line 7)"; empty when all are.
    std::string BadLinesMessage() const;
    bool Passed() const { return read && failed == 0 && missing == 0; }
};

// "name  md5 ok", "name  md5 failed", "name  Missing"; an SFV line as before: "name  crc
// ok", "name  crc error".
std::string LineText(const CheckLine &line, const LineResult &result);

struct Par2FileReport {
    std::string name;
    std::string error;  // the file could not be read
    par2::PacketReport packets;
};

class FolderIndex;

struct FolderReport {
    FolderReport();
    ~FolderReport();
    FolderReport(FolderReport &&) noexcept;
    FolderReport &operator=(FolderReport &&) noexcept;

    // Reads check file `c` again and gives each of its lines with its result, in order,
    // counting them into its ok, failed and missing. Lines are never all held: a check
    // file of 10^6 lines costs what its files do. False when the file cannot be read now.
    using LineResultSink = std::function<void(const CheckLine &line, const LineResult &result)>;
    bool CheckLines(size_t c, const LineResultSink &each);
    // CheckLines of every check file, the results dropped: for a caller that wants the counts.
    void CountAllLines();

    std::string folder;
    std::string error;  // the folder could not be listed
    std::vector<CheckFileReport> check_files;
    std::vector<Par2FileReport> par2_files;
    std::vector<std::string> refused_sets;  // one line per recovery set left out
    std::vector<par2::RecoverySet> sets;
    std::vector<par2::SetVerdict> verdicts;  // one per set
    uint64_t bytes_read = 0;
    std::unique_ptr<par2::PacketStore> store;  // holds the PAR2 files the sets read from
    // What CheckLines looks results up in.
    std::unique_ptr<FolderIndex> index;
    std::map<std::string, size_t> job_of;  // a file's path to its digests
    std::vector<FileDigests> digests;
};

struct VerifyOptions {
    unsigned threads = 0;  // 0: one per CPU the process may use
    ReadProgress progress;
};

// Finds the check files (by name, see KindOfCheckFile) and PAR2 files (".par2") of
// `folder` (ending with '/'), reads them bounded, then reads every file they name once
// for all the digests wanted of it and verifies the PAR2 sets. The check files' lines are
// looked at again by CheckLines.
FolderReport VerifyFolder(const std::string &folder, const VerifyOptions &options = {});

}  // namespace checks
