// huffman.h: ACE Huffman tables: code widths sent in the stream, codes derived by ACE's own sort.
#pragma once

#include <cstdint>
#include <vector>

#include "bit_reader.h"
#include "status.h"

namespace unace {

class HuffmanTable {
public:
    static constexpr unsigned kMaxSymbols = 289;  // SOUND tables: 0..288

    // Builds the codes for widths[0..count-1] with codes of at most `max_width` bits.
    // ACE_ERROR_CORRUPT when the code is over-subscribed.
    Status Build(const uint8_t *widths, unsigned count, unsigned max_width);

    // Reads a table as ACE sends it (widths for 0..N, difference-coded through a
    // width code) and builds it. ACE_ERROR_CORRUPT for N > last_symbol, a width above
    // max_width, an over-subscribed code or a bit pattern no code covers.
    Status Read(BitReader &bits, unsigned max_width, unsigned last_symbol);

    // Decodes one symbol; -1 for a bit pattern that no code covers.
    int Decode(BitReader &bits) const {
        uint16_t entry = lookup_[bits.Peek(max_width_)];
        if (UNACE_UNLIKELY(entry == kUnassigned)) return -1;
        bits.Skip(entry >> 12);
        return entry & 0x0FFF;
    }

    // Above every alphabet: what View::Decode gives for a bit pattern no code covers.
    static constexpr unsigned kNoSymbol = 0x0FFF;

    // The table as an inner loop keeps it in locals (see BitCursor), for a table read or
    // built with max_width kWidth (a constant, so that it takes no register). Decode() gives
    // the symbol or kNoSymbol, which the caller's range checks on the symbol catch anyway,
    // so that no branch of its own is spent on it.
    template <unsigned kWidth>
    class View {
    public:
        explicit View(const HuffmanTable &table) : lookup_(table.lookup_.data()) {}
        unsigned Decode(BitCursor &bits) const {
            const uint16_t entry = lookup_[bits.Peek(kWidth)];
            bits.Skip(entry >> 12);  // none for kNoSymbol
            return entry & 0x0FFF;
        }

    private:
        const uint16_t *lookup_;
    };

private:
    // Width 0 and kNoSymbol: no real entry looks like it (a code is at least one bit).
    static constexpr uint16_t kUnassigned = kNoSymbol;
    unsigned max_width_ = 1;
    // Indexed by the next max_width_ bits: symbol in the low 12 bits, code width above.
    std::vector<uint16_t> lookup_;
};

}  // namespace unace
