// central_sizes.h: how many bytes a zip archive's members take once extracted, as its
// central directory states them, read before a run to warn of a disk too small.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelk {

// The sum of the uncompressed sizes that the central directory of the zip archive at
// `path` states (ZIP64 sizes included), or nothing when no central directory can be
// found. Only the end records and the directory are read, never a member's data.
std::optional<uint64_t> StatedUnpackedSize(const std::string &path);

}  // namespace zelk
