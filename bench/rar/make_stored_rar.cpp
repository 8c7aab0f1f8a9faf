// make_stored_rar.cpp: a large RAR 4 archive of many stored files, written with the tests'
// RAR 4 writer (there is no RAR writer in Debian, and it writes stored entries only).
//   make_stored_rar FILE COUNT KIB
// Stored data puts the cost of each entry (headers, checks, the file put in place) in front.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "rar4_writer.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_stored_rar FILE COUNT KIB\n");
        return 2;
    }
    const unsigned count = std::strtoul(argv[2], nullptr, 10);
    const size_t size = std::strtoul(argv[3], nullptr, 10) << 10;
    std::vector<unrar_test::StoredEntry> entries;
    uint32_t x = 12345;
    for (unsigned i = 0; i < count; ++i) {
        unrar_test::StoredEntry e;
        e.name = "file" + std::to_string(i) + ".bin";
        e.data.resize(size);
        for (auto &c : e.data) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        entries.push_back(std::move(e));
    }
    const std::string archive = unrar_test::Rar4Archive(entries);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    return out.good() ? 0 : 1;
}
