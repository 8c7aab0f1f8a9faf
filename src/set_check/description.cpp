// description.cpp: listing, extracting and reading a set's description file.
#include "set_check/description.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "archive_names.h"
#include "backends/zip/mod_unzip.h"
#include "optional_libraries/optional_libraries.h"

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

// Why a name in the folder is not read as a description, or "" when it is a regular file.
std::string RefusalOf(const struct stat &info) {
    if (S_ISLNK(info.st_mode)) return kDescriptionIsALink;
    if (!S_ISREG(info.st_mode)) return kDescriptionNotARegularFile;
    return {};
}

// Opens `name` below `folder` for reading without following a link in any of its parts
// (the folder itself is the user's choice and may be reached through one) and without
// blocking on a FIFO. Returns the descriptor of a regular file, or -1 with `error` set.
int OpenDescription(const std::string &folder, const std::string &name, std::string &error) {
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = std::strerror(errno);
        return -1;
    }
    size_t start = 0;
    for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string part = name.substr(start, slash - start);
        if (part.empty()) continue;
        struct stat info;
        if (::fstatat(dir, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = std::strerror(errno);
            ::close(dir);
            return -1;
        }
        const int next =
            S_ISLNK(info.st_mode) ? -1 : ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(dir);
        if (next < 0) {
            error = S_ISLNK(info.st_mode) || saved == ELOOP ? kDescriptionIsALink : std::strerror(saved);
            return -1;
        }
        dir = next;
    }
    const std::string leaf = name.substr(start);
    struct stat info;
    if (::fstatat(dir, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = std::strerror(errno);
        ::close(dir);
        return -1;
    }
    if (error = RefusalOf(info); !error.empty()) {
        ::close(dir);
        return -1;
    }
    // The checks again on what was opened, should the name have changed in between.
    const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int saved = errno;
    ::close(dir);
    if (fd < 0) {
        error = saved == ELOOP ? kDescriptionIsALink : std::strerror(saved);
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !(error = RefusalOf(info)).empty()) {
        if (error.empty()) error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The bytes of a description as its lines for display, each followed by CR LF, with a
// note when they were cut at the display limit.
std::string DisplayLines(const std::string &bytes) {
    const bool cut = bytes.size() > kDescriptionDisplayLimit;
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

// True when libarchive's name for a member is the one the engine lists: the engine drops a
// leading "./" and shows the separator '\' as '/'.
bool SameMemberName(std::string name, const std::string &listed) {
    if (name.rfind("./", 0) == 0) name.erase(0, 2);
    for (char &c : name) {
        if (c == '\\') c = '/';
    }
    return name == listed;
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
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ReadDescriptionIn(".", path, error);
    return ReadDescriptionIn(path.substr(0, slash + 1), path.substr(slash + 1), error);
}

bool IsReadableDescription(const std::string &folder, const std::string &name) {
    std::string error;
    const int fd = OpenDescription(folder, name, error);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

std::optional<std::string> ReadDescriptionIn(const std::string &folder, const std::string &name, std::string &error) {
    const int fd = OpenDescription(folder, name, error);
    if (fd < 0) return std::nullopt;
    // Only what can be shown is read: a member picked by mistake may be a large binary file.
    std::string bytes(kDescriptionDisplayLimit + 1, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return DisplayLines(bytes);
}

std::optional<std::string> ReadLargeMemberStart(const std::string &zip_path, const std::string &member_name) {
    // Opened here, on the first large description, rather than linked: most runs never
    // need it, and every start of the program would load it and what it pulls in.
    const optional_libraries::Libarchive *la = optional_libraries::libarchive();
    if (!la) return std::nullopt;
    archive *zip = la->archive_read_new();
    if (!zip) return std::nullopt;
    // The seekable reader takes the sizes from the central directory, as the engine lists them.
    la->archive_read_support_format_zip_seekable(zip);
    std::optional<std::string> text;
    if (la->archive_read_open_filename(zip, zip_path.c_str(), 1 << 16) == ARCHIVE_OK) {
        archive_entry *entry = nullptr;
        while (la->archive_read_next_header(zip, &entry) == ARCHIVE_OK) {
            const char *name = la->archive_entry_pathname_utf8(entry);
            if (!name) name = la->archive_entry_pathname(entry);
            if (!name || !SameMemberName(name, member_name)) continue;
            if (la->archive_entry_size_is_set(entry) &&
                la->archive_entry_size(entry) > la_int64_t(kDescriptionDisplayLimit)) {
                std::string bytes(kDescriptionDisplayLimit + 1, '\0');
                size_t got = 0;
                la_ssize_t n = 0;
                while (got < bytes.size() &&
                       (n = la->archive_read_data(zip, bytes.data() + got, bytes.size() - got)) > 0)
                    got += static_cast<size_t>(n);
                bytes.resize(got);
                // A method or a cipher that libarchive does not read is left to the engine.
                if (n >= 0) text = DisplayLines(bytes);
            }
            break;
        }
    }
    la->archive_read_free(zip);
    return text;
}

bool IsFile(const std::string &path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsNonFolderEntry(const std::string &path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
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
