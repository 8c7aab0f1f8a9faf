// parallel_inflate_window.cpp: turning a speculative decode's 16-bit symbols into bytes.
#include "parallel_inflate_window.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "inflate_blocks.h"

namespace unzip32::parallel {

bool resolve(const uint16_t *sym, size_t count, uint8_t *dst, const uint8_t *window_end, size_t have) {
    const uint32_t lowest = have >= kWindow ? 0 : uint32_t(kWindow - have);
    bool bad = false;
    auto one = [&](size_t i) {
        uint32_t v = sym[i];
        if (LIKELY(v < kMarkerBase)) {
            dst[i] = uint8_t(v);
            return;
        }
        uint32_t w = v - kMarkerBase;
        if (UNLIKELY(w < lowest)) {
            bad = true;  // before the stream's start
            dst[i] = 0;
            return;
        }
        dst[i] = *(window_end - (kWindow - w));
    };
    size_t i = 0;
    // Runs without a marker, the common case once a chunk is some way past its start, are
    // narrowed 16 at a time.
    for (; i + 16 <= count; i += 16) {
#if defined(__SSE2__)
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + i + 8));
        __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(int16_t(0xff00)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(a, b));
            continue;
        }
#else
        uint16_t any = 0;
        for (size_t k = 0; k < 16; ++k) any |= sym[i + k];
        if (any < kMarkerBase) {
            for (size_t k = 0; k < 16; ++k) dst[i + k] = uint8_t(sym[i + k]);
            continue;
        }
#endif
        for (size_t k = 0; k < 16; ++k) one(i + k);
    }
    for (; i < count; ++i) one(i);
    return !bad;
}

}  // namespace unzip32::parallel
