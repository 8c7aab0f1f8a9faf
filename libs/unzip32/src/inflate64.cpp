// inflate64.cpp: deflate64, the 64 KiB-window variant of deflate that ISA-L, libdeflate and
// zlib do not decode. A plain table-driven inflate; with `enhanced` false it decodes
// ordinary deflate, which is how it is checked against zlib.
#include "bit_input.h"
#include "legacy_methods.h"

namespace unzip32 {

namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

class Inflater {
public:
    Inflater(Input &in, Sink &out, bool enhanced)
        : bits_(in), window_(out, enhanced ? 65536 : 32768), enhanced_(enhanced) {}

    DecodeStatus run() {
        for (;;) {
            unsigned final_block = bits_.take(1);
            unsigned type = bits_.take(2);
            DecodeStatus s;
            if (type == 0)
                s = stored();
            else if (type == 1)
                s = fixed();
            else if (type == 2)
                s = dynamic();
            else
                s = DecodeStatus::corrupt;
            if (s != DecodeStatus::ok) return verdict(s);
            if (bits_.overrun()) return verdict(DecodeStatus::truncated);
            if (final_block) break;
        }
        return window_.flush() ? DecodeStatus::ok : DecodeStatus::sink_stopped;
    }

private:
    // A stream that ran into the end of the input is cut short, whatever failed next.
    DecodeStatus verdict(DecodeStatus s) {
        if (bits_.input_failed()) return DecodeStatus::input_failed;
        if (bits_.overrun()) return DecodeStatus::truncated;
        return s;
    }

    DecodeStatus stored() {
        bits_.align();
        uint32_t len = bits_.take(16), nlen = bits_.take(16);
        if (bits_.overrun()) return DecodeStatus::truncated;
        if ((len ^ 0xffffu) != nlen) return DecodeStatus::corrupt;
        uint8_t buf[4096];
        while (len > 0) {
            uint32_t n = len < sizeof(buf) ? len : uint32_t(sizeof(buf));
            if (!bits_.copy_bytes(buf, n)) return DecodeStatus::truncated;
            if (!window_.write(buf, n)) return DecodeStatus::sink_stopped;
            len -= n;
        }
        return DecodeStatus::ok;
    }

    DecodeStatus fixed() {
        if (!fixed_ready_) {
            uint8_t lengths[288 + 32];
            for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            for (unsigned i = 0; i < 32; ++i) lengths[288 + i] = 5;
            fixed_lit_.build(lengths, 288, false);
            fixed_dist_.build(lengths + 288, 32, false);
            fixed_ready_ = true;
        }
        return codes(fixed_lit_, fixed_dist_);
    }

    DecodeStatus dynamic() {
        unsigned hlit = bits_.take(5) + 257, hdist = bits_.take(5) + 1, hclen = bits_.take(4) + 4;
        if (hlit > 286 || (!enhanced_ && hdist > 30)) return DecodeStatus::corrupt;
        uint8_t cl[19] = {};
        for (unsigned i = 0; i < hclen; ++i) cl[kCodeLengthOrder[i]] = uint8_t(bits_.take(3));
        PrefixCode clcode;
        if (!clcode.build(cl, 19, false)) return DecodeStatus::corrupt;
        uint8_t lengths[286 + 32] = {};
        unsigned n = 0;
        while (n < hlit + hdist) {
            int sym = clcode.decode(bits_);
            if (sym < 0) return DecodeStatus::corrupt;
            if (sym < 16) {
                lengths[n++] = uint8_t(sym);
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (sym == 16) {
                if (n == 0) return DecodeStatus::corrupt;
                value = lengths[n - 1];
                repeat = 3 + bits_.take(2);
            } else if (sym == 17) {
                repeat = 3 + bits_.take(3);
            } else {
                repeat = 11 + bits_.take(7);
            }
            if (n + repeat > hlit + hdist) return DecodeStatus::corrupt;
            while (repeat--) lengths[n++] = value;
            if (bits_.exhausted()) return DecodeStatus::truncated;
        }
        if (lengths[256] == 0) return DecodeStatus::corrupt;  // no end of block
        if (!lit_.build(lengths, hlit, false)) return DecodeStatus::corrupt;
        // A lone distance code (or none) is an incomplete code that deflate allows.
        unsigned used = 0;
        for (unsigned i = 0; i < hdist; ++i) used += lengths[hlit + i] != 0;
        if (!dist_.build(lengths + hlit, hdist, used <= 1)) return DecodeStatus::corrupt;
        return codes(lit_, dist_);
    }

    DecodeStatus codes(const PrefixCode &lit, const PrefixCode &dist) {
        const size_t window = enhanced_ ? 65536 : 32768;
        for (;;) {
            int sym = lit.decode(bits_);
            if (sym < 256) {
                if (sym < 0) return DecodeStatus::corrupt;
                if (bits_.exhausted()) return DecodeStatus::truncated;
                if (!window_.put(uint8_t(sym))) return DecodeStatus::sink_stopped;
                continue;
            }
            if (sym == 256) return DecodeStatus::ok;
            sym -= 257;
            if (sym >= 29) return DecodeStatus::corrupt;
            size_t length;
            if (enhanced_ && sym == 28)
                length = 3 + bits_.take(16);
            else
                length = kLengthBase[sym] + bits_.take(kLengthExtra[sym]);
            int d = dist.decode(bits_);
            if (d < 0 || d >= (enhanced_ ? 32 : 30)) return DecodeStatus::corrupt;
            size_t distance = kDistBase[d] + bits_.take(kDistExtra[d]);
            if (distance > window || distance > window_.total()) return DecodeStatus::corrupt;
            if (bits_.exhausted()) return DecodeStatus::truncated;
            if (!window_.copy(distance, length)) return DecodeStatus::sink_stopped;
        }
    }

    BitInput bits_;
    OutWindow window_;
    bool enhanced_;
    PrefixCode lit_, dist_;
    PrefixCode fixed_lit_, fixed_dist_;
    bool fixed_ready_ = false;
};

}  // namespace

DecodeStatus inflate64(Input &in, Sink &out, bool enhanced) { return Inflater(in, out, enhanced).run(); }

}  // namespace unzip32
