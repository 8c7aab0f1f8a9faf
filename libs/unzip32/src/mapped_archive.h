// mapped_archive.h: the archive mapped read-only, safe against the file shrinking under it.
//
// Invariant: no access through the mapping can kill the process. Reading a page of a file
// mapping past the file's end raises SIGBUS, which another program truncating or rewriting
// the archive while it is read causes at any moment, on any thread. A SIGBUS handler
// recognises faults inside a live mapping, puts zero pages in place of the vanished rest of
// it (so the faulting instruction and every later read go on, reading zeros) and marks the
// mapping changed. Whatever the zeros decoded to, the engine reports every member it
// finishes from then on as changed: a data error of that archive, never a result.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "split_set.h"

namespace unzip32 {

class MappedArchive {
public:
    MappedArchive() = default;
    ~MappedArchive();
    MappedArchive(const MappedArchive &) = delete;
    MappedArchive &operator=(const MappedArchive &) = delete;

    // Returns 0, or errno; anything but a regular file gives EISDIR.
    int open(const char *path);
    // Maps `fd` instead of what was mapped before, and closes it with the mapping.
    int adopt(int fd);
    // Maps the earlier parts of a split set before the part that is open now, each at a page
    // boundary of one view (the layout says where), and closes them with the mapping.
    // Returns 0, or errno; on failure the parts are closed and the open part stays mapped.
    int adopt_earlier_parts(const std::vector<int> &fds, PartLayout &layout);
    std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t *>(data_), data_ ? size_ : 0}; }
    // Raised once a read found the file shorter than when it was mapped (or the file's
    // size or modification time differs at a later check).
    const std::atomic<bool> &changed() const;
    // Looks at the file again: true when it is no longer what was mapped.
    bool check_unchanged();
    int fd() const { return fd_; }

private:
    struct Part {
        int fd;
        uint64_t size;
        int64_t mtime_ns;
    };
    std::vector<Part> earlier_;  // the earlier parts of a split set, mapped before fd_'s
    int fd_ = -1;
    void *data_ = nullptr;
    size_t size_ = 0;
    uint64_t last_part_size_ = 0;  // with earlier parts: the size of fd_'s file
    int slot_ = -1;
    int64_t mtime_ns_ = 0;
    std::atomic<bool> own_changed_{false};  // when no slot was free
};

// Registers [begin, begin + size) of a file mapping with the SIGBUS handler; returns the
// slot, or -1 when all are taken (the mapping then has no protection, and the caller should
// read the file rather than map it).
int guard_mapping(const void *begin, size_t size);
void unguard_mapping(int slot);
const std::atomic<bool> &mapping_changed(int slot);

}  // namespace unzip32
