// unrar_fuzz.cpp: libFuzzer target: any bytes, opened as a RAR archive, every entry tested
// or extracted into a sandbox folder, and nothing may appear beside that folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "unrar.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const fs::path sandbox = fs::temp_directory_path() / ("unrar-fuzz-" + std::to_string(getpid()));
    static const fs::path archive = sandbox / "in.rar";
    static const fs::path out = sandbox / "out" / "inner";
    fs::create_directories(out);
    FILE *f = std::fopen(archive.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    RarOpenRecord open{};
    open.archive_name = archive.c_str();
    open.open_mode = 1;
    RarHandle h = RAROpenArchive(&open);
    if (open.open_result == 0) {
        RarHeaderRecord header{};
        for (int i = 0; i < 1000 && RARReadHeader(h, &header) == RAR_OK; ++i) {
            std::string dest = out.string() + "/" + header.file_name;
            switch (i % 3) {
                case 0:
                    RARProcessFile(h, RAR_EXTRACT, "", dest.c_str());
                    break;
                case 1:
                    RARProcessFile(h, RAR_TEST, nullptr, nullptr);
                    break;
                default:
                    break;  // skipped by the next read
            }
        }
        RARCloseArchive(h);
    }
    // Entries go below out/inner; "out" and the archive are all the sandbox may hold, and
    // out only "inner".
    for (auto &e : fs::directory_iterator(sandbox))
        if (e.path() != archive && e.path() != sandbox / "out") std::abort();
    for (auto &e : fs::directory_iterator(sandbox / "out"))
        if (e.path() != out) std::abort();
    fs::remove_all(out);
    return 0;
}
