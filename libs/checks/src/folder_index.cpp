// folder_index.cpp: one listing per folder, looked up by exact name and by name in lower case.
#include "checks/folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace checks {

struct FolderIndex::Listing {
    enum class Kind { kFile, kFolder, kOther };
    struct Entry {
        std::string name;
        Kind kind;
    };
    // By the name in lower case: the names on disk that differ only in case, least first.
    // One table, so that a name costs one look-up whether it is found as it stands or not.
    std::unordered_map<std::string, std::vector<Entry>> folded;
    std::vector<std::string> files;  // sorted
    bool listed = false;
};

namespace {

std::string Lower(std::string_view name) {
    std::string out(name);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

}  // namespace

FolderIndex::FolderIndex(std::string root) : root_(std::move(root)) {
    if (root_.empty() || root_.back() != '/') root_ += '/';
    if (!ListingOf("")->listed) error_ = std::strerror(errno ? errno : ENOENT);
}

FolderIndex::~FolderIndex() = default;

FolderIndex::Listing *FolderIndex::ListingOf(const std::string &relative) {
    auto [it, added] = listings_.try_emplace(relative);
    if (!added) return it->second.get();
    it->second = std::make_unique<Listing>();
    Listing &listing = *it->second;
    const std::string folder = root_ + relative;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return &listing;
    listing.listed = true;
    const int dir_fd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        Listing::Kind kind = Listing::Kind::kOther;
        unsigned char type = entry->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            // A link counts as what it leads to: the check reads through it, as cksfv does.
            struct stat st;
            if (::fstatat(dir_fd, entry->d_name, &st, 0) == 0)
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG) kind = Listing::Kind::kFile;
        if (type == DT_DIR) kind = Listing::Kind::kFolder;
        listing.folded[Lower(name)].push_back({name, kind});
        if (kind == Listing::Kind::kFile) listing.files.push_back(name);
    }
    for (auto &[folded, entries] : listing.folded) {
        std::sort(entries.begin(), entries.end(),
                  [](const Listing::Entry &a, const Listing::Entry &b) { return a.name < b.name; });
    }
    std::sort(listing.files.begin(), listing.files.end());
    ::closedir(dir);
    return &listing;
}

std::vector<std::string> FolderIndex::Files() const {
    const auto it = listings_.find("");
    return it == listings_.end() ? std::vector<std::string>() : it->second->files;
}

FolderIndex::Lookup FolderIndex::Find(std::string_view name) {
    Lookup lookup;
    if (name.empty() || name.front() == '/') {
        lookup.found = name.empty() ? Found::kMissing : Found::kOutside;
        return lookup;
    }
    std::vector<std::string_view> parts;
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            lookup.found = Found::kOutside;
            return lookup;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) return lookup;
    std::string relative;
    for (size_t i = 0; i < parts.size(); ++i) {
        Listing *listing = ListingOf(relative);
        const bool last = i + 1 == parts.size();
        const Listing::Kind wanted = last ? Listing::Kind::kFile : Listing::Kind::kFolder;
        auto found = listing->folded.find(Lower(parts[i]));
        if (found == listing->folded.end()) return lookup;
        // As it stands, else the least of those that differ only in case; a pipe, a
        // device or a name of the wrong kind is not it.
        const Listing::Entry *pick = nullptr;
        for (const Listing::Entry &entry : found->second) {
            if (entry.name == parts[i]) pick = &entry;
        }
        if (!pick || pick->kind != wanted) {
            pick = nullptr;
            for (const Listing::Entry &entry : found->second) {
                if (!pick && entry.kind == wanted) pick = &entry;
            }
        }
        if (!pick) return lookup;
        const std::string &actual = pick->name;
        relative += actual;
        if (!last) relative += '/';
    }
    lookup.found = Found::kFile;
    lookup.path = root_ + relative;
    return lookup;
}

}  // namespace checks
