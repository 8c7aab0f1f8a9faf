// sfv.h: a set's SFV file — the CRC-32 of each of its files — read and checked, the files
// read in parallel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

struct SfvEntry {
    std::string name;  // as the SFV file gives it, '\' read as '/'
    uint32_t crc = 0;
    int line = 0;  // from 1
};

struct SfvFile {
    std::vector<SfvEntry> entries;
    // Lines that are neither a comment, blank, nor a name followed by eight hex digits.
    std::vector<std::string> bad_lines;
};

// Reads `path`: one "name crc32hex" per line, ';' opens a comment line; CR LF or LF ends a
// line. False when the file cannot be read (`error` says why).
bool ReadSfv(const std::string &path, SfvFile &sfv, std::string &error);

struct SfvResult {
    enum class Outcome { kOk, kCrcError, kMissing, kOutside, kUnreadable } outcome = Outcome::kMissing;
    uint32_t crc_found = 0;
    std::string error;  // why the file could not be read
};

// Checks every entry against the file of that name in `folder` (ending with '/'); a name
// not found as it stands is looked up without regard to case, as SFV files are often made
// where case does not matter. A name that leaves the folder (absolute, or with "..") is
// not read. Files are read by up to `threads` threads (0: one per CPU the process may
// use, at most 16); results are in the entries' order.
std::vector<SfvResult> CheckSfv(const std::string &folder, const std::vector<SfvEntry> &entries, unsigned threads = 0);

// "name  crc ok", "name  crc error", "name  Missing", ...
std::string SfvResultLine(const SfvEntry &entry, const SfvResult &result);

// The CRC-32 (as in zip and SFV) of a file's bytes; false when it cannot be read.
bool FileCrc32(const std::string &path, uint32_t &crc, std::string &error);

}  // namespace zelk
