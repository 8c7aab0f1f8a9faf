// verify.h: one pass over a set's folder: every check file and every PAR2 recovery set
// verified, each file of the folder read once for all of them, on all usable cores.
#pragma once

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
    std::string error;  // why the check file could not be read
    CheckFile file;
    std::vector<LineResult> results;  // one per line of `file.lines`
    uint64_t ok = 0, failed = 0, missing = 0;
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

struct FolderReport {
    std::string folder;
    std::string error;  // the folder could not be listed
    std::vector<CheckFileReport> check_files;
    std::vector<Par2FileReport> par2_files;
    std::vector<std::string> refused_sets;  // one line per recovery set left out
    std::vector<par2::RecoverySet> sets;
    std::vector<par2::SetVerdict> verdicts;  // one per set
    uint64_t bytes_read = 0;
    std::unique_ptr<par2::PacketStore> store;  // holds the PAR2 files the sets read from
};

struct VerifyOptions {
    unsigned threads = 0;  // 0: one per CPU the process may use
    ReadProgress progress;
};

// Finds the check files (by name, see KindOfCheckFile) and PAR2 files (".par2") of
// `folder` (ending with '/'), reads them bounded, then reads every file they name once
// for all the digests wanted of it.
FolderReport VerifyFolder(const std::string &folder, const VerifyOptions &options = {});

}  // namespace checks
