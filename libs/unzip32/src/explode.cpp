// explode.cpp: implode (method 6), PKZIP 1's sliding dictionary of 4 or 8 KiB with
// Shannon-Fano coded lengths and distances and, optionally, literals.
//
// Each tree is stored as run lengths of code lengths; its codes are canonical with every
// bit complemented. A match's distance takes 6 (4 KiB) or 7 (8 KiB) raw low bits and its
// coded high bits; its length is coded, 63 adding a raw byte, on top of 2 (or 3 with a
// literal tree). Bytes before the start of the output read as zeros.
#include <algorithm>
#include <memory>

#include "bit_input.h"
#include "legacy_methods.h"

namespace unzip32 {

namespace {

bool read_tree(BitInput &bits, unsigned symbols, PrefixCode &code) {
    uint8_t lengths[256] = {};
    unsigned bytes = bits.take(8) + 1, k = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        unsigned b = bits.take(8);
        unsigned length = (b & 15) + 1, count = (b >> 4) + 1;
        if (k + count > symbols) return false;
        while (count--) lengths[k++] = uint8_t(length);
    }
    return k == symbols && !bits.overrun() && code.build(lengths, symbols, false);
}

}  // namespace

DecodeStatus explode(Input &in, Sink &out, uint64_t expected, uint16_t flags) {
    const bool large = flags & 2, literal_tree = flags & 4;
    const unsigned low_bits = large ? 7 : 6;
    const unsigned min_length = literal_tree ? 3 : 2;
    BitInput bits(in);
    auto ended = [&] { return in.failed() ? DecodeStatus::input_failed : DecodeStatus::truncated; };
    auto code = std::make_unique<PrefixCode[]>(3);
    PrefixCode &literals = code[0], &lengths = code[1], &distances = code[2];
    if (expected == 0) return DecodeStatus::ok;
    if (literal_tree && !read_tree(bits, 256, literals)) return bits.overrun() ? ended() : DecodeStatus::corrupt;
    if (!read_tree(bits, 64, lengths) || !read_tree(bits, 64, distances))
        return bits.overrun() ? ended() : DecodeStatus::corrupt;

    OutWindow window(out, large ? 8192 : 4096);
    while (window.total() < expected) {
        if (bits.take(1)) {
            int b = literal_tree ? literals.decode(bits, true) : int(bits.take(8));
            if (b < 0) return DecodeStatus::corrupt;
            if (!window.put(uint8_t(b))) return DecodeStatus::sink_stopped;
        } else {
            unsigned low = bits.take(low_bits);
            int high = distances.decode(bits, true);
            int len = lengths.decode(bits, true);
            if (high < 0 || len < 0) return DecodeStatus::corrupt;
            size_t distance = (size_t(high) << low_bits | low) + 1;
            size_t length = size_t(len) + min_length;
            if (len == 63) length += bits.take(8);
            // PKZIP's last match may reach past the declared size; the size ends the stream.
            length = size_t(std::min<uint64_t>(length, expected - window.total()));
            if (!window.copy(distance, length)) return DecodeStatus::sink_stopped;
        }
        if (bits.overrun()) return ended();
    }
    return window.flush() ? DecodeStatus::ok : DecodeStatus::sink_stopped;
}

}  // namespace unzip32
