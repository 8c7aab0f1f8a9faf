// peak_rss.h: the process's peak memory, for tests that bound what a hostile input costs.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace checks {

// AddressSanitizer keeps freed memory in quarantine, so peak memory says nothing there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakRssMeasures = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPeakRssMeasures = false;
#else
inline constexpr bool kPeakRssMeasures = true;
#endif
#else
inline constexpr bool kPeakRssMeasures = true;
#endif

// The growth of the process's peak memory since `before` (a PeakRss()), or 0 where it
// cannot be measured.
inline uint64_t PeakRss();
inline uint64_t PeakGrowth(uint64_t before) { return kPeakRssMeasures ? PeakRss() - before : 0; }

inline uint64_t PeakRss() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace checks
