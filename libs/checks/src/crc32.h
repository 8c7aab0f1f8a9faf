// crc32.h: the CRC-32 of zip, SFV and PAR2 slices, and its rolling form for the slice scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace checks {

// The CRC-32 of `size` bytes continued from `crc` (0 to start); libdeflate's, which runs on
// the CPU's carry-less multiply.
uint32_t Crc32(uint32_t crc, const void *data, size_t size);

// The byte table of the CRC-32 (polynomial 0xEDB88320, bits reflected).
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// The CRC-32 of a window of a fixed length moved one byte at a time: each step costs two
// table look-ups however long the window is, which is what makes a scan for slices at
// every offset of a file affordable.
class RollingCrc {
public:
    explicit RollingCrc(uint64_t window);
    // The CRC of the window moved on by one byte: `out` leaves at the front, `in` enters at
    // the back; `crc` is that of the window before the move.
    uint32_t Slide(uint32_t crc, uint8_t in, uint8_t out) const {
        const uint32_t state = ~crc ^ after_ones_;
        const uint32_t moved = (state >> 8) ^ kTable[(state ^ in) & 0xff];
        return ~(moved ^ after_ones_ ^ leaving_[out]);
    }

private:
    static constexpr std::array<uint32_t, 256> kTable = MakeCrcTable();
    uint32_t leaving_[256];    // what a byte contributes once `window` bytes follow it
    uint32_t after_ones_ = 0;  // the register's start value carried over `window` zero bytes
};

}  // namespace checks
