// make_bench_archives.cpp: the ACE benchmark's archives, written with the tests' ACE writer
// (there is no ACE writer in Debian).
//   make_bench_archives FOLDER MIB
// writes into FOLDER, each holding MIB MiB of data in entries of up to 16 MiB:
//   lz77.ace    ACE 1.0 LZ77, text-like data
//   solid.ace   the same, as a solid archive (each entry's matches reach into the ones before)
//   blocked.ace ACE 2.0: LZ77 stretches with SOUND (8- and 16-bit) and PIC stretches between
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ace_writer.h"

using namespace acetest;

namespace {

constexpr size_t kPerEntry = 16u << 20;
// The largest dictionary Debian's unace accepts; the same for every archive so that the
// kinds differ only in what the benchmark compares.
constexpr unsigned kDictionaryBits = 20;

std::vector<WriterEntry> TextEntries(size_t mib) {
    std::vector<WriterEntry> entries;
    size_t left = mib << 20;
    for (unsigned i = 0; left > 0; ++i) {
        const size_t size = left < kPerEntry ? left : kPerEntry;
        WriterEntry e;
        e.name = "part" + std::to_string(i) + ".txt";
        e.data = TextData(size, 100 + i);
        e.method = 1;
        e.dictionary_bits = kDictionaryBits;
        entries.push_back(std::move(e));
        left -= size;
    }
    return entries;
}

// A wave that SOUND codes well: a slow walk, as recorded sound is.
Bytes Wave(size_t size, uint32_t seed) {
    const Bytes noise = RandomData(size, seed);
    Bytes out(size);
    for (size_t i = 1; i < size; ++i) out[i] = static_cast<uint8_t>(out[i - 1] + (noise[i] % 9) - 4);
    return out;
}

// Each entry: text, then 8-bit sound, text, 16-bit sound, text, a 3-plane picture; in
// shares of about 4:1:2:1:1:1, so that LZ77 still carries most of the bytes.
std::vector<WriterEntry> BlockedEntries(size_t mib) {
    std::vector<WriterEntry> entries;
    size_t left = mib << 20;
    for (unsigned i = 0; left > 0; ++i) {
        const size_t size = left < kPerEntry ? left : kPerEntry;
        const size_t tenth = size / 10 / 1200 * 1200;  // whole PIC rows, whole SOUND words
        WriterEntry e;
        e.name = "mixed" + std::to_string(i) + ".bin";
        e.method = 2;
        e.dictionary_bits = kDictionaryBits;
        const struct {
            unsigned mode;
            size_t size;
        } layout[] = {{0, 4 * tenth}, {3, tenth}, {0, 2 * tenth}, {4, tenth}, {0, tenth}, {7, size - 9 * tenth}};
        uint32_t seed = 200 + 10 * i;
        for (const auto &part : layout) {
            Segment s;
            s.mode = part.mode;
            if (part.mode == 0) {
                s.data = TextData(part.size, ++seed);
            } else {
                s.data = Wave(part.size / 4 * 4, ++seed);
                if (part.mode == 7) {
                    s.pic_width = 1200;
                    s.pic_planes = 3;
                }
            }
            e.segments.push_back(std::move(s));
        }
        e.data = SegmentData(e.segments);
        entries.push_back(std::move(e));
        left -= size;
    }
    return entries;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bench_archives FOLDER MIB\n");
        return 2;
    }
    const std::string folder = argv[1];
    const size_t mib = std::strtoul(argv[2], nullptr, 10);
    bool ok = WriteFile(folder + "/lz77.ace", WriteArchive(TextEntries(mib)));
    WriterOptions solid;
    solid.solid = true;
    ok &= WriteFile(folder + "/solid.ace", WriteArchive(TextEntries(mib), solid));
    ok &= WriteFile(folder + "/blocked.ace", WriteArchive(BlockedEntries(mib)));
    return ok ? 0 : 1;
}
