// rar4_writer.h: builds small RAR 4 archives of stored entries, for cases no real archive
// here has (hostile names, links, huge declared sizes).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace unrar_test {

struct StoredEntry {
    std::string name;
    std::string data;  // a symbolic link's target for links
    enum Kind { kFile, kFolder, kSymlink } kind = kFile;
    uint64_t declared_size = UINT64_MAX;  // UINT64_MAX: the data's own size
    uint16_t split = 0;                   // 0x0001 goes on from the volume before, 0x0002 into the next
    // An encrypted entry: its data area (the data encrypted, padded) and the version whose
    // cipher encrypted it (without a salt: 20 for RAR 2.0's, 15 for RAR 1.5's).
    std::string encrypted_data{};
    uint8_t version = 29;
};

inline void Put16(std::string &s, uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
}
inline void Put32(std::string &s, uint32_t v) {
    Put16(s, uint16_t(v & 0xffff));
    Put16(s, uint16_t(v >> 16));
}

// A block: its CRC16 (the low half of the CRC-32 of everything after the CRC field) first.
inline std::string Block(const std::string &after_crc) {
    std::string out;
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(after_crc.data()), uInt(after_crc.size()));
    Put16(out, uint16_t(crc & 0xffff));
    return out + after_crc;
}

// One file header block and its stored data.
inline std::string StoredBlock(const StoredEntry &e) {
    uint64_t size = e.declared_size == UINT64_MAX ? e.data.size() : e.declared_size;
    bool large = size > 0xffffffffu;
    const bool encrypted = !e.encrypted_data.empty();
    const std::string &area = encrypted ? e.encrypted_data : e.data;
    uint16_t flags = 0x8000 | (large ? 0x0100 : 0) | (e.kind == StoredEntry::kFolder ? 0x00e0 : 0) | e.split |
                     (encrypted ? 0x0004 : 0);
    uint32_t attr = e.kind == StoredEntry::kFolder ? 0040755 : e.kind == StoredEntry::kSymlink ? 0120777 : 0100644;
    std::string h;
    h += char(0x74);
    Put16(h, flags);
    Put16(h, uint16_t(32 + (large ? 8 : 0) + e.name.size()));
    Put32(h, uint32_t(area.size()));         // packed size
    Put32(h, uint32_t(size & 0xffffffffu));  // unpacked size
    h += char(3);                            // host: Unix
    Put32(h, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(e.data.data()), uInt(e.data.size()))));
    Put32(h, (45u << 25) | (1u << 21) | (1u << 16));  // 2025-01-01
    h += char(e.version);
    h += char(0x30);  // stored
    Put16(h, uint16_t(e.name.size()));
    Put32(h, attr);
    if (large) {
        Put32(h, 0);
        Put32(h, uint32_t(size >> 32));
    }
    h += e.name;
    return Block(h) + area;
}

inline std::string EndBlock(bool next_volume = false) {
    std::string end;
    end += char(0x7b);
    Put16(end, uint16_t(0x4000 | (next_volume ? 1 : 0)));
    Put16(end, 7);
    return Block(end);
}

// main_flags 0x0111 make the first volume of a set (volume, new numbering, first volume),
// 0x0011 a later one; with next_volume the end block says that another volume follows.
inline std::string Rar4Archive(const std::vector<StoredEntry> &entries, uint16_t main_flags = 0,
                               bool next_volume = false) {
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string main;
    main += char(0x73);
    Put16(main, main_flags);
    Put16(main, 13);
    Put16(main, 0);
    Put32(main, 0);
    out += Block(main);
    for (const auto &e : entries) out += StoredBlock(e);
    return out + EndBlock(next_volume);
}

}  // namespace unrar_test
