// fuzz_archive.cpp: libFuzzer target over the header reader and every decoder: the input
// is opened as an archive and each entry is tested (decoded, nothing written).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "unace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The library reads files by name; a memory file gives it one without touching the disk.
    static const int fd = memfd_create("fuzz.ace", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);

    AceOpenRecord open{};
    open.archive_name = path.c_str();
    open.open_mode = 1;
    AceHandle handle = ACEOpenArchive(&open);
    if (!handle) return 0;
    // Encrypted entries are decoded too, with a fixed password, when the last byte is odd.
    if (size > 0 && (data[size - 1] & 1)) ACESetPassword(handle, "acetest");
    AceHeaderRecord header{};
    for (int entries = 0; entries < 1000 && ACEReadHeader(handle, &header) == ACE_OK; ++entries) {
        // Alternate between testing and passing over, which takes other paths in solid archives.
        ACEProcessFile(handle, (entries % 3 == 2) ? ACE_SKIP : ACE_TEST, nullptr);
    }
    ACECloseArchive(handle);
    return 0;
}
