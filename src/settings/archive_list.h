// archive_list.h: the archive list of the last scan of the input folder, kept below the
// windows that share it. The main window's scan is its only writer; the run and the set
// check read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

// InputPath ends with '/'; ArchiveNames[1..ArchiveCount] hold the names in the order found,
// entry 0 unused. The list never shrinks: entries above ArchiveCount are stale.
inline std::string InputPath;
inline std::vector<std::string> ArchiveNames;
inline int16_t ArchiveCount = 0;

}  // namespace zelk
