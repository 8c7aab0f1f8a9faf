// rar3_filters.cpp: the six standard RAR 3 filters as native code. What each does, its
// limits and the signatures of its program are format facts as readers (unar,
// libarchive) document them; RAR keeps the filter's block in the first half of a 256 KiB
// memory and the output of the filters that do not work in place in the second.
#include "rar3_filters.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>

namespace unrar {

namespace {

uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The block may not reach the VM's global area (0x3c000) for the in-place filters, nor
// past half the memory for those that write behind it.
constexpr uint32_t kInPlaceLimit = 0x3c000;
constexpr uint32_t kHalf = kRar3FilterMemory / 2;

void E8(uint8_t *data, uint32_t length, uint32_t file_offset, bool e9) {
    constexpr uint32_t kFileSize = 0x1000000;
    for (uint32_t pos = 0; pos + 4 < length;) {
        uint8_t b = data[pos++];
        if (b == 0xe8 || (e9 && b == 0xe9)) {
            uint32_t offset = pos + file_offset;
            uint32_t addr = Get32(data + pos);
            if (addr & 0x80000000u) {  // negative
                if (((addr + offset) & 0x80000000u) == 0) Put32(data + pos, addr + kFileSize);
            } else if (((addr - kFileSize) & 0x80000000u) != 0) {  // below kFileSize
                Put32(data + pos, addr - offset);
            }
            pos += 4;
        }
    }
}

uint32_t ItaniumBits(const uint8_t *data, unsigned bit_pos, unsigned n) {
    uint32_t v = Get32(data + bit_pos / 8) >> (bit_pos & 7);
    return v & (0xffffffffu >> (32 - n));
}
void SetItaniumBits(uint8_t *data, uint32_t value, unsigned bit_pos, unsigned n) {
    uint8_t *p = data + bit_pos / 8;
    unsigned shift = bit_pos & 7;
    uint32_t mask = ~((0xffffffffu >> (32 - n)) << shift);
    value <<= shift;
    for (unsigned i = 0; i < 4; ++i) {
        p[i] = uint8_t((p[i] & mask) | value);
        mask = (mask >> 8) | 0xff000000u;
        value >>= 8;
    }
}

void Itanium(uint8_t *data, uint32_t length, uint32_t file_offset) {
    static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    file_offset >>= 4;
    for (uint32_t pos = 0; pos + 21 < length; pos += 16, data += 16, ++file_offset) {
        int kind = (data[0] & 0x1f) - 0x10;
        if (kind < 0) continue;
        uint8_t mask = kMasks[kind];
        for (unsigned slot = 0; slot < 3; ++slot) {
            if (!(mask & (1u << slot))) continue;
            unsigned start = slot * 41 + 5;
            if (ItaniumBits(data, start + 37, 4) == 5) {
                uint32_t offset = ItaniumBits(data, start + 13, 20);
                SetItaniumBits(data, (offset - file_offset) & 0xfffff, start + 13, 20);
            }
        }
    }
}

void Delta(uint8_t *memory, uint32_t length, uint32_t channels) {
    uint32_t src = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t prev = 0;
        for (uint32_t dst = length + c; dst < 2 * length; dst += channels)
            memory[dst] = prev = uint8_t(prev - memory[src++]);
    }
}

void Rgb(uint8_t *memory, uint32_t length, uint32_t width, uint32_t pos_r) {
    const uint8_t *src = memory;
    uint8_t *dst = memory + length;
    for (uint32_t c = 0; c < 3; ++c) {
        uint32_t prev = 0;
        for (uint32_t i = c; i < length; i += 3) {
            uint32_t predicted = prev;
            if (i >= width + 3) {
                uint32_t upper = dst[i - width], upper_left = dst[i - width - 3];
                predicted = prev + upper - upper_left;
                int pa = std::abs(int(predicted - prev)), pb = std::abs(int(predicted - upper)),
                    pc = std::abs(int(predicted - upper_left));
                if (pa <= pb && pa <= pc)
                    predicted = prev;
                else if (pb <= pc)
                    predicted = upper;
                else
                    predicted = upper_left;
            }
            dst[i] = uint8_t(predicted - *src++);
            prev = dst[i];
        }
    }
    for (uint32_t i = pos_r; i + 2 < length; i += 3) {
        uint8_t g = dst[i + 1];
        dst[i] = uint8_t(dst[i] + g);
        dst[i + 2] = uint8_t(dst[i + 2] + g);
    }
}

void Audio(uint8_t *memory, uint32_t length, uint32_t channels) {
    const uint8_t *src = memory;
    uint8_t *dst = memory + length;
    for (uint32_t c = 0; c < channels; ++c) {
        uint32_t prev_byte = 0, prev_delta = 0, dif[7] = {};
        int d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        for (uint32_t i = c, count = 0; i < length; i += channels, ++count) {
            d3 = d2;
            d2 = int(prev_delta) - d1;
            d1 = int(prev_delta);
            uint32_t predicted = 8 * prev_byte + uint32_t(k1 * d1) + uint32_t(k2 * d2) + uint32_t(k3 * d3);
            predicted = (predicted >> 3) & 0xff;
            uint32_t cur = *src++;
            predicted -= cur;
            dst[i] = uint8_t(predicted);
            prev_delta = uint32_t(int32_t(int8_t(uint8_t(predicted - prev_byte))));
            prev_byte = predicted;
            int d = int(int8_t(uint8_t(cur))) * 8;
            dif[0] += uint32_t(std::abs(d));
            dif[1] += uint32_t(std::abs(d - d1));
            dif[2] += uint32_t(std::abs(d + d1));
            dif[3] += uint32_t(std::abs(d - d2));
            dif[4] += uint32_t(std::abs(d + d2));
            dif[5] += uint32_t(std::abs(d - d3));
            dif[6] += uint32_t(std::abs(d + d3));
            if ((count & 0x1f) == 0) {
                uint32_t min = dif[0], which = 0;
                dif[0] = 0;
                for (uint32_t j = 1; j < 7; ++j) {
                    if (dif[j] < min) {
                        min = dif[j];
                        which = j;
                    }
                    dif[j] = 0;
                }
                switch (which) {
                    case 1:
                        k1 -= k1 >= -16;
                        break;
                    case 2:
                        k1 += k1 < 16;
                        break;
                    case 3:
                        k2 -= k2 >= -16;
                        break;
                    case 4:
                        k2 += k2 < 16;
                        break;
                    case 5:
                        k3 -= k3 >= -16;
                        break;
                    case 6:
                        k3 += k3 < 16;
                        break;
                    default:
                        break;
                }
            }
        }
    }
}

}  // namespace

Rar3Filter IdentifyRar3Filter(const uint8_t *code, size_t size) {
    if (size == 0) return Rar3Filter::kUnknown;
    uint8_t x = 0;
    for (size_t i = 1; i < size; ++i) x ^= code[i];
    if (x != code[0]) return Rar3Filter::kUnknown;
    struct Signature {
        size_t size;
        uint32_t crc;
        Rar3Filter filter;
    };
    static const Signature kSignatures[] = {
        {53, 0xad576887, Rar3Filter::kE8},       {57, 0x3cd7e57e, Rar3Filter::kE8E9},
        {120, 0x3769893f, Rar3Filter::kItanium}, {29, 0x0e06077d, Rar3Filter::kDelta},
        {149, 0x1c2c5dc8, Rar3Filter::kRgb},     {216, 0xbc85e701, Rar3Filter::kAudio},
    };
    const uint32_t crc = libdeflate_crc32(0, code, size);
    for (const Signature &s : kSignatures)
        if (s.size == size && s.crc == crc) return s.filter;
    return Rar3Filter::kUnknown;
}

uint8_t *RunRar3Filter(Rar3Filter filter, uint8_t *memory, uint32_t length, const uint32_t r[7], uint32_t file_offset) {
    switch (filter) {
        case Rar3Filter::kE8:
        case Rar3Filter::kE8E9:
            if (length > kInPlaceLimit || length < 4) return nullptr;
            E8(memory, length, file_offset, filter == Rar3Filter::kE8E9);
            return memory;
        case Rar3Filter::kItanium:
            if (length > kInPlaceLimit || length < 21) return nullptr;
            Itanium(memory, length, file_offset);
            return memory;
        case Rar3Filter::kDelta:
            if (length > kHalf || r[0] > 1024 || r[0] == 0) return nullptr;
            Delta(memory, length, r[0]);
            return memory + length;
        case Rar3Filter::kRgb: {
            const uint32_t width = r[0] - 3, pos_r = r[1];
            if (length > kHalf || length < 3 || width > length || pos_r > 2) return nullptr;
            Rgb(memory, length, width, pos_r);
            return memory + length;
        }
        case Rar3Filter::kAudio:
            if (length > kHalf || r[0] > 128 || r[0] == 0) return nullptr;
            Audio(memory, length, r[0]);
            return memory + length;
        case Rar3Filter::kUnknown:
            break;
    }
    return nullptr;
}

}  // namespace unrar
