// parallel_inflate_blocks.cpp: finding where a deflate block may start.
#include "parallel_inflate_blocks.h"

#include <cstring>

namespace unzip32::parallel {

namespace {

struct PrecodeSpace {
    uint16_t share[4096];  // four 3-bit code lengths: their share of a 7-bit code space
    PrecodeSpace() {
        for (unsigned x = 0; x < 4096; ++x) {
            share[x] = 0;
            for (unsigned k = 0; k < 4; ++k) {
                unsigned len = (x >> (3 * k)) & 7;
                if (len) share[x] = uint16_t(share[x] + (128u >> len));
            }
        }
    }
};
const PrecodeSpace &precode_space() {
    static const PrecodeSpace p;
    return p;
}

}  // namespace

bool may_start_block(const uint8_t *in, size_t n, uint64_t bit) {
    uint64_t v = peek64(in, n, bit);
    uint32_t type = uint32_t(v >> 1) & 3;
    if (type == 2) {
        if (((v >> 3) & 31) > 29 || ((v >> 8) & 31) > 29) return false;
        // The code-length code's lengths, four at a time through a table of their share of
        // the code space: complete means exactly all of it (and so two codes at least).
        unsigned hclen = unsigned((v >> 13) & 15) + 4;
        uint64_t w = peek64(in, n, bit + 17) & ((uint64_t(1) << (3 * hclen)) - 1);
        const uint16_t *space = precode_space().share;
        return space[w & 4095] + space[w >> 12 & 4095] + space[w >> 24 & 4095] + space[w >> 36 & 4095] +
                   space[w >> 48 & 4095] ==
               128;
    }
    if (type == 0) {
        size_t byte = size_t((bit + 3 + 7) >> 3);
        if (byte + 4 > n) return false;
        return (in[byte] ^ in[byte + 2]) == 0xff && (in[byte + 1] ^ in[byte + 3]) == 0xff;
    }
    return false;
}

// Positions are taken 56 at a time: word operations find, for all of them at once, those
// whose first header bits can pass (a dynamic block with counts in range, or a stored block
// where a length and its complement lie ahead), and only those get the full check. One
// position at a time with a branch on each test costs over twice as much: the tests pass
// at random, and the branches cannot be predicted.
uint64_t next_candidate(const uint8_t *in, size_t n, uint64_t from, uint64_t to) {
    constexpr unsigned kSpan = 56;
    for (uint64_t base = from; base < to; base += kSpan) {
        // Two words of the stream from the byte of `base` on: b[k] holds, at bit i, the
        // stream's bit base + i + k.
        const size_t at = size_t(base >> 3);
        uint64_t lo = 0, hi = 0;
        if (at + 16 <= n) {
            std::memcpy(&lo, in + at, 8);
            std::memcpy(&hi, in + at + 8, 8);
        } else {
            for (size_t i = 0; i < 16 && at + i < n; ++i) (i < 8 ? lo : hi) |= uint64_t(in[at + i]) << (8 * (i & 7));
        }
        uint64_t b[13];
        for (unsigned k = 1; k < 13; ++k) {
            const unsigned r = unsigned(base & 7) + k;  // 1 to 19
            b[k] = lo >> r | hi << (64 - r);
        }
        // Bit i stands for the position base + i. A dynamic block: type bits 0 then 1, and
        // neither count of codes 30 or 31 (the four high bits of five all set).
        uint64_t maybe = ~b[1] & b[2] & ~(b[4] & b[5] & b[6] & b[7]) & ~(b[9] & b[10] & b[11] & b[12]);
        // A stored block's length field is in the byte after its header's; the check on the
        // few bytes these positions can reach tells whether any of them may be one.
        const size_t first = size_t((base + 10) >> 3), last = size_t((base + kSpan - 1 + 10) >> 3);
        for (size_t byte = first; byte <= last && byte + 4 <= n; ++byte) {
            if ((in[byte] ^ in[byte + 2]) == 0xff && (in[byte + 1] ^ in[byte + 3]) == 0xff) {
                maybe |= ~b[1] & ~b[2];
                break;
            }
        }
        maybe &= (uint64_t(1) << kSpan) - 1;
        if (to - base < kSpan) maybe &= (uint64_t(1) << (to - base)) - 1;
        for (; maybe; maybe &= maybe - 1) {
            const uint64_t bit = base + unsigned(__builtin_ctzll(maybe));
            if (may_start_block(in, n, bit)) return bit;
        }
    }
    return to;
}

}  // namespace unzip32::parallel
