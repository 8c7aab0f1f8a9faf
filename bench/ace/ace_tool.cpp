// ace_tool.cpp: tests or extracts one archive through libunace.so, for the benchmark.
//   ace_tool t ARCHIVE        ace_tool x ARCHIVE FOLDER
// Exit code: 0 when every entry succeeded, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "unace.h"

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[1], "t") != 0 && std::strcmp(argv[1], "x") != 0) ||
        (argv[1][0] == 'x' && argc != 4)) {
        std::fprintf(stderr, "usage: ace_tool t ARCHIVE | ace_tool x ARCHIVE FOLDER\n");
        return 2;
    }
    const bool extract = argv[1][0] == 'x';
    AceOpenRecord open{};
    open.archive_name = argv[2];
    open.open_mode = 1;
    AceHandle handle = ACEOpenArchive(&open);
    if (!handle) {
        std::fprintf(stderr, "%s: cannot open (%u)\n", argv[2], open.open_result);
        return 1;
    }
    AceHeaderRecord header{};
    int failures = 0;
    while (ACEReadHeader(handle, &header) == ACE_OK) {
        const std::string dest = extract ? std::string(argv[3]) + "/" + header.file_name : "";
        const int32_t result = ACEProcessFile(handle, extract ? ACE_EXTRACT : ACE_TEST, dest.c_str());
        if (result != ACE_OK) {
            std::fprintf(stderr, "%s: %d\n", header.file_name, result);
            ++failures;
        }
    }
    ACECloseArchive(handle);
    return failures ? 1 : 0;
}
