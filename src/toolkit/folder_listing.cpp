// folder_listing.cpp: lists the names of a folder that match a pattern.
#include "toolkit/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>

#include "toolkit/ui.h"

namespace zelk {
namespace {

unsigned char Fold(unsigned char c) { return c < 128 ? static_cast<unsigned char>(std::tolower(c)) : c; }

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Advances over one character: a UTF-8 sequence counts as one.
size_t NextCharacter(const std::string &text, size_t i) {
    ++i;
    while (i < text.size() && IsContinuationByte(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// Greedy matching that backtracks only to the last '*': linear in practice, never
// exponential, whatever the pattern.
bool WildcardMatch(const std::string &name, const std::string &pattern) {
    size_t n = 0, p = 0;
    size_t star_p = std::string::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_n = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            n = NextCharacter(name, n);
            ++p;
        } else if (p < pattern.size() &&
                   Fold(static_cast<unsigned char>(pattern[p])) == Fold(static_cast<unsigned char>(name[n]))) {
            ++n;
            ++p;
        } else if (star_p != std::string::npos) {
            p = star_p;
            n = star_n = NextCharacter(name, star_n);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool LessIgnoringCase(const std::string &a, const std::string &b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

enum class EntryKind { kFile, kFolder, kOther };

EntryKind KindOf(int dir_fd, const dirent *entry) {
    switch (entry->d_type) {
        case DT_REG:
            return EntryKind::kFile;
        case DT_DIR:
            return EntryKind::kFolder;
        case DT_LNK:
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::kOther;
    }
    // A link counts as what it points to; a broken link as nothing.
    struct stat info;
    if (fstatat(dir_fd, entry->d_name, &info, 0) != 0) return EntryKind::kOther;
    if (S_ISREG(info.st_mode)) return EntryKind::kFile;
    if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
    return EntryKind::kOther;
}

// Reads `folder`, keeping the entries whose name `wanted` accepts and whose kind `keep` does.
template <typename Wanted, typename Keep>
bool ReadFolder(const std::string &folder, Wanted wanted, Keep keep, std::vector<std::string> &names) {
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    int fd = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (!wanted(name)) continue;
        if (keep(KindOf(fd, entry))) names.push_back(std::move(name));
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), LessIgnoringCase);
    return true;
}

}  // namespace

bool FolderListing::Matches(const std::string &name, const std::string &pattern) {
    return WildcardMatch(name, pattern);
}

std::string FolderListing::First(const std::string &pattern, Kinds kinds) {
    names_.clear();
    next_ = 0;
    failed_ = false;
    if (pattern.empty()) return {};
    size_t slash = pattern.rfind('/');
    std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string name_pattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    bool whole_folder = name_pattern.empty();
    if (whole_folder) {
        if (!IsReadableFolder(folder)) {
            failed_ = true;
            return {};
        }
        names_ = {".", ".."};
    }
    bool folders_too = whole_folder || kinds == Kinds::kFilesAndFolders;
    auto keep = [folders_too](EntryKind kind) {
        return kind == EntryKind::kFile || (folders_too && kind == EntryKind::kFolder);
    };
    std::vector<std::string> found;
    auto wanted = [&name_pattern](const std::string &name) {
        return name_pattern.empty() || FolderListing::Matches(name, name_pattern);
    };
    if (!ReadFolder(folder, wanted, keep, found)) {
        failed_ = true;
        return {};
    }
    names_.insert(names_.end(), found.begin(), found.end());
    return Next();
}

std::vector<std::string> FilesMatchingAny(const std::string &folder, const std::vector<std::string> &patterns) {
    auto wanted = [&patterns](const std::string &name) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&name](const std::string &pattern) { return FolderListing::Matches(name, pattern); });
    };
    std::vector<std::string> names;
    ReadFolder(
        folder, wanted, [](EntryKind kind) { return kind == EntryKind::kFile; }, names);
    return names;
}

std::string FolderListing::Next() {
    if (next_ >= names_.size()) return {};
    return names_[next_++];
}

MakeFolderOutcome MakeFolder(const std::string &path, int &error) {
    error = 0;
    if (::mkdir(path.c_str(), 0777) == 0) return MakeFolderOutcome::kMade;
    error = errno;
    if (error != EEXIST) return MakeFolderOutcome::kFailed;
    // Something is there: a folder (or a link to one) is the folder asked for; a file or a
    // dangling link is in its way.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? MakeFolderOutcome::kAlreadyAFolder
                                                                     : MakeFolderOutcome::kNotAFolder;
}

bool MakeAskedFolder(Ui &ui, const std::string &path) {
    int error = 0;
    switch (MakeFolder(path, error)) {
        case MakeFolderOutcome::kMade:
            return true;
        case MakeFolderOutcome::kAlreadyAFolder:
            ui.MsgBox("dir allready exists", kCritical, "error");
            return true;
        case MakeFolderOutcome::kNotAFolder:
            ui.MsgBox("there is a file with that name\r\n" + path, kCritical, "error");
            return false;
        case MakeFolderOutcome::kFailed:
            break;
    }
    ui.MsgBox("cannot make the directory\r\n" + path + "\r\n" + std::strerror(error), kCritical, "error");
    return false;
}

bool IsReadableFolder(const std::string &path) {
    DIR *dir = opendir(path.empty() ? "." : path.c_str());
    if (!dir) return false;
    closedir(dir);
    return true;
}

std::vector<std::string> SubFolders(const std::string &folder) {
    std::vector<std::string> names;
    ReadFolder(
        folder, [](const std::string &) { return true; }, [](EntryKind kind) { return kind == EntryKind::kFolder; },
        names);
    return names;
}

}  // namespace zelk
