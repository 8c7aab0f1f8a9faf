// run_archive.h: drives the library's C interface over a whole archive, as a caller does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unace.h"

namespace acetest {

struct EntryOutcome {
    std::string name;
    int32_t result;
    uint32_t values[8];
};
struct ArchiveRun {
    uint32_t open_result = 0;
    std::vector<EntryOutcome> entries;
    int32_t end = 0;  // what the last ACEReadHeader returned
    int32_t Result(const std::string &name) const {
        for (const auto &e : entries)
            if (e.name == name) return e.result;
        return -1;
    }
};

// Opens `archive` for processing its entries one by one; `open_result`, when given, gets
// the open record's result.
AceHandle OpenArchive(const std::string &archive, uint32_t *open_result = nullptr);

// Opens `archive`, sets `password` when given, and processes every entry with `operation`
// (extracting below `destination`).
ArchiveRun RunArchive(const std::string &archive, int32_t operation, const std::string &destination = "",
                      const char *password = nullptr);

}  // namespace acetest
