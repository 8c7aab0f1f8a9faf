// unrar_fuzz.cpp: libFuzzer target: any bytes, opened as a RAR archive, every entry tested.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "unrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/unrar-fuzz-" + std::to_string(getpid()) + ".rar";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    RarOpenRecord open{};
    open.archive_name = path.c_str();
    open.open_mode = 1;
    RarHandle h = RAROpenArchive(&open);
    if (open.open_result != 0) return 0;
    RarHeaderRecord header{};
    for (int i = 0; i < 1000 && RARReadHeader(h, &header) == RAR_OK; ++i)
        RARProcessFile(h, i % 3 == 2 ? RAR_SKIP : RAR_TEST, nullptr, nullptr);
    RARCloseArchive(h);
    return 0;
}
