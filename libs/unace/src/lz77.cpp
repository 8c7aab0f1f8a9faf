// lz77.cpp: the ACE LZ77 symbol decoder (method 1, and the LZ77 core of method 2).
#include "lz77.h"

#include <algorithm>
#include <cstring>

namespace unace {

Status Lz77Decoder::ReadBlockHeader() {
    UNACE_TRY(main_.Read(bits_, 11, blocked_ ? 283 : 282));
    UNACE_TRY(lengths_.Read(bits_, 11, 255));
    symbols_left_ = bits_.Read(15);
    if (bits_.Overrun()) return ACE_ERROR_TRUNCATED;
    if (symbols_left_ == 0) return ACE_ERROR_CORRUPT;
    return ACE_OK;
}

Status Lz77Decoder::Decode(size_t soft, size_t hard, size_t &produced, bool &mode_switch) {
    mode_switch = false;
    // No other pointer reaches the ring here: the decoder state need not be reloaded after
    // every byte written.
    uint8_t *__restrict const ring = history_.Ring();
    constexpr size_t mask = History::kMask;
    const uint64_t start = history_.Total();
    uint64_t at = start;
    // Bytes reachable by a match: the dictionary, and no further back than the history
    // this entry may see (its own output unless the archive is solid).
    const uint64_t reachable_before = std::min<uint64_t>(history_.Available(), dictionary_size_);
    // The bytes are written straight into the ring; the history learns of them however
    // the loop ends.
    auto finish = [&](Status status) {
        produced = static_cast<size_t>(at - start);
        history_.Advance(produced);
        return status;
    };

    // Invariant: at - start <= hard (literals stop at soft <= hard, matches are checked).
    while (at - start < soft) {
        if (symbols_left_ == 0) {
            const Status status = ReadBlockHeader();
            if (status != ACE_OK) return finish(status);
        }
        // 33 bits: the main code (at most 11), then a repeat's length code (at most 11)
        // or a new distance's extra bits (at most 21); a new distance refills again.
        bits_.Ensure();
        const int symbol = main_.DecodeUnchecked(bits_);
        if (UNACE_UNLIKELY(symbol < 0)) return finish(ACE_ERROR_CORRUPT);
        --symbols_left_;

        if (symbol < 256) {
            ring[at++ & mask] = static_cast<uint8_t>(symbol);
        } else if (symbol == static_cast<int>(kModeSwitch)) {
            // Only method 2's table can hold it (method 1's stops at 282).
            mode_switch = true;
            return finish(ACE_OK);
        } else {
            uint32_t distance_code;  // distance - 1
            unsigned length;
            if (symbol < 260) {
                const unsigned k = static_cast<unsigned>(symbol) - 256;
                distance_code = recent_[k];
                for (unsigned i = k; i > 0; --i) recent_[i] = recent_[i - 1];
                recent_[0] = distance_code;
                const int l = lengths_.DecodeUnchecked(bits_);
                if (UNACE_UNLIKELY(l < 0)) return finish(ACE_ERROR_CORRUPT);
                length = static_cast<unsigned>(l) + (k < 2 ? 2 : 3);
            } else {
                const unsigned n = static_cast<unsigned>(symbol) - 260;
                distance_code = n < 2 ? n : (1u << (n - 1)) + bits_.ReadUnchecked(n - 1);
                recent_[3] = recent_[2];
                recent_[2] = recent_[1];
                recent_[1] = recent_[0];
                recent_[0] = distance_code;
                const int l = lengths_.Decode(bits_);
                if (UNACE_UNLIKELY(l < 0)) return finish(ACE_ERROR_CORRUPT);
                length = static_cast<unsigned>(l) + (distance_code <= 255 ? 2 : distance_code <= 8191 ? 3 : 4);
            }
            const uint64_t distance = uint64_t{distance_code} + 1;
            if (UNACE_UNLIKELY(distance > reachable_before + (at - start) || distance > dictionary_size_ ||
                               length > hard - (at - start)))
                return finish(ACE_ERROR_CORRUPT);
            uint64_t from = at - distance;
            const size_t to_pos = at & mask, from_pos = from & mask;
            if (distance >= 8 && to_pos + length + 8 <= History::kSize && from_pos + length + 8 <= History::kSize) {
                // Eight bytes at a time, each piece's source already final because it lies
                // at least 8 bytes back. Up to 7 bytes past the match are scribbled over:
                // ring bytes there are older than any match can reach (the ring is twice
                // the largest dictionary) and were handed on long ago.
                uint8_t *to = ring + to_pos;
                const uint8_t *source = ring + from_pos;
                for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, source + i, 8);
                at += length;
            } else {
                for (unsigned i = 0; i < length; ++i) ring[at++ & mask] = ring[from++ & mask];
            }
        }
        if (UNACE_UNLIKELY(bits_.Overrun())) return finish(ACE_ERROR_TRUNCATED);
    }
    return finish(ACE_OK);
}

}  // namespace unace
