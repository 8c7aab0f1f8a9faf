// status.h: the result codes every internal step returns (the public AceResult values).
#pragma once

#include <cstdint>

#include "unace.h"

namespace unace {

using Status = int32_t;

// The checks inside the decoders' per-symbol loops (the bit reader's refill, the Huffman
// lookup, the LZ77 copy's bounds, the overrun at the end of a block) go through this hint:
// damaged data is rare there, and the happy path stays straight. The checks met once per
// block or per header are plain conditions: the compiler gains nothing from a hint there.
// UNACE_TRY marks every failed step as unlikely too.
#define UNACE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define UNACE_LIKELY(x) __builtin_expect(!!(x), 1)

// Returns from the current function when a step failed.
#define UNACE_TRY(expr)                                                    \
    do {                                                                   \
        ::unace::Status unace_status_ = (expr);                            \
        if (UNACE_UNLIKELY(unace_status_ != ACE_OK)) return unace_status_; \
    } while (0)

}  // namespace unace
