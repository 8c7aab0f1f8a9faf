// old_lz.h: the pieces the RAR 1.5, 2.0 and 2.9 decoders share: a most-significant-bit-first
// bit window over an entry's packed bytes, RAR's canonical Huffman tables, and the ring
// that holds the dictionary.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "unpack.h"

#define UNPACK_UNLIKELY(x) __builtin_expect(!!(x), 0)

// The one corruption check of the decoding loops: on `cond`, leave through the loop's `out`
// label with `st` and the phrase `why` (the loops keep `status` and `reason` as locals).
#define UNPACK_FAIL_IF(cond, st, why) \
    do {                              \
        if (UNPACK_UNLIKELY(cond)) {  \
            status = (st);            \
            reason = (why);           \
            goto out;                 \
        }                             \
    } while (0)

namespace unrar {

// The bit window, a value the decoding loops copy into a local (so that stores into the
// byte ring cannot alias it) and hand back when they leave. `window` holds `count` valid
// bits from its top bit down; the bits below them are the stream's next bits or zero.
struct BitState {
    uint64_t window = 0;
    unsigned count = 0;
    const uint8_t *ptr = nullptr;
    const uint8_t *end = nullptr;
    // Zero bits appended after the end of the packed data: more than `count` of them means
    // that bits past the end were consumed.
    uint64_t pad = 0;

    uint32_t Peek(unsigned n) const { return uint32_t(window >> (64 - n)); }  // 1 <= n <= 32
    uint32_t Peek16() const { return uint32_t(window >> 48); }
    void Skip(unsigned n) {
        window <<= n;
        count -= n;
    }
    uint32_t Read(unsigned n) {  // 1 <= n <= 32
        uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    bool Overrun() const { return pad > count; }
    // Whether more than `n` bits of the packed data itself are in the window.
    bool MoreThan(unsigned n) const { return count > pad && count - pad > n; }
    // Bits to the next byte boundary of the stream (bytes enter the window whole).
    unsigned ToByteBoundary() const { return count & 7; }
};

// Reads an entry's packed bytes from a PackedSource in blocks and refills a BitState.
class ByteFeed {
public:
    void Start(PackedSource &source, BitState &bits);
    // Makes at least 57 bits valid (zero bits after the end, counted in `pad`).
    inline void Fill(BitState &bits) {
        if (bits.count >= 57) return;
        if (bits.end - bits.ptr >= 8) {
            uint64_t v;
            std::memcpy(&v, bits.ptr, 8);
            v = __builtin_bswap64(v);
            bits.window |= v >> bits.count;
            bits.ptr += (63 - bits.count) >> 3;
            bits.count |= 56;
        } else {
            bits = Refill(bits);
        }
    }
    // The byte at the stream's current position; the state must be at a byte boundary.
    uint8_t GetByte(BitState &bits) {
        if (bits.count < 8) Fill(bits);
        return uint8_t(bits.Read(8));
    }
    bool SourceFailed() const { return failed_; }

private:
    BitState Refill(BitState bits);  // by value: the caller's state never escapes

    PackedSource *source_ = nullptr;
    std::vector<uint8_t> buffer_;
    bool at_end_ = false;
    bool failed_ = false;
};

// A canonical Huffman code of at most 15 bits per symbol, code lengths as RAR stores them
// (shorter codes first, equal lengths in symbol order). Decoding a bit pattern that is no
// code gives `size`, which the callers treat as damage: the reference encoder writes only
// codes of its tables.
class HuffTable {
public:
    static constexpr unsigned kMaxSymbols = 512;
    // false when the lengths promise more codes than 15 bits hold.
    bool Build(const uint8_t *lengths, unsigned size);
    void Clear() { Build(nullptr, 0); }
    // Needs at least 15 valid bits.
    inline unsigned Decode(BitState &bits) const {
        uint16_t e = quick_[bits.window >> (64 - kQuickBits)];
        if (e & 15) {
            bits.Skip(e & 15);
            return e >> 4;
        }
        return DecodeLong(bits);
    }
    unsigned size() const { return size_; }

private:
    static constexpr unsigned kQuickBits = 10;
    unsigned DecodeLong(BitState &bits) const;

    unsigned size_ = 0;
    uint16_t quick_[1u << kQuickBits] = {};  // symbol << 4 | length; length 0: longer code
    uint32_t limit_[17] = {};                // first 16-bit left-aligned pattern past length l
    uint32_t first_[17] = {};                // left-aligned first pattern of length l
    uint16_t offset_[17] = {};               // index into symbols_ of the first code of length l
    uint16_t symbols_[kMaxSymbols] = {};
};

// The dictionary: a ring of a power of two bytes, positions counted from the start of the
// stream (never masked until used), so that "before", "after" and "how far" need no wrap.
//
// The ring is not cleared: the decoders never read a byte they have not written (a match
// may reach no further back than the stream's start), so its pages are touched only as
// the stream fills them. Rings of 2 MiB and more ask for huge pages: a thousand page
// faults fewer for a 4 MiB dictionary, and far fewer TLB misses on matches far back.
class Ring {
public:
    // Keeps the buffer when it already has `size` bytes.
    bool Allocate(size_t size);
    uint8_t *data() { return bytes_.get(); }
    size_t size() const { return size_; }
    size_t mask() const { return size_ - 1; }
    // Hands [from, to) to `sink` (to - from at most the ring's size).
    bool WriteTo(UnpackedSink &sink, uint64_t from, uint64_t to);

private:
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> bytes_;
    size_t size_ = 0;
};

// The smallest power of two at least `n` (n at most 2^62).
inline size_t RoundUpPow2(uint64_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Copies a match of `length` bytes from `distance` back; the caller has checked that the
// distance lies within the history and that the ring has room (the positions written are
// all past those not yet handed out).
inline void CopyMatch(uint8_t *__restrict ring, size_t mask, uint64_t at, uint64_t distance, unsigned length) {
    const size_t to_pos = at & mask, from_pos = (at - distance) & mask;
    if (to_pos + length <= mask + 1 && from_pos + length <= mask + 1) {
        uint8_t *to = ring + to_pos;
        const uint8_t *from = ring + from_pos;
        if (distance >= length) {
            std::memmove(to, from, length);  // apart, unless distance is a multiple of the ring
        } else if (distance >= 8) {
            // Pieces whose source lies at least a piece back, hence final.
            unsigned i = 0;
            for (; i + 8 <= length; i += 8) std::memcpy(to + i, from + i, 8);
            for (; i < length; ++i) to[i] = from[i];
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            // A pattern shorter than a piece: once a whole number of its periods of at
            // least 8 bytes is written, pieces are copied from that far back.
            const unsigned period = unsigned(distance) * unsigned((8 + distance - 1) / distance);
            unsigned i = 0;
            for (; i < length && i < period; ++i) to[i] = from[i];
            for (; i + 8 <= length; i += 8) std::memcpy(to + i, to + i - period, 8);
            for (; i < length; ++i) to[i] = to[i - distance];
        }
    } else {
        uint64_t from = at - distance;
        for (unsigned i = 0; i < length; ++i) ring[(at + i) & mask] = ring[(from + i) & mask];
    }
}

// The match lengths and short distances RAR 2.0 and 2.9 share: a slot's base and its
// count of extra bits.
inline constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                            24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distance slots: 4 of 0 extra bits, 2 each of 1..15, 14 of 16, 12 of 18 (RAR 2.0 has the
// first 48).
struct DistanceSlots {
    uint32_t base[60];
    uint8_t bits[60];
    constexpr DistanceSlots() : base(), bits() {
        constexpr uint8_t kCounts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
        uint32_t distance = 0;
        unsigned slot = 0;
        for (unsigned b = 0; b < 19; ++b)
            for (unsigned j = 0; j < kCounts[b]; ++j, ++slot, distance += 1u << b) {
                base[slot] = distance;
                bits[slot] = uint8_t(b);
            }
    }
};
inline constexpr DistanceSlots kDist;
inline constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// What the three decoders share around their loops: the ring, the bit window, where the
// stream and its output stand, and the entry's first failure.
class OldDecoder : public Unpacker {
protected:
    // The first failure counts; returns false.
    bool Fail(UnpackStatus status, const char *reason) {
        if (status_ == UnpackStatus::kOk) {
            status_ = status;
            reason_ = reason;
        }
        return false;
    }
    // Starts an entry on a ring of `ring_size` bytes; `reset` (from the decoder's
    // ResetStream) runs unless the entry goes on from a solid predecessor that decoded whole.
    template <typename Reset>
    bool Begin(PackedSource &in, uint64_t unpacked_size, bool solid, UnpackedSink &out, size_t ring_size, Reset reset) {
        status_ = UnpackStatus::kOk;
        reason_.clear();
        if (!ring_.Allocate(ring_size)) return Fail(UnpackStatus::kNoMemory, "no memory for the dictionary");
        if (!solid || !started_) {
            pos_ = written_ = 0;
            reset();
        }
        started_ = false;  // until this entry decodes whole
        written_ = pos_;
        entry_end_ = pos_ + unpacked_size;
        handed_out_ = 0;
        sink_ = &out;
        feed_.Start(in, bits_);
        return true;
    }
    // Hands out what is decoded up to the entry's end (without filters).
    bool Flush() {
        const uint64_t to = std::min(pos_, entry_end_);
        if (written_ < to) {
            if (!ring_.WriteTo(*sink_, written_, to)) return Fail(UnpackStatus::kSinkStopped, "the output stopped");
            handed_out_ += to - written_;
        }
        written_ = pos_;
        return true;
    }
    // The entry's result, once its bytes are handed out as far as they go.
    UnpackResult Finish(uint64_t unpacked_size);

    Ring ring_;
    ByteFeed feed_;
    BitState bits_;
    UnpackedSink *sink_ = nullptr;
    UnpackStatus status_ = UnpackStatus::kOk;
    std::string reason_;
    bool started_ = false;  // the last entry decoded whole: a solid one may follow
    uint64_t pos_ = 0;      // bytes decoded since the stream began
    uint64_t written_ = 0;  // of those, handed out (or dropped past the entry's end)
    uint64_t entry_end_ = 0;
    uint64_t handed_out_ = 0;  // bytes of this entry given to the sink
};

}  // namespace unrar
