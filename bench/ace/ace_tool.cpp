// ace_tool.cpp: tests or extracts archives through libunace.so, for the benchmark.
//   ace_tool t ARCHIVE...     ace_tool x ARCHIVE FOLDER
// Testing several archives in one process shows the decoder without the start-up of a
// process per archive. Exit code: 0 when every entry succeeded, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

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
        const std::string dest = folder ? std::string(folder) + "/" + header.file_name : "";
        const int32_t result = ACEProcessFile(handle, folder ? ACE_EXTRACT : ACE_TEST, dest.c_str());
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
