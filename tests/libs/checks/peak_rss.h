// peak_rss.h: the process's peak memory, for tests that bound what a hostile input costs.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace checks {

inline uint64_t PeakRss() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace checks
