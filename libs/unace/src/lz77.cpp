// lz77.cpp: the ACE LZ77 symbol decoder (method 1, and the LZ77 core of method 2).
#include "lz77.h"

#include <algorithm>
#include <cstring>

namespace unace {

Status Lz77Decoder::ReadBlockHeader() {
    UNACE_TRY(main_.Read(bits_, kCodeWidth, blocked_ ? 283 : 282));
    UNACE_TRY(lengths_.Read(bits_, kCodeWidth, 255));
    symbols_left_ = bits_.Read(15);
    if (bits_.Overrun()) return ACE_ERROR_TRUNCATED;
    if (symbols_left_ == 0) return ACE_ERROR_CORRUPT;
    return ACE_OK;
}

Status Lz77Decoder::Decode(size_t soft, size_t hard, size_t &produced, bool &mode_switch) {
    mode_switch = false;
    // The loop's state lives in locals (the bit window in a cursor): stores into the ring
    // are byte stores, which could otherwise alias every member and force it to be
    // reloaded after each byte written. Members are brought up to date on the way out.
    uint8_t *__restrict const ring = history_.Ring();
    const size_t mask = history_.Size() - 1;
    const uint64_t start = history_.Total();
    uint64_t at = start;
    // Positions, not counts, so that fewer values stay live in the loop. Literals stop at
    // soft_end, matches must not pass hard_end (a segment's or the entry's end).
    const uint64_t soft_end = start + soft;
    const uint64_t hard_end = start + std::min<uint64_t>(hard, UINT64_MAX - start);
    // Bytes reachable by a match: the dictionary, and no further back than the history
    // this entry may see (its own output unless the archive is solid): a distance may be
    // at most at - reach_base.
    const uint64_t reach_base = start - std::min<uint64_t>(history_.Available(), dictionary_size_);
    const uint64_t dictionary_size = dictionary_size_;
    unsigned symbols_left = symbols_left_;
    uint32_t recent0 = recent_[0], recent1 = recent_[1], recent2 = recent_[2], recent3 = recent_[3];
    Status status = ACE_OK;
    BitCursor bits(bits_);

    // Invariant: at <= hard_end (literals stop at soft_end <= hard_end, matches are checked).
    while (at < soft_end) {
        if (symbols_left == 0) {
            symbols_left_ = 0;
            bits.Suspend();
            status = ReadBlockHeader();
            bits.Resume();
            if (status != ACE_OK) goto out;
            symbols_left = symbols_left_;
        }
        {
            const HuffmanTable::View<kCodeWidth> main(main_), lengths(lengths_);
            while (symbols_left > 0 && at < soft_end) {
                // 56 bits: the main code (at most 11), a new distance's extra bits (at most
                // 21) and the length code (at most 11).
                bits.Ensure();
                const unsigned symbol = main.Decode(bits);
                --symbols_left;

                if (symbol < 256) {
                    ring[at++ & mask] = static_cast<uint8_t>(symbol);
                } else {
                    uint32_t distance_code;  // distance - 1
                    unsigned length;
                    if (symbol < 260) {
                        const unsigned k = symbol - 256;
                        // The k-th recent distance moves to the front.
                        distance_code = recent0;
                        if (k >= 1) std::swap(distance_code, recent1);
                        if (k >= 2) std::swap(distance_code, recent2);
                        if (k >= 3) std::swap(distance_code, recent3);
                        recent0 = distance_code;
                        const unsigned l = lengths.Decode(bits);
                        if (UNACE_UNLIKELY(l > 255)) {  // no code
                            status = ACE_ERROR_CORRUPT;
                            goto out;
                        }
                        length = l + (k < 2 ? 2 : 3);
                    } else if (symbol < kModeSwitch) {
                        const unsigned n = symbol - 260;
                        distance_code = n < 2 ? n : (1u << (n - 1)) + bits.Read(n - 1);
                        recent3 = recent2;
                        recent2 = recent1;
                        recent1 = recent0;
                        recent0 = distance_code;
                        const unsigned l = lengths.Decode(bits);
                        if (UNACE_UNLIKELY(l > 255)) {
                            status = ACE_ERROR_CORRUPT;
                            goto out;
                        }
                        // Without branches: which case holds follows the data.
                        length = l + 2 + (distance_code > 255) + (distance_code > 8191);
                    } else if (symbol == kModeSwitch) {
                        // Only method 2's table can hold it (method 1's stops at 282).
                        mode_switch = true;
                        goto out;
                    } else {  // no code
                        status = ACE_ERROR_CORRUPT;
                        goto out;
                    }
                    const uint64_t distance = uint64_t{distance_code} + 1;
                    if (UNACE_UNLIKELY(distance > at - reach_base || distance > dictionary_size ||
                                       length > hard_end - at)) {
                        status = ACE_ERROR_CORRUPT;
                        goto out;
                    }
                    const size_t to_pos = at & mask, from_pos = (at - distance) & mask;
                    uint8_t *to = ring + to_pos;
                    const uint8_t *source = ring + from_pos;
                    // Whole pieces at a time, each piece's source already final because it
                    // lies at least a piece back. Up to a piece less one byte past the match
                    // is scribbled over: ring bytes there are older than any match can
                    // reach (the ring is twice the dictionary) and were handed on long ago
                    // (it is at least twice History::kMaxPending).
                    if (distance >= 16 && to_pos + length + 16 <= mask + 1 && from_pos + length + 16 <= mask + 1) {
                        for (unsigned i = 0; i < length; i += 16) std::memcpy(to + i, source + i, 16);
                    } else if (distance >= 8 && to_pos + length + 8 <= mask + 1 && from_pos + length + 8 <= mask + 1) {
                        for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, source + i, 8);
                    } else {
                        uint64_t from = at - distance;
                        for (unsigned i = 0; i < length; ++i) ring[(at + i) & mask] = ring[from++ & mask];
                    }
                    at += length;
                }
                if (UNACE_UNLIKELY(bits.Overrun())) {
                    status = ACE_ERROR_TRUNCATED;
                    goto out;
                }
            }
        }
    }
out:
    symbols_left_ = symbols_left;
    recent_[0] = recent0;
    recent_[1] = recent1;
    recent_[2] = recent2;
    recent_[3] = recent3;
    produced = static_cast<size_t>(at - history_.Total());
    history_.Advance(produced);
    return status;
}

}  // namespace unace
