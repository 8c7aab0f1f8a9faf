// ace_tool.cpp: tests or extracts archives through libunace.so, for the benchmark.
//   ace_tool t ARCHIVE...     ace_tool x ARCHIVE FOLDER
// Testing several archives in one process shows the decoder without the start-up of a
// process per archive. Exit code: 0 when every entry succeeded, 1 otherwise.
// Nothing here needs the C++ library, so that the tool starts as a caller of libunace.so
// alone would: the benchmark's small archives time mostly start-up.
#include <cstdio>
#include <cstring>

#include "unace.h"

namespace {

// Tests (folder empty) or extracts one archive; returns the number of entries that failed.
int Process(const char *archive, const char *folder) {
    AceOpenRecord open{};
    open.archive_name = archive;
    open.open_mode = 1;
    AceHandle handle = ACEOpenArchive(&open);
    if (!handle) {
        std::fprintf(stderr, "%s: cannot open (%u)\n", archive, open.open_result);
        return 1;
    }
    AceHeaderRecord header{};
    int failures = 0;
    while (ACEReadHeader(handle, &header) == ACE_OK) {
        char dest[4096 + sizeof header.file_name] = "";
        if (folder &&
            std::snprintf(dest, sizeof dest, "%s/%s", folder, header.file_name) >= static_cast<int>(sizeof dest)) {
            std::fprintf(stderr, "%s: destination too long\n", header.file_name);
            ACEProcessFile(handle, ACE_SKIP, nullptr);
            ++failures;
            continue;
        }
        const int32_t result = ACEProcessFile(handle, folder ? ACE_EXTRACT : ACE_TEST, dest);
        if (result != ACE_OK) {
            std::fprintf(stderr, "%s: %d\n", header.file_name, result);
            ++failures;
        }
    }
    ACECloseArchive(handle);
    return failures;
}

}  // namespace

int main(int argc, char **argv) {
    const bool test = argc >= 3 && std::strcmp(argv[1], "t") == 0;
    const bool extract = argc == 4 && std::strcmp(argv[1], "x") == 0;
    if (!test && !extract) {
        std::fprintf(stderr, "usage: ace_tool t ARCHIVE... | ace_tool x ARCHIVE FOLDER\n");
        return 2;
    }
    int failures = 0;
    if (extract) {
        failures = Process(argv[2], argv[3]);
    } else {
        for (int i = 2; i < argc; ++i) failures += Process(argv[i], nullptr);
    }
    return failures ? 1 : 0;
}
