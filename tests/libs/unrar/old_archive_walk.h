// old_archive_walk.h: a test-only walk over RAR 1.5-4 archives that gathers each file
// entry's packed bytes (joined across volumes), its unpack version, dictionary, flags and
// the CRC-32 its last header gives, so that the decoders can be fed real fixture data.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace unrar_test {

struct WalkedEntry {
    std::string name;  // as stored (8-bit part), '\' turned into '/'
    uint64_t unpacked_size = 0;
    uint32_t crc32 = 0;  // of the whole file, from the header of its last part
    unsigned version = 0, method = 0;
    uint64_t dictionary = 0;
    bool solid = false, encrypted = false, folder = false;
    uint8_t salt[8] = {};
    bool has_salt = false;
    bool cut = false;  // the archive ends inside the entry's data: `packed` is what there is
    std::string packed;
};

struct WalkedArchive {
    bool ok = false;  // every header of every volume read
    bool solid = false;
    bool headers_encrypted = false;
    std::vector<WalkedEntry> entries;
    std::vector<WalkedEntry> comments;  // CMT service headers
};

inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline uint32_t Le16(const std::string &s, size_t at) { return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8; }
inline uint32_t Le32(const std::string &s, size_t at) { return Le16(s, at) | Le16(s, at + 2) << 16; }

// Reads the volumes in order; a split entry's parts are joined.
inline WalkedArchive WalkRar4(const std::vector<std::string> &volumes) {
    WalkedArchive archive;
    static const char kSignature[] = "Rar!\x1a\x07\x00";
    bool continuing = false;
    for (size_t v = 0; v < volumes.size(); ++v) {
        const std::string data = ReadWholeFile(volumes[v]);
        size_t at = data.find(std::string(kSignature, 7));
        if (at == std::string::npos) return archive;
        at += 7;
        while (at + 7 <= data.size()) {
            const unsigned type = uint8_t(data[at + 2]);
            const unsigned flags = Le16(data, at + 3);
            const unsigned head_size = Le16(data, at + 5);
            if (head_size < 7 || at + head_size > data.size()) return archive;
            uint64_t add_size = 0;
            if (type == 0x73) {
                if (v == 0) archive.solid = (flags & 0x08) != 0;
                if (flags & 0x80) {
                    archive.headers_encrypted = true;
                    return archive;
                }
            }
            if (type == 0x74 || type == 0x7a) {
                if (head_size < 32) return archive;
                add_size = Le32(data, at + 7);
                WalkedEntry e;
                e.unpacked_size = Le32(data, at + 11);
                e.crc32 = Le32(data, at + 16);
                e.version = uint8_t(data[at + 24]);
                e.method = uint8_t(data[at + 25]);
                const unsigned name_size = Le16(data, at + 26);
                size_t name_at = at + 32;
                if (flags & 0x100) {
                    add_size |= uint64_t(Le32(data, at + 32)) << 32;
                    e.unpacked_size |= uint64_t(Le32(data, at + 36)) << 32;
                    name_at += 8;
                }
                if (name_at + name_size > at + head_size) return archive;
                e.name = data.substr(name_at, name_size);
                e.name = e.name.substr(0, std::strlen(e.name.c_str()));
                for (char &c : e.name)
                    if (c == '\\') c = '/';
                if ((flags & 0x400) && name_at + name_size + 8 <= at + head_size) {
                    std::memcpy(e.salt, data.data() + name_at + name_size, 8);
                    e.has_salt = true;
                }
                e.folder = type == 0x74 && (flags & 0xe0) == 0xe0;
                e.dictionary = e.folder ? 0 : uint64_t(64) << 10 << ((flags >> 5) & 7);
                e.solid = (flags & 0x10) != 0;
                e.encrypted = (flags & 0x04) != 0;
                e.cut = at + head_size + add_size > data.size();
                const std::string part = data.substr(at + head_size, size_t(add_size));
                std::vector<WalkedEntry> &list = type == 0x74 ? archive.entries : archive.comments;
                if ((flags & 0x01) && continuing && type == 0x74) {
                    list.back().packed += part;
                    list.back().crc32 = e.crc32;
                } else {
                    e.packed = part;
                    list.push_back(e);
                }
                if (type == 0x74) continuing = (flags & 0x02) != 0;
                if (e.cut) return archive;
            } else if (flags & 0x8000) {
                add_size = Le32(data, at + 7);
            }
            at += head_size + size_t(add_size);
            if (type == 0x7b) break;  // end of archive
        }
    }
    archive.ok = true;
    return archive;
}

}  // namespace unrar_test
