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
    std::unordered_map<std::string, Kind> exact;
    // The lower-case name to the name on disk; of names differing only in case, the least.
    std::unordered_map<std::string, std::string> folded;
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
        listing.exact.emplace(name, kind);
        if (kind == Listing::Kind::kOther) continue;
        auto [slot, fresh] = listing.folded.try_emplace(Lower(name), name);
        if (!fresh && name < slot->second) slot->second = name;
    }
    ::closedir(dir);
    return &listing;
}

std::vector<std::string> FolderIndex::Files() const {
    std::vector<std::string> files;
    const auto it = listings_.find("");
    if (it == listings_.end()) return files;
    for (const auto &[name, kind] : it->second->exact) {
        if (kind == Listing::Kind::kFile) files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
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
        std::string actual(parts[i]);
        auto exact = listing->exact.find(actual);
        if (exact == listing->exact.end() || exact->second != wanted) {
            auto folded = listing->folded.find(Lower(parts[i]));
            if (folded == listing->folded.end()) return lookup;
            actual = folded->second;
            if (listing->exact.at(actual) != wanted) return lookup;
        }
        relative += actual;
        if (!last) relative += '/';
    }
    lookup.found = Found::kFile;
    lookup.path = root_ + relative;
    return lookup;
}

}  // namespace checks
