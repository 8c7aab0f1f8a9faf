// run_archive.cpp: drives the library's C interface over a whole archive, as a caller does.
#include "run_archive.h"

#include <cstring>

namespace acetest {

ArchiveRun RunArchive(const std::string &archive, int32_t operation, const std::string &destination,
                      const char *password) {
    ArchiveRun run;
    AceOpenRecord open{};
    open.archive_name = archive.c_str();
    open.open_mode = 1;
    AceHandle handle = ACEOpenArchive(&open);
    run.open_result = open.open_result;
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
