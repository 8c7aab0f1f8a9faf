// split_set.h: the parts of a split archive (name.z01, name.z02, ..., name.zip) found beside
// its last part and joined, in order, into one unnamed temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace unzip32 {

struct JoinedSet {
    int fd = -1;                        // the joined bytes, read-write, no name; the caller closes it
    std::vector<uint64_t> disk_starts;  // where each part begins in them
};

// `last_part` is the path of the part holding the end record, which says it is part
// number `last_disk` (from 0). The earlier parts are `last_part` with its extension
// replaced by .z01, .z02, ... (.z100 past 99), found whatever their case.
// Returns 0 with `joined` filled; ENOENT with `missing` naming the first part not found;
// or another errno.
int join_split_set(const std::string &last_part, uint32_t last_disk, JoinedSet &joined, std::string &missing);

}  // namespace unzip32
