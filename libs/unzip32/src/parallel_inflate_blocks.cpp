// parallel_inflate_blocks.cpp: finding where a deflate block may start.
#include "parallel_inflate_blocks.h"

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
                   space[w >> 48 & 4095] == 128;
    }
    if (type == 0) {
        size_t byte = size_t((bit + 3 + 7) >> 3);
        if (byte + 4 > n) return false;
        return (in[byte] ^ in[byte + 2]) == 0xff && (in[byte + 1] ^ in[byte + 3]) == 0xff;
    }
    return false;
}

uint64_t next_candidate(const uint8_t *in, size_t n, uint64_t from, uint64_t to) {
    for (uint64_t bit = from; bit < to; ++bit)
        if (may_start_block(in, n, bit)) return bit;
    return to;
}

}  // namespace unzip32::parallel
