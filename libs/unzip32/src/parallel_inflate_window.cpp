// parallel_inflate_window.cpp: turning a speculative decode's 16-bit symbols into bytes.
#include "parallel_inflate_window.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "inflate_blocks.h"

namespace unzip32::parallel {

namespace {

// Runs without a marker, the common case once a chunk is some way past its start, are
// narrowed 16 at a time; true when these 16 were.
inline bool narrow16(const uint16_t *sym, uint8_t *dst) {
#if defined(__SSE2__)
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sym));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + 8));
    __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(int16_t(0xff00)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xffff) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(a, b));
    return true;
#else
    uint16_t any = 0;
    for (size_t k = 0; k < 16; ++k) any |= sym[k];
    if (any >= kMarkerBase) return false;
    for (size_t k = 0; k < 16; ++k) dst[k] = uint8_t(sym[k]);
    return true;
#endif
}

// Eight symbols through the table, stored as one word: eight byte stores cost more than
// the lookups.
inline void lookup8(const uint16_t *sym, uint8_t *dst, const uint8_t *table) {
    uint64_t word = 0;
    for (unsigned k = 0; k < 8; ++k) word |= uint64_t(table[sym[k]]) << (8 * k);
    std::memcpy(dst, &word, 8);
}

// With a whole window every symbol is an index into one table, the 256 byte values then
// the window: no branch per symbol. Markers spread through a chunk as matches copy them,
// so text is often marked from end to end (half its symbols and nearly every run of 16):
// after a few runs with a marker in a row, runs without one are looked for again only
// every 1024 symbols, since a failed look costs as much as the lookups.
void resolve_with_window(const uint16_t *sym, size_t count, uint8_t *dst, const uint8_t *window_end) {
    uint8_t table[kMarkerBase + kWindow];
    for (unsigned v = 0; v < kMarkerBase; ++v) table[v] = uint8_t(v);
    std::memcpy(table + kMarkerBase, window_end - kWindow, kWindow);
    size_t i = 0;
    unsigned marked = 0;  // runs with a marker in a row
    for (; i + 16 <= count; i += 16) {
        if (marked < 4 || (i & 1023) == 0) {
            if (narrow16(sym + i, dst + i)) {
                marked = 0;
                continue;
            }
            ++marked;
        }
        lookup8(sym + i, dst + i, table);
        lookup8(sym + i + 8, dst + i + 8, table);
    }
    for (; i < count; ++i) dst[i] = table[sym[i]];
}

}  // namespace

bool resolve(const uint16_t *sym, size_t count, uint8_t *dst, const uint8_t *window_end, size_t have) {
    if (have >= kWindow) {
        resolve_with_window(sym, count, dst, window_end);
        return true;
    }
    // Near the stream's start: a marker may name a byte before it, which no stream has.
    const uint32_t lowest = uint32_t(kWindow - have);
    bool bad = false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = sym[i];
        if (LIKELY(v < kMarkerBase)) {
            dst[i] = uint8_t(v);
            continue;
        }
        uint32_t w = v - kMarkerBase;
        if (UNLIKELY(w < lowest)) {
            bad = true;
            dst[i] = 0;
            continue;
        }
        dst[i] = *(window_end - (kWindow - w));
    }
    return !bad;
}

}  // namespace unzip32::parallel
