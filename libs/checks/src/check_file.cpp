// check_file.cpp: the check-file kinds and their line readers.
#include "checks/check_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace checks {
namespace {

struct AlgorithmRow {
    Algorithm algorithm;
    const char *word;       // in result lines
    const char *bsd_tag;    // in BSD lines, as md5sum --tag and rhash --bsd write it
    const char *extension;  // of a GNU list
    const char *sums_name;  // a GNU list named like Debian's
    size_t size;
};
constexpr AlgorithmRow kAlgorithms[kAlgorithmCount] = {
    {Algorithm::kCrc32, "crc", "CRC32", nullptr, nullptr, 4},
    {Algorithm::kMd5, "md5", "MD5", ".md5", "MD5SUMS", 16},
    {Algorithm::kSha1, "sha1", "SHA1", ".sha1", "SHA1SUMS", 20},
    {Algorithm::kSha256, "sha256", "SHA256", ".sha256", "SHA256SUMS", 32},
    {Algorithm::kSha512, "sha512", "SHA512", ".sha512", "SHA512SUMS", 64},
};

const AlgorithmRow &RowOf(Algorithm algorithm) { return kAlgorithms[static_cast<int>(algorithm)]; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending) {
    return name.size() > ending.size() && EqualsIgnoringCase(name.substr(name.size() - ending.size()), ending);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "name CRC32HEX": the name is everything before the last run of blanks.
std::optional<CheckLine> ReadSfvLine(std::string_view text) {
    const size_t blank = text.find_last_of(" \t");
    if (blank == std::string_view::npos) return std::nullopt;
    std::optional<std::string> crc = FromHex(text.substr(blank + 1));
    if (!crc || crc->size() != 4) return std::nullopt;
    CheckLine line{std::string(Trim(text.substr(0, blank))), Algorithm::kCrc32, std::move(*crc), 0};
    if (line.name.empty()) return std::nullopt;
    std::replace(line.name.begin(), line.name.end(), '\\', '/');
    return line;
}

// md5sum's escaping of names holding a newline or a backslash: the line then starts with
// '\' and the name has "\\" and "\n" in their place.
std::optional<std::string> Unescape(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (++i == name.size()) return std::nullopt;
        if (name[i] == '\\')
            out += '\\';
        else if (name[i] == 'n')
            out += '\n';
        else
            return std::nullopt;
    }
    return out;
}

// "SHA256 (name) = hex", the tag as md5sum --tag or rhash --bsd writes it ("MD5   (name)"
// with blanks after the tag, "SHA-256" with a dash).
std::optional<CheckLine> ReadBsdLine(std::string_view text) {
    const size_t open = text.find(" (");
    const size_t close = text.rfind(") = ");
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 2) return std::nullopt;
    std::string tag(Trim(text.substr(0, open)));
    tag.erase(std::remove(tag.begin(), tag.end(), '-'), tag.end());
    for (const AlgorithmRow &row : kAlgorithms) {
        if (!EqualsIgnoringCase(tag, row.bsd_tag)) continue;
        std::optional<std::string> digest = FromHex(Trim(text.substr(close + 4)));
        if (!digest || digest->size() != row.size) return std::nullopt;
        return CheckLine{std::string(text.substr(open + 2, close - open - 2)), row.algorithm, std::move(*digest), 0};
    }
    return std::nullopt;
}

// "hex  name" (text) or "hex *name" (binary); the two read the same on Linux.
std::optional<CheckLine> ReadGnuLine(std::string_view text, Algorithm algorithm) {
    const bool escaped = !text.empty() && text.front() == '\\';
    if (escaped) text.remove_prefix(1);
    const size_t hex_size = 2 * RowOf(algorithm).size;
    if (text.size() < hex_size + 2 || text[hex_size] != ' ' || (text[hex_size + 1] != ' ' && text[hex_size + 1] != '*'))
        return std::nullopt;
    std::optional<std::string> digest = FromHex(text.substr(0, hex_size));
    if (!digest) return std::nullopt;
    std::string_view raw = text.substr(hex_size + 2);
    std::optional<std::string> name = escaped ? Unescape(raw) : std::optional<std::string>(raw);
    if (!name || name->empty()) return std::nullopt;
    return CheckLine{std::move(*name), algorithm, std::move(*digest), 0};
}

// One line, its end (LF, CR LF) removed; nothing for a blank or comment line.
enum class LineRead { kSkip, kCheck, kBad };
LineRead ReadLine(std::string_view text, CheckFileKind kind, CheckLine &out) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // A NUL cannot be in a file name: whatever holds one is not a check line.
    const bool nul = text.find('\0') != std::string_view::npos;
    std::string_view trimmed = Trim(text);
    if (trimmed.empty()) return nul ? LineRead::kBad : LineRead::kSkip;
    if (kind.kind == CheckKind::kSfv && trimmed.front() == ';') return LineRead::kSkip;
    if (kind.kind == CheckKind::kDigest && trimmed.front() == '#') return LineRead::kSkip;
    if (nul) return LineRead::kBad;
    std::optional<CheckLine> line;
    if (kind.kind == CheckKind::kSfv) {
        line = ReadSfvLine(trimmed);
    } else {
        line = ReadGnuLine(text, kind.algorithm);
        if (!line) line = ReadBsdLine(trimmed);
    }
    if (!line) return LineRead::kBad;
    out = std::move(*line);
    return LineRead::kCheck;
}

// Feeds a check file's lines, in pieces as they are read, to ReadLine; a line longer than
// kMaxLineLength is counted bad and skipped to its end without being kept.
class LineSplitter {
public:
    LineSplitter(CheckFileKind kind, const LineSink &sink, CheckFile &file) : kind_(kind), sink_(sink), file_(file) {}
    void Feed(std::string_view bytes) {
        while (!bytes.empty()) {
            const size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            if (!too_long_) {
                if (pending_.size() + piece.size() > kMaxLineLength + 1) {  // +1: a CR before the LF
                    too_long_ = true;
                    pending_.clear();
                    pending_.shrink_to_fit();
                } else {
                    pending_.append(piece);
                }
            }
            if (end == std::string_view::npos) return;
            EndLine();
            bytes.remove_prefix(end + 1);
        }
    }
    void Finish() {
        if (too_long_ || !pending_.empty()) EndLine();
    }

private:
    void EndLine() {
        ++number_;
        CheckLine line;
        // Check files made on Windows often open with a UTF-8 byte order mark.
        std::string_view text = pending_;
        if (number_ == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        const LineRead read = too_long_ ? LineRead::kBad : ReadLine(text, kind_, line);
        if (read == LineRead::kCheck) {
            line.line = number_;
            sink_(std::move(line));
        } else if (read == LineRead::kBad) {
            if (file_.bad_lines++ == 0) file_.first_bad_line = number_;
        }
        pending_.clear();
        too_long_ = false;
    }
    CheckFileKind kind_;
    const LineSink &sink_;
    CheckFile &file_;
    std::string pending_;
    bool too_long_ = false;
    uint64_t number_ = 0;
};

}  // namespace

const char *AlgorithmWord(Algorithm algorithm) { return RowOf(algorithm).word; }
size_t DigestSize(Algorithm algorithm) { return RowOf(algorithm).size; }

std::optional<CheckFileKind> KindOfCheckFile(std::string_view name) {
    if (EndsWithIgnoringCase(name, ".sfv")) return CheckFileKind{CheckKind::kSfv, Algorithm::kCrc32};
    for (const AlgorithmRow &row : kAlgorithms) {
        if (row.extension && EndsWithIgnoringCase(name, row.extension))
            return CheckFileKind{CheckKind::kDigest, row.algorithm};
        if (row.sums_name && EqualsIgnoringCase(name, row.sums_name))
            return CheckFileKind{CheckKind::kDigest, row.algorithm};
    }
    return std::nullopt;
}

std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.empty() || hex.size() % 2) return std::nullopt;
    std::string bytes(hex.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::string ToHex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

CheckFile ParseCheckFile(std::string_view bytes, CheckFileKind kind) {
    CheckFile file;
    const LineSink keep = [&](CheckLine &&line) { file.lines.push_back(std::move(line)); };
    LineSplitter splitter(kind, keep, file);
    splitter.Feed(bytes);
    splitter.Finish();
    return file;
}

bool ReadCheckFile(const std::string &path, CheckFileKind kind, CheckFile &file, std::string &error) {
    return ReadCheckFile(
        path, kind, [&](CheckLine &&line) { file.lines.push_back(std::move(line)); }, file, error);
}

bool ReadCheckFile(const std::string &path, CheckFileKind kind, const LineSink &sink, CheckFile &file,
                   std::string &error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    LineSplitter splitter(kind, sink, file);
    constexpr size_t kBlock = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        splitter.Feed(std::string_view(buffer.get(), static_cast<size_t>(got)));
    }
    ::close(fd);
    splitter.Finish();
    return true;
}

}  // namespace checks
