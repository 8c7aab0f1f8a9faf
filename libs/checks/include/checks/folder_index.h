// folder_index.h: the names in a set's folder, listed once and looked up through a hash
// table, so that checking a list of n names in a folder of m files costs n + m, not n × m.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace checks {

class FolderIndex {
public:
    // `root` ends with '/'. The root is listed at once, each sub-folder when a name first
    // goes through it. Not for use by several threads at a time.
    explicit FolderIndex(std::string root);
    ~FolderIndex();

    // False when the root could not be listed (`error` says why).
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &root() const { return root_; }

    // The regular files of the root folder itself (links to files included), sorted.
    std::vector<std::string> Files() const;

    enum class Found { kFile, kMissing, kOutside };
    struct Lookup {
        Found found = Found::kMissing;
        std::string path;  // root + the name as it is on disk, for kFile
    };
    // The file that a check line's name means: as it stands, else the one whose name
    // differs only in case (check files are often made where case does not matter). A
    // name that is absolute or climbs with ".." is kOutside and never looked up; one that
    // names a folder, a pipe or a device is kMissing.
    Lookup Find(std::string_view name);

private:
    struct Listing;
    Listing *ListingOf(const std::string &relative);
    std::string root_;
    std::string error_;
    std::map<std::string, std::unique_ptr<Listing>> listings_;  // by folder below the root, "" first
    std::string folded_;                                        // a part of the name looked up, in lower case
};

}  // namespace checks
