// not_tested.cpp: the kinds of archives a run over *.zip does not look at.
#include "main_window/not_tested.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <vector>

#include "dialogs/nested_kinds.h"

namespace zelk {
namespace {

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string &name, std::string_view ending) { return name.ends_with(ending); }

bool Digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Endings, longest first where one ends another, with the kind they name; the nested
// kinds' own come from their table.
struct Ending {
    std::string_view ending, kind;
};
constexpr Ending kEndings[] = {
    {".tar.gz", "tar.gz"}, {".tgz", "tar.gz"}, {".tar.bz2", "tar.bz2"}, {".tbz2", "tar.bz2"}, {".tbz", "tar.bz2"},
    {".tar.xz", "tar.xz"}, {".txz", "tar.xz"}, {".tar.zst", "tar.zst"}, {".tzst", "tar.zst"}, {".tar", "tar"},
    {".7z", "7z"},         {".gz", "gz"},      {".bz2", "bz2"},         {".xz", "xz"},        {".zst", "zst"},
    {".cab", "cab"},       {".arj", "arj"},    {".lzh", "lzh"},         {".lha", "lzh"},
};

// The kind that the ending of `lower` (a name in lower case) names, or "". The nested
// kinds' endings are tried first, so none of them may end one of the endings above.
std::string KindByEnding(const std::string &lower) {
    for (const NestedKind &nested : NestedKinds())
        if (EndsWith(lower, nested.ending)) return std::string(nested.kind);
    for (const Ending &e : kEndings)
        if (EndsWith(lower, e.ending)) return std::string(e.kind);
    return "";
}

// The kind a file's first bytes show, or "" for none of ours.
std::string KindBySignature(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    unsigned char head[264] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (got < 8) return "";
    const std::string_view bytes(reinterpret_cast<const char *>(head), static_cast<size_t>(got));
    for (const NestedKind &nested : NestedKinds()) {
        if (nested.signature_offset <= bytes.size() &&
            bytes.substr(nested.signature_offset).starts_with(nested.signature))
            return std::string(nested.kind);
    }
    if (bytes.starts_with("7z\xBC\xAF\x27\x1C")) return "7z";
    if (bytes.size() >= 262 && bytes.substr(257).starts_with("ustar")) return "tar";
    if (bytes.starts_with("\x1F\x8B")) return "gz";
    if (bytes.starts_with("BZh")) return "bz2";
    if (bytes.starts_with(std::string_view("\xFD"
                                           "7zXZ\0",
                                           6)))
        return "xz";
    if (bytes.starts_with("\x28\xB5\x2F\xFD")) return "zst";
    if (bytes.starts_with("MSCF")) return "cab";
    if (bytes.starts_with("\x60\xEA")) return "arj";
    if (bytes.substr(2).starts_with("-lh") || bytes.substr(2).starts_with("-lz")) return "lzh";
    return "";
}

}  // namespace

NotTested FindNotTested(const std::string &folder) {
    NotTested found;
    DIR *listing = ::opendir(folder.c_str());
    if (!listing) return found;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    std::set<std::string> zips;  // the .zip names without their ending, in lower case
    for (const std::string &name : names) {
        const std::string lower = Lower(name);
        if (EndsWith(lower, ".zip")) zips.insert(lower.substr(0, lower.size() - 4));
    }

    auto count = [&found](std::string kind) {
        for (NotTested::Kind &k : found.archives) {
            if (k.kind == kind) {
                ++k.count;
                return;
            }
        }
        found.archives.push_back({std::move(kind), 1});
    };
    for (const std::string &name : names) {
        const std::string path = folder + (folder.ends_with('/') ? "" : "/") + name;
        const std::string lower = Lower(name);
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) continue;
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
            // A FIFO named like an archive would hold the run if it were opened.
            ++found.not_regular;
            continue;
        }
        if (EndsWith(lower, ".zip")) continue;  // the run's
        if (S_ISDIR(info.st_mode)) {
            ++found.subfolders;
            continue;
        }
        // name.z01, name.z02, ...: read with name.zip when it is there.
        const size_t dot = lower.rfind('.');
        if (dot != std::string::npos && lower.size() - dot >= 3 && lower[dot + 1] == 'z' &&
            Digits(std::string_view(lower).substr(dot + 2))) {
            if (!zips.contains(lower.substr(0, dot))) ++found.split_parts;
            continue;
        }
        // name.zip.001, name.zip.002, ...: never read as archives of the run.
        if (dot != std::string::npos && Digits(std::string_view(lower).substr(dot + 1)) &&
            EndsWith(lower.substr(0, dot), ".zip")) {
            ++found.split_parts;
            continue;
        }
        std::string kind = KindByEnding(lower);
        if (kind.empty()) kind = KindBySignature(path);
        if (!kind.empty()) count(kind);
    }
    return found;
}

}  // namespace zelk
