// history.h: the LZ77 dictionary: the last bytes decoded, shared by the entries of a solid archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "status.h"

namespace unace {

// A ring twice the largest dictionary (4 MiB): a decoder may run up to kMaxPending bytes
// ahead of what its consumer has taken without overwriting anything a match can reach.
// The ring is allocated without being cleared, so only the pages actually used are touched;
// nothing is ever read that was not written (every distance is checked against Available()).
class History {
public:
    static constexpr unsigned kMaxDictionaryBits = 22;
    static constexpr size_t kSize = size_t{2} << kMaxDictionaryBits;
    static constexpr size_t kMask = kSize - 1;
    static constexpr size_t kMaxPending = 512 * 1024;

    Status Allocate() {
        if (ring_) return ACE_OK;
        ring_.reset(new (std::nothrow) uint8_t[kSize]);
        return ring_ ? ACE_OK : ACE_ERROR_MEMORY;
    }

    // Starts an entry. `keep` (solid archives) keeps the earlier entries reachable.
    void StartEntry(bool keep) {
        if (!keep) reachable_start_ = total_;
    }
    // Nothing before this point may be copied from again (after a failed solid entry).
    void Forget() { reachable_start_ = total_; }

    uint64_t Total() const { return total_; }
    uint64_t Available() const { return total_ - reachable_start_; }
    uint8_t *Ring() { return ring_.get(); }

    void Put(uint8_t byte) { ring_[total_++ & kMask] = byte; }
    void Append(const uint8_t *data, size_t size);
    // Hands the bytes [from, from + size) (by Total() position) to `fn` as up to two
    // contiguous pieces.
    template <typename Fn>
    Status Visit(uint64_t from, size_t size, Fn &&fn) const {
        while (size > 0) {
            const size_t at = from & kMask;
            const size_t piece = size < kSize - at ? size : kSize - at;
            UNACE_TRY(fn(ring_.get() + at, piece));
            from += piece;
            size -= piece;
        }
        return ACE_OK;
    }

    // Bytes are added straight into the ring by the LZ77 decoder.
    void Advance(size_t size) { total_ += size; }

private:
    std::unique_ptr<uint8_t[]> ring_;
    uint64_t total_ = 0;
    uint64_t reachable_start_ = 0;
};

}  // namespace unace
