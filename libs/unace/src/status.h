// status.h: the result codes every internal step returns (the public AceResult values).
#pragma once

#include <cstdint>

#include "unace.h"

namespace unace {

using Status = int32_t;

// Every corruption check of the decoders goes through this hint: damaged data is rare,
// and the happy path stays straight.
#define UNACE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define UNACE_LIKELY(x) __builtin_expect(!!(x), 1)

// Returns from the current function when a step failed.
#define UNACE_TRY(expr)                                                    \
    do {                                                                   \
        ::unace::Status unace_status_ = (expr);                            \
        if (UNACE_UNLIKELY(unace_status_ != ACE_OK)) return unace_status_; \
    } while (0)

}  // namespace unace
