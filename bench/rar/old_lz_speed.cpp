// old_lz_speed.cpp: the RAR 1.5-2.9 decoders' speed on real archives, in one process:
// every compressed, unencrypted entry of each archive given (solid ones in order) is
// decoded ROUNDS times with its CRC-32 computed, as a reader that tests it does; the best
// and median rounds are printed in MB of output per second. Built and compared with bsdtar
// and unar by old_lz_speed.sh.
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "old_archive_walk.h"
#include "unpack/unpack.h"
#include "volume_set.h"

namespace {

class Source final : public unrar::PackedSource {
public:
    explicit Source(const std::string &d) : d_(d) {}
    ptrdiff_t Read(uint8_t *buf, size_t n) override {
        n = std::min(n, d_.size() - pos_);
        std::memcpy(buf, d_.data() + pos_, n);
        pos_ += n;
        return ptrdiff_t(n);
    }

private:
    const std::string &d_;
    size_t pos_ = 0;
};

class CrcSink final : public unrar::UnpackedSink {
public:
    bool Write(const uint8_t *data, size_t n) override {
        crc = libdeflate_crc32(crc, data, n);
        size += n;
        return true;
    }
    uint32_t crc = 0;
    uint64_t size = 0;
};

std::unique_ptr<unrar::Unpacker> MakeFor(const unrar_test::WalkedEntry &e) {
    if (e.version == 15) return unrar::MakeRar15Unpacker();
    if (e.version == 20 || e.version == 26) return unrar::MakeRar20Unpacker(e.dictionary);
    if (e.version == 29 || e.version == 36) return unrar::MakeRar29Unpacker(e.dictionary);
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 7;
    int status = 0;
    for (int a = 1; a < argc; ++a) {
        unrar::VolumeSet set;
        if (!unrar::ProbeVolumeSet(argv[a], set)) {
            std::fprintf(stderr, "%s: cannot open\n", argv[a]);
            return 2;
        }
        const unrar_test::WalkedArchive archive = unrar_test::WalkRar4(set.volumes);
        std::vector<double> seconds;
        uint64_t bytes = 0;
        for (int r = 0; r < rounds; ++r) {
            bytes = 0;
            const auto start = std::chrono::steady_clock::now();
            std::unique_ptr<unrar::Unpacker> u;
            for (const auto &e : archive.entries) {
                if (e.folder || e.encrypted || e.method == 0x30) continue;
                if (!u || !e.solid) u = MakeFor(e);
                if (!u) continue;
                Source in(e.packed);
                CrcSink out;
                const auto result = u->Unpack(in, e.unpacked_size, e.solid, out);
                if (result.status != unrar::UnpackStatus::kOk || out.crc != e.crc32) {
                    std::fprintf(stderr, "%s: %s: failed (%s)\n", argv[a], e.name.c_str(), result.reason.c_str());
                    status = 1;
                }
                bytes += out.size;
            }
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(seconds.begin(), seconds.end());
        const double best = seconds.front(), median = seconds[seconds.size() / 2];
        std::printf("%s\t%.1f MB\tbest %.2f ms (%.0f MB/s)\tmedian %.2f ms (%.0f MB/s)\n", argv[a], bytes / 1e6,
                    best * 1e3, bytes / 1e6 / best, median * 1e3, bytes / 1e6 / median);
    }
    return status;
}
