// run_archive.cpp: drives the library's C interface over a whole archive, as a caller does.
#include "run_archive.h"

#include <cstring>

namespace acetest {

AceHandle OpenArchive(const std::string &archive, uint32_t *open_result) {
    AceOpenRecord open{};
    open.archive_name = archive.c_str();
    open.open_mode = 1;
    AceHandle handle = ACEOpenArchive(&open);
    if (open_result) *open_result = open.open_result;
    return handle;
}

ArchiveRun RunArchive(const std::string &archive, int32_t operation, const std::string &destination,
                      const char *password) {
    ArchiveRun run;
    AceHandle handle = OpenArchive(archive, &run.open_result);
    if (!handle) return run;
    if (password) ACESetPassword(handle, password);
    AceHeaderRecord header{};
    while ((run.end = ACEReadHeader(handle, &header)) == ACE_OK) {
        EntryOutcome outcome;
        outcome.name = header.file_name;
        std::memcpy(outcome.values, header.values, sizeof outcome.values);
        const std::string dest = destination + "/" + outcome.name;
        outcome.result = ACEProcessFile(handle, operation, dest.c_str());
        run.entries.push_back(outcome);
    }
    ACECloseArchive(handle);
    return run;
}

}  // namespace acetest
