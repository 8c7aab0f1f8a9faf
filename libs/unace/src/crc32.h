// crc32.h: the ACE CRC-32 (the standard reflected CRC-32 without its final inversion).
#pragma once

#include <cstddef>
#include <cstdint>

#include <libdeflate.h>

namespace unace {

inline constexpr uint32_t kAceCrcStart = 0xFFFFFFFFu;

// ACE keeps the raw register; libdeflate's CRC-32 keeps it inverted, so the value is
// inverted on the way in and out.
inline uint32_t AceCrc32(uint32_t ace_register, const void *data, size_t size) {
    return ~libdeflate_crc32(~ace_register, data, size);
}

// The header check: the low half of the ACE CRC-32 of the covered bytes.
inline uint16_t AceCrc16(const void *data, size_t size) {
    return static_cast<uint16_t>(AceCrc32(kAceCrcStart, data, size) & 0xFFFFu);
}

}  // namespace unace
