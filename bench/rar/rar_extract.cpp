// rar_extract.cpp: extracts (or tests) one RAR archive through libunrar.so, entry by entry,
// printing each entry's result; the benchmark's driver of the library. It loads the library
// by its path with dlopen, as the program does (binding lazily, as a linked program would).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "unrar.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DESTINATION/ [-t] [-q]\n", argv[0]);
        return 2;
    }
    bool test = false, quiet = false;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-t")) test = true;
        if (!std::strcmp(argv[i], "-q")) quiet = true;
    }
    void *library = dlopen(ZELK_PROGRAM_DIR "/libunrar.so", RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load the library: %s\n", dlerror());
        return 2;
    }
    auto RAROpenArchive = reinterpret_cast<decltype(&::RAROpenArchive)>(dlsym(library, "RAROpenArchive"));
    auto RARReadHeader = reinterpret_cast<decltype(&::RARReadHeader)>(dlsym(library, "RARReadHeader"));
    auto RARProcessFile = reinterpret_cast<decltype(&::RARProcessFile)>(dlsym(library, "RARProcessFile"));
    auto RARCloseArchive = reinterpret_cast<decltype(&::RARCloseArchive)>(dlsym(library, "RARCloseArchive"));
    if (!RAROpenArchive || !RARReadHeader || !RARProcessFile || !RARCloseArchive) {
        std::fprintf(stderr, "the library lacks an entry point\n");
        return 2;
    }
    RarOpenRecord open{};
    open.archive_name = argv[1];
    open.open_mode = 1;
    RarHandle handle = RAROpenArchive(&open);
    if (open.open_result != 0) {
        std::fprintf(stderr, "cannot open %s: code %u\n", argv[1], open.open_result);
        return 1;
    }
    RarHeaderRecord header{};
    int failures = 0;
    int32_t r;
    while ((r = RARReadHeader(handle, &header)) == 0) {
        std::string dest = std::string(argv[2]) + header.file_name;
        int32_t p = RARProcessFile(handle, test ? RAR_TEST : RAR_EXTRACT, "", dest.c_str());
        if (p != 0) ++failures;
        if (!quiet || p != 0) std::printf("%d %s\n", p, header.file_name);
    }
    if (!quiet) std::printf("end %d\n", r);
    RARCloseArchive(handle);
    return failures ? 1 : 0;
}
