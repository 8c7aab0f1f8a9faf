// fuzz_reader.cpp: libFuzzer target over the archive reader, listing and testing from memory.
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "central_directory.h"
#include "engine.h"

namespace {
int32_t print(const char *, uint32_t) { return 0; }
int32_t password(char *buffer, int32_t size, const char *, const char *) {
    // Always the same answer, so encrypted members reach their decoders when it fits.
    std::strncpy(buffer, "password", size_t(size) - 1);
    return 0;
}
void list(uint32_t, uint32_t, int32_t, int16_t, int16_t, int16_t, int16_t, int16_t, char, const char *, const char *,
          uint32_t, char) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    UnzipCallbacks cb{};
    cb.print = print;
    cb.password = password;
    cb.list = list;
    unzip32::Request req;
    req.archive_label = "fuzz.zip";
    // The last byte picks one worker or several, so the ordered hand-back is covered too.
    req.threads = size && (data[size - 1] & 1) ? 3 : 1;
    req.list = true;
    unzip32::run_archive({data, size}, req, &cb);
    req.list = false;
    req.test = true;
    unzip32::run_archive({data, size}, req, &cb);
    // An end record on a later part: the input cut into that many equal parts and laid out
    // as the reader sees a split set, each part from a page boundary on with zeros after it,
    // so that offsets relative to each part, and members and directories that run from one
    // part into the next, meet hostile values too.
    if (uint32_t last = unzip32::end_record_disk({data, size}); last > 0 && last < 8) {
        std::vector<uint8_t> view;
        for (uint32_t d = 0; d <= last; ++d) {
            const size_t from = size * d / (last + 1), to = size * (d + 1) / (last + 1);
            view.resize((view.size() + 4095) / 4096 * 4096);
            req.parts.starts.push_back(view.size());
            req.parts.sizes.push_back(to - from);
            view.insert(view.end(), data + from, data + to);
        }
        unzip32::run_archive(view, req, &cb);
        req.parts = {};
    }
    // One input in four is also extracted, into a folder emptied afterwards, so that the
    // path, link and file handling meet hostile names too.
    if (size % 4 == 0) {
        static const std::string dir = "/tmp/unzip32-fuzz-out-" + std::to_string(getpid());
        req.test = false;
        req.extract_dir = dir;
        req.honor_dirs = true;
        req.overwrite = size % 8 == 0;
        unzip32::run_archive({data, size}, req, &cb);
        nftw(
            dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    return 0;
}
