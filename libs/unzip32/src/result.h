// result.h: the engine's return codes and how per-member outcomes fold into one.
#pragma once

#include <cstdint>

#include "unzip32.h"

namespace unzip32 {

// The codes are numbered in order of severity, so folding is taking the larger one.
inline int32_t fold_code(int32_t current, int32_t next) { return next > current ? next : current; }

}  // namespace unzip32
