// history.h: the LZ77 dictionary: the last bytes decoded, shared by the entries of a solid archive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "status.h"

namespace unace {

// A ring twice the dictionary, at least kMinSize: a decoder may run up to kMaxPending bytes
// ahead of what its consumer has taken without overwriting anything a match can reach
// (nor anything not yet handed on). A solid archive gets the ring of the largest dictionary
// from the start, since any later entry may reach back that far; otherwise each entry's
// own dictionary decides, so that a 1 MiB dictionary (the usual one) touches 2 MiB, not 8.
// The ring is allocated without being cleared, so only the pages actually used are touched;
// nothing is ever read that was not written (every distance is checked against Available()).
class History {
public:
    static constexpr unsigned kMaxDictionaryBits = 22;
    static constexpr size_t kMaxSize = size_t{2} << kMaxDictionaryBits;
    static constexpr size_t kMaxPending = 512 * 1024;
    static constexpr size_t kMinSize = 2 * kMaxPending;

    // Makes the ring ready for an entry with a dictionary of 2^dictionary_bits bytes (at
    // most kMaxDictionaryBits) and starts it. `keep` (solid archives) keeps the earlier
    // entries reachable; a ring that had to grow keeps nothing.
    Status StartEntry(unsigned dictionary_bits, bool keep) {
        const size_t want = keep ? kMaxSize : std::max(size_t{2} << dictionary_bits, kMinSize);
        if (size_ < want) {
            ring_.reset();
            ring_.reset(new (std::nothrow) uint8_t[want]);
            if (!ring_) {
                size_ = 0;
                return ACE_ERROR_MEMORY;
            }
            size_ = want;
            reachable_start_ = total_;
        }
        if (!keep) reachable_start_ = total_;
        return ACE_OK;
    }
    // Nothing before this point may be copied from again (after a failed solid entry).
    void Forget() { reachable_start_ = total_; }

    uint64_t Total() const { return total_; }
    uint64_t Available() const { return total_ - reachable_start_; }
    uint8_t *Ring() { return ring_.get(); }
    size_t Size() const { return size_; }  // a power of two

    void Put(uint8_t byte) { ring_[total_++ & (size_ - 1)] = byte; }
    void Append(const uint8_t *data, size_t size);
    // Hands the bytes [from, from + size) (by Total() position) to `fn` as up to two
    // contiguous pieces.
    template <typename Fn>
    Status Visit(uint64_t from, size_t size, Fn &&fn) const {
        while (size > 0) {
            const size_t at = from & (size_ - 1);
            const size_t piece = size < size_ - at ? size : size_ - at;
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
    size_t size_ = 0;
    uint64_t total_ = 0;
    uint64_t reachable_start_ = 0;
};

}  // namespace unace
