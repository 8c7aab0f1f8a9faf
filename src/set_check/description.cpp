// description.cpp: listing, extracting and reading a set's description file.
#include "set_check/description.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "archive_names.h"
#include "backends/zip/mod_unzip.h"

namespace zelk {
namespace {

// The zip library reads include names as patterns: a picked member's own '*', '?' and '\'
// are made plain, so that exactly that member is extracted and no other file replaced.
std::string ExactMemberPattern(const std::string &name) {
    std::string pattern;
    pattern.reserve(name.size());
    for (char c : name) {
        if (c == '*' || c == '?' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// glibc's iconv knows code page 437; should it be missing, bytes above 127 show as '?'
// rather than the text being lost.
std::string FromCodePage437(const std::string &bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::string text = bytes;
        for (char &c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
        return text;
    }
    std::string out(bytes.size() * 3 + 4, '\0');  // every CP437 character fits 3 UTF-8 bytes
    char *in = const_cast<char *>(bytes.data());
    size_t in_left = bytes.size();
    char *to = out.data();
    size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &to, &out_left) != static_cast<size_t>(-1)) break;
        // Not expected for CP437, where every byte has a character; skip it if it happens.
        *to++ = '?';
        --out_left;
        ++in;
        --in_left;
    }
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace

std::optional<size_t> FindDescriptionMember(const std::vector<std::string> &members) {
    std::optional<size_t> found;
    for (size_t i = 0; i < members.size(); ++i) {
        std::string lower = members[i];
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == kDescriptionName) found = i;
    }
    return found;
}

void ListArchiveMembers(Ui &ui, const std::string &zip_path, const std::string &extract_dir) {
    UnzipOutcome.result = 0;
    UnzipOutcome.messages.clear();
    UnzipRequest.prompt_to_overwrite = 0;
    UnzipRequest.show_comment = 0;
    UnzipRequest.list = 1;
    UnzipRequest.include_names[0] = std::nullopt;
    UnzipRequest.include_count = 0;
    UnzipRequest.zip_file_name = zip_path;
    UnzipRequest.extract_dir = extract_dir;
    UnzipRequest.test = 0;
    RunUnzip(ui);
}

void ExtractMember(Ui &ui, const std::string &zip_path, const std::vector<std::string> &members, size_t selected,
                   const std::string &extract_dir) {
    UnzipOutcome.messages.clear();
    UnzipRequest.prompt_to_overwrite = 0;
    UnzipRequest.overwrite = 1;
    UnzipRequest.show_comment = 0;
    UnzipRequest.test = 0;
    UnzipRequest.list = 0;
    UnzipRequest.honor_dirs = 1;
    UnzipRequest.zip_file_name = zip_path;
    UnzipRequest.extract_dir = extract_dir;
    const size_t table = UnzipRequest.include_names.size();
    if (members.size() <= table) {
        // Every listed member has its place, only the picked one holds its name.
        for (size_t i = 0; i < members.size(); ++i) UnzipRequest.include_names[i] = "";
        if (selected < members.size()) UnzipRequest.include_names[selected] = ExactMemberPattern(members[selected]);
        UnzipRequest.include_count = static_cast<int32_t>(members.size());
    } else {
        // The table has 100 places: with more members the picked one goes first, alone.
        for (auto &name : UnzipRequest.include_names) name = "";
        if (selected < members.size()) UnzipRequest.include_names[0] = ExactMemberPattern(members[selected]);
        UnzipRequest.include_count = 1;
    }
    // The picked name in its own case: here README.TXT and readme.txt are two files, and
    // matching both would replace the one the user did not pick. The request is left
    // case-insensitive afterwards, as the dialog's later calls expect it.
    UnzipRequest.case_insensitive = 0;
    RunUnzip(ui);
    UnzipRequest.case_insensitive = 1;
}

std::string DecodeDescription(const std::string &bytes) {
    std::string text = bytes.substr(0, bytes.find('\x1a'));
    bool cut = false;
    if (text.size() > kDescriptionDisplayLimit) {
        text.resize(kDescriptionDisplayLimit);
        cut = true;
    }
    if (!archive_names::is_valid_utf8(text,
                                      cut ? archive_names::Utf8Cut::kAllowedAtEnd : archive_names::Utf8Cut::kNever))
        text = FromCodePage437(text);
    for (char &c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

std::optional<std::string> ReadDescription(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes(kDescriptionDisplayLimit + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        error = "cannot be read";
        return std::nullopt;
    }
    bytes.resize(static_cast<size_t>(in.gcount()));
    bool cut = bytes.size() > kDescriptionDisplayLimit;
    std::string text = DecodeDescription(bytes);

    std::string lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines += text.substr(start, end - start) + "\r\n";
        start = end;
        if (start < text.size() && text[start] == '\r') ++start;
        if (start < text.size() && text[start] == '\n') ++start;
    }
    if (cut) lines += "[... only the first " + std::to_string(kDescriptionDisplayLimit >> 20) + " MiB is shown]\r\n";
    return lines;
}

bool IsFile(const std::string &path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool StaysInside(const std::string &member_name) {
    size_t start = 0;
    while (start <= member_name.size()) {
        size_t end = member_name.find_first_of("/\\", start);
        if (end == std::string::npos) end = member_name.size();
        if (member_name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace zelk
