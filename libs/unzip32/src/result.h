// result.h: the engine's return codes and how per-member outcomes fold into one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "unzip32.h"

namespace unzip32 {

// The codes from the least severe to the most (the reasons are in unzip32.h). The numbers
// themselves say nothing of severity: a bad password (82) must not hide damaged data (2).
inline constexpr int32_t kSeverityOrder[] = {
    UZ_OK,         UZ_WARNING,        UZ_NO_MATCH,     UZ_STOPPED,   UZ_BAD_PASSWORD,   UZ_UNSUPPORTED,   UZ_DISK_FULL,
    UZ_DATA_ERROR, UZ_UNEXPECTED_EOF, UZ_FORMAT_ERROR, UZ_NO_MEMORY, UZ_INTERNAL_ERROR, UZ_BAD_ARGUMENTS, UZ_NOT_FOUND,
};

// A code's rank in kSeverityOrder; a code not listed ranks with UZ_INTERNAL_ERROR.
inline constexpr size_t severity(int32_t code) {
    for (size_t i = 0; i < std::size(kSeverityOrder); ++i)
        if (kSeverityOrder[i] == code) return i;
    for (size_t i = 0; i < std::size(kSeverityOrder); ++i)
        if (kSeverityOrder[i] == UZ_INTERNAL_ERROR) return i;
    return std::size(kSeverityOrder);
}

// The more severe of two outcomes; the earlier one when they rank alike.
inline constexpr int32_t fold_code(int32_t current, int32_t next) {
    return severity(next) > severity(current) ? next : current;
}

static_assert(fold_code(UZ_BAD_PASSWORD, UZ_DATA_ERROR) == UZ_DATA_ERROR);
static_assert(fold_code(UZ_DATA_ERROR, UZ_BAD_PASSWORD) == UZ_DATA_ERROR);

}  // namespace unzip32
