// prefix_code.cpp: canonical prefix codes for the hand-written decoders.
#include "bit_input.h"

namespace unzip32 {

bool PrefixCode::build(const uint8_t *lengths, unsigned count, bool allow_incomplete) {
    std::memset(counts_, 0, sizeof(counts_));
    std::memset(fast_, 0, sizeof(fast_));
    for (unsigned i = 0; i < count; ++i) {
        if (lengths[i] > kMaxLength) return false;
        ++counts_[lengths[i]];
    }
    counts_[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        left = (left << 1) - counts_[len];
        if (left < 0) return false;
    }
    if (left > 0 && !allow_incomplete) return false;

    uint16_t offsets[kMaxLength + 2] = {};
    for (unsigned len = 1; len <= kMaxLength; ++len) offsets[len + 1] = uint16_t(offsets[len] + counts_[len]);
    symbols_.assign(offsets[kMaxLength + 1], 0);
    for (unsigned i = 0; i < count; ++i)
        if (lengths[i]) symbols_[offsets[lengths[i]]++] = uint16_t(i);

    // The short codes, bit-reversed, since bits arrive least significant first.
    uint32_t code = 0;
    size_t k = 0;
    for (unsigned len = 1; len <= kFastBits; ++len) {
        for (unsigned n = 0; n < counts_[len]; ++n, ++code, ++k) {
            uint32_t rev = 0;
            for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
            for (uint32_t idx = rev; idx < (1u << kFastBits); idx += 1u << len)
                fast_[idx] = uint16_t(symbols_[k] << 5 | len);
        }
        code <<= 1;
    }
    return true;
}

int PrefixCode::decode(BitInput &in, bool inverted) const {
    in.need(kMaxLength);
    uint32_t bits = in.peek(kMaxLength);
    if (inverted) bits = ~bits & ((1u << kMaxLength) - 1);
    if (uint16_t e = fast_[bits & ((1u << kFastBits) - 1)]) {
        in.drop(e & 31);
        return e >> 5;
    }
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        code |= int((bits >> (len - 1)) & 1u);
        int count = counts_[len];
        if (code - first < count) {
            in.drop(len);
            return symbols_[size_t(index + code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

}  // namespace unzip32
