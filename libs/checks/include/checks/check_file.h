// check_file.h: the check files that come with a set — SFV, md5sum and sha*sum lists, BSD
// tags — found by name and read line by line in bounded memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace checks {

enum class Algorithm { kCrc32, kMd5, kSha1, kSha256, kSha512 };
inline constexpr int kAlgorithmCount = 5;

// "crc", "md5", "sha1", "sha256", "sha512": the word of the result lines.
const char *AlgorithmWord(Algorithm algorithm);
// The digest's length in bytes.
size_t DigestSize(Algorithm algorithm);

// The kinds of check file, one row each: how a file is recognised and how its lines read.
enum class CheckKind {
    kSfv,     // "name crc32hex", ';' comments
    kDigest,  // md5sum/sha*sum: "hex  name" or "hex *name", or BSD tags "SHA256 (name) = hex"
};
struct CheckFileKind {
    CheckKind kind;
    // The algorithm of GNU lines; BSD tags name their own.
    Algorithm algorithm;
};
// The kind of a check file by its name (".sfv", ".md5", ".sha1", ".sha256", ".sha512",
// "MD5SUMS", "SHA256SUMS", ..., case ignored), or nothing when the name is not one.
std::optional<CheckFileKind> KindOfCheckFile(std::string_view file_name);

struct CheckLine {
    std::string name;  // as the line gives it ('\' read as '/' in SFV files)
    Algorithm algorithm;
    std::string digest;  // the expected digest, raw bytes
    uint64_t line = 0;   // from 1
};

// A line longer than this is not a check line: no name or digest is that long, and reading
// it whole would let a check file of one huge line cost its whole size in memory.
inline constexpr size_t kMaxLineLength = 64 * 1024;

struct CheckFile {
    std::vector<CheckLine> lines;  // when read whole; empty when the lines went to a sink
    // Lines that are neither blank, a comment, nor a check line (over-long ones included);
    // counted, never kept, so a hostile file costs nothing for them.
    uint64_t bad_lines = 0;
    uint64_t first_bad_line = 0;  // its number, 0 when there is none
};

// Reads the check file at `path` as `kind`, giving each check line to `sink` as it is read,
// so that a file of any number of lines costs one line's memory; the bad lines are counted
// in `file`. False when it cannot be read (`error` says why); anything but a regular file
// is refused unread.
using LineSink = std::function<void(CheckLine &&line)>;
bool ReadCheckFile(const std::string &path, CheckFileKind kind, const LineSink &sink, CheckFile &file,
                   std::string &error);
// The same, the lines kept in `file.lines`.
bool ReadCheckFile(const std::string &path, CheckFileKind kind, CheckFile &file, std::string &error);
// The same from bytes in memory (tests).
CheckFile ParseCheckFile(std::string_view bytes, CheckFileKind kind);

// Hex digits to bytes; nothing when `hex` is not an even run of them.
std::optional<std::string> FromHex(std::string_view hex);
std::string ToHex(std::string_view bytes);

}  // namespace checks
