// folder_index.cpp: one listing per folder, looked up by exact name and by name in lower case.
#include "checks/folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace checks {

struct FolderIndex::Listing {
    enum class Kind { kFile, kFolder, kOther };
    struct Entry {
        std::string folded;  // in lower case
        std::string name;
        Kind kind;
    };
    // Sorted by the name in lower case, then as it is: the names that differ only in case
    // are neighbours, the least first.
    std::vector<Entry> entries;
    // An open-addressed table from the lower-case name's hash to the first of its entries:
    // one cache line per look-up, which is what 10^6 look-ups in a folder of 10^5 names
    // cost, where a node-based map costs several.
    struct Slot {
        uint64_t hash = 0;
        uint32_t first = 0;  // entry index + 1; 0 for an empty slot
    };
    std::vector<Slot> slots;
    std::vector<std::string> files;  // sorted
    bool listed = false;

    void Build() {
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
        });
        size_t size = 16;
        while (size < 2 * entries.size()) size *= 2;
        slots.assign(size, {});
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0 && entries[i].folded == entries[i - 1].folded) continue;
            const uint64_t hash = std::hash<std::string_view>()(entries[i].folded);
            size_t at = hash & (size - 1);
            while (slots[at].first) at = (at + 1) & (size - 1);
            slots[at] = {hash, static_cast<uint32_t>(i + 1)};
        }
    }
    // The first entry whose lower-case name is `folded`, or entries.size().
    size_t Find(std::string_view folded) const {
        if (slots.empty()) return entries.size();
        const uint64_t hash = std::hash<std::string_view>()(folded);
        for (size_t at = hash & (slots.size() - 1); slots[at].first; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at].hash == hash && entries[slots[at].first - 1].folded == folded) return slots[at].first - 1;
        }
        return entries.size();
    }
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
        listing.entries.push_back({Lower(name), name, kind});
        if (kind == Listing::Kind::kFile) listing.files.push_back(name);
    }
    listing.Build();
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
        folded_.assign(parts[i]);
        for (char &ch : folded_) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        }
        const size_t first = listing->Find(folded_);
        if (first == listing->entries.size()) return lookup;
        // As it stands, else the least of those that differ only in case; a pipe, a
        // device or a name of the wrong kind is not it.
        const Listing::Entry *pick = nullptr;
        for (size_t k = first; k < listing->entries.size() && listing->entries[k].folded == folded_; ++k) {
            const Listing::Entry &entry = listing->entries[k];
            if (entry.kind == wanted && (!pick || entry.name == parts[i])) pick = &entry;
            if (entry.kind == wanted && entry.name == parts[i]) break;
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
