// split_set.h: the parts of a split archive (name.z01, name.z02, ..., name.zip) found beside
// its last part, and where each lies in the one view the reader sees of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace unzip32 {

// The parts of a split set, each mapped on its own at a page boundary of one reserved range
// (a file can only be mapped from a page boundary, and the parts' sizes are not multiples of
// a page), so the view holds, after each part but the last, the zeros that fill its last
// page. Records name a part and an offset in it, which `starts` turns into a view offset; a
// member's data that runs from one part into the next steps over those zeros
// (`advance`). Empty for an archive in one file, whose view offsets are its own.
struct PartLayout {
    std::vector<uint64_t> starts;  // where each part begins in the view
    std::vector<uint64_t> sizes;   // its size in bytes

    bool empty() const { return starts.empty(); }
    // The view offset `n` bytes of the set's data after `pos`; UINT64_MAX past every bound.
    uint64_t advance(uint64_t pos, uint64_t n) const;
    // The part that holds view offset `pos` (or whose unused page end holds it).
    size_t part_at(uint64_t pos) const;
    // `pos`, or the next part's start when `pos` lies at or past the end of a part's bytes.
    uint64_t skip_page_end(uint64_t pos) const;
};

// The parts before the last one, opened for reading; each is a regular file (checked before
// it is opened, and again on the descriptor).
struct SplitParts {
    std::vector<int> fds;  // part 1 .. last_disk, in order; the caller closes them
};

// Why a part cannot be read: an errno (ENOENT: not found), or EINVAL with `why` saying what
// the part is instead of a regular file.
struct PartProblem {
    int err = 0;
    std::string part;  // the part's name, without the folder
    std::string why;   // for a part that is not a regular file: "a FIFO", "a device", ...
};

// What a file that is not a regular file is instead, for messages: "a folder", "a FIFO",
// "a device", "a socket".
const char *kind_of_file(unsigned mode);

// `last_part` is the path of the part holding the end record, which says it is part
// number `last_disk` (from 0). The earlier parts are `last_part` with its extension
// replaced by .z01, .z02, ... (.z100 past 99), found whatever their case.
// Returns true with `parts` filled (the earlier parts only), or false with `problem` set.
bool open_split_parts(const std::string &last_part, uint32_t last_disk, SplitParts &parts, PartProblem &problem);

}  // namespace unzip32
