// crc32.cpp: the slice CRC-32 and the tables of its rolling form.
#include "crc32.h"

#include <libdeflate.h>

#include <array>
#include <vector>

namespace checks {
namespace {

// The raw register `state` carried over `count` zero bytes; linear in `state`.
uint32_t OverZeros(uint32_t state, uint64_t count) {
    static const std::vector<unsigned char> zeros(1 << 16, 0);
    // libdeflate's value is the register inverted before and after.
    uint32_t crc = ~state;
    while (count > 0) {
        const size_t piece = count < zeros.size() ? static_cast<size_t>(count) : zeros.size();
        crc = libdeflate_crc32(crc, zeros.data(), piece);
        count -= piece;
    }
    return ~crc;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const void *data, size_t size) { return libdeflate_crc32(crc, data, size); }

// With s the register over the window w1..wS (started at all ones) and K the all-ones start
// carried over S zero bytes, s - K is linear in the window's bytes; moving the window drops
// w1's contribution, which is its one-byte value carried over S more bytes.
RollingCrc::RollingCrc(uint64_t window) {
    after_ones_ = OverZeros(0xffffffffu, window);
    uint32_t basis[32];
    for (int bit = 0; bit < 32; ++bit) basis[bit] = OverZeros(uint32_t(1) << bit, window);
    for (int b = 0; b < 256; ++b) {
        uint32_t value = 0;
        for (int bit = 0; bit < 32; ++bit) {
            if (kTable[b] >> bit & 1) value ^= basis[bit];
        }
        leaving_[b] = value;
    }
}

}  // namespace checks
