// make_archives.cpp: writes sample archives with the test writer, for the fuzz target's
// seed corpus and the benchmark.
//   make_archives seeds FOLDER       small archives of every kind the writer makes
//   make_archives bench FILE MIB     one large LZ77 archive of text-like data
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ace_writer.h"

using namespace acetest;

namespace {

WriterEntry Entry(const char *name, Bytes data, unsigned method = 1) {
    WriterEntry e;
    e.name = name;
    e.data = std::move(data);
    e.method = method;
    return e;
}

bool Seeds(const std::string &folder) {
    bool ok = true;
    ok &= WriteFile(folder + "/plain.ace",
                    WriteArchive({Entry("a.txt", TextData(3000, 1)), Entry("b.bin", RandomData(300, 2), 0)}));
    WriterOptions solid;
    solid.solid = true;
    ok &= WriteFile(folder + "/solid.ace",
                    WriteArchive({Entry("a.txt", TextData(2000, 3)), Entry("b.txt", TextData(2000, 3))}, solid));
    WriterEntry secret = Entry("secret.txt", TextData(1500, 4));
    secret.password = "acetest";
    ok &= WriteFile(folder + "/encrypted.ace", WriteArchive({secret}));
    WriterOptions stub;
    stub.prefix = RandomData(500, 5);
    ok &= WriteFile(folder + "/sfx.ace", WriteArchive({Entry("x.txt", TextData(800, 6))}, stub));
    WriterEntry folder_entry = Entry("dir", {});
    folder_entry.folder = true;
    WriterEntry small = Entry("dir\\small.txt", TextData(4000, 7));
    small.dictionary_bits = 10;
    ok &= WriteFile(folder + "/folders.ace", WriteArchive({folder_entry, small}));
    // ACE 2.0: every SOUND layout and PIC between LZ77 stretches.
    WriterEntry blocked;
    blocked.name = "modes.bin";
    blocked.method = 2;
    const Bytes wave = RandomData(2000, 8);
    Bytes soft(wave.size());
    for (size_t i = 1; i < soft.size(); ++i) soft[i] = static_cast<uint8_t>(soft[i - 1] + (wave[i] % 9) - 4);
    for (unsigned mode : {0u, 3u, 0u, 4u, 5u, 6u, 7u, 0u}) {
        Segment s;
        s.mode = mode;
        s.data = mode == 0 ? TextData(500, mode) : soft;
        if (mode == 7) {
            s.pic_width = 100;
            s.pic_planes = 3;
        }
        blocked.segments.push_back(s);
    }
    blocked.data = SegmentData(blocked.segments);
    ok &= WriteFile(folder + "/blocked.ace", WriteArchive({blocked}));
    return ok;
}

bool Bench(const std::string &file, size_t mib) {
    // Several entries, as real archives have, each large enough to stream.
    std::vector<WriterEntry> entries;
    const size_t per_entry = 16u << 20;
    size_t left = mib << 20;
    for (unsigned i = 0; left > 0; ++i) {
        const size_t size = left < per_entry ? left : per_entry;
        WriterEntry e = Entry(("part" + std::to_string(i) + ".txt").c_str(), TextData(size, 100 + i));
        e.dictionary_bits = 20;  // the largest dictionary Debian's unace accepts
        entries.push_back(std::move(e));
        left -= size;
    }
    return WriteFile(file, WriteArchive(entries));
}

}  // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "seeds" && argc == 3) return Seeds(argv[2]) ? 0 : 1;
    if (command == "bench" && argc == 4) return Bench(argv[2], std::strtoul(argv[3], nullptr, 10)) ? 0 : 1;
    std::fprintf(stderr, "usage: make_archives seeds FOLDER | make_archives bench FILE MIB\n");
    return 2;
}
