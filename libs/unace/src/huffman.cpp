// huffman.cpp: ACE Huffman tables: code widths sent in the stream, codes derived by ACE's own sort.
#include "huffman.h"

#include <utility>

namespace unace {
namespace {

// The archiver orders widths with this exact exchange sort; codes of equal width are
// handed out in the reverse of the order it leaves them in, so a stable or canonical
// ordering gives different (wrong) codes. Recursion depth is bounded by the alphabet
// size (at most 289 symbols).
void AceSort(uint8_t *key, uint16_t *sym, int lo, int hi) {
    auto swap_entries = [&](int a, int b) {
        std::swap(key[a], key[b]);
        std::swap(sym[a], sym[b]);
    };
    const uint8_t pivot = key[hi];
    int i = lo, j = hi;
    do {
        while (key[i] > pivot) ++i;
        while (key[j] < pivot) --j;
        if (i <= j) {
            swap_entries(i, j);
            ++i;
            --j;
        }
    } while (i < j);
    if (lo < j) {
        if (lo < j - 1)
            AceSort(key, sym, lo, j);
        else if (key[lo] < key[j])
            swap_entries(lo, j);
    }
    if (i < hi) {
        if (i < hi - 1)
            AceSort(key, sym, i, hi);
        else if (key[i] < key[hi])
            swap_entries(i, hi);
    }
}

}  // namespace

Status HuffmanTable::Build(const uint8_t *widths, unsigned count, unsigned max_width) {
    if (count == 0 || count > kMaxSymbols || max_width == 0 || max_width > 11) return ACE_ERROR_CORRUPT;
    uint8_t key[kMaxSymbols];
    uint16_t sym[kMaxSymbols];
    for (unsigned i = 0; i < count; ++i) {
        key[i] = widths[i];
        sym[i] = static_cast<uint16_t>(i);
    }
    if (count > 1) AceSort(key, sym, 0, static_cast<int>(count) - 1);

    unsigned used = 0;
    while (used < count && key[used] != 0) ++used;
    // A lone symbol is read as one bit whatever width was sent.
    const bool lone = used < 2;
    if (used == 0) used = 1;

    max_width_ = max_width;
    const uint32_t space = 1u << max_width;
    lookup_.assign(space, kUnassigned);
    uint32_t next = 0;
    for (int i = static_cast<int>(used) - 1; i >= 0; --i) {
        const unsigned width = key[i];
        if (width > max_width) return ACE_ERROR_CORRUPT;
        const uint32_t span = 1u << (max_width - width);
        if (next + span > space) return ACE_ERROR_CORRUPT;
        const unsigned consumed = lone ? 1 : width;
        const uint16_t entry = static_cast<uint16_t>((consumed << 12) | sym[i]);
        for (uint32_t k = 0; k < span; ++k) lookup_[next + k] = entry;
        next += span;
    }
    return ACE_OK;
}

Status HuffmanTable::Read(BitReader &bits, unsigned max_width, unsigned last_symbol) {
    const unsigned last = bits.Read(9);
    const unsigned lower = bits.Read(4);
    const unsigned upper = bits.Read(4);
    if (last > last_symbol) return ACE_ERROR_CORRUPT;

    uint8_t width_widths[16];
    for (unsigned i = 0; i <= upper; ++i) width_widths[i] = static_cast<uint8_t>(bits.Read(3));
    HuffmanTable width_code;
    UNACE_TRY(width_code.Build(width_widths, upper + 1, 7));

    uint8_t values[kMaxSymbols];
    const unsigned total = last + 1;
    unsigned filled = 0;
    while (filled < total) {
        const int s = width_code.Decode(bits);
        if (bits.Overrun()) return ACE_ERROR_TRUNCATED;
        if (s < 0) return ACE_ERROR_CORRUPT;
        if (static_cast<unsigned>(s) < upper) {
            values[filled++] = static_cast<uint8_t>(s);
        } else {
            unsigned run = bits.Read(4) + 4;
            while (run-- > 0 && filled < total) values[filled++] = 0;
        }
    }
    // Each value is sent as a difference to the previous one, modulo UPPER: a run of
    // zeros repeats the previous width rather than marking the symbols unused.
    if (upper > 0) {
        for (unsigned i = 1; i < total; ++i) values[i] = static_cast<uint8_t>((values[i] + values[i - 1]) % upper);
    }
    for (unsigned i = 0; i < total; ++i) {
        if (values[i] == 0) continue;
        const unsigned width = values[i] + lower;
        if (width > max_width) return ACE_ERROR_CORRUPT;
        values[i] = static_cast<uint8_t>(width);
    }
    if (bits.Overrun()) return ACE_ERROR_TRUNCATED;
    return Build(values, total, max_width);
}

}  // namespace unace
