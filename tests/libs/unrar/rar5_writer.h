// rar5_writer.h: builds small RAR 5 archives for cases no real archive here has: file
// copies, links, file versions, huge dictionaries, and compressed data with the E8, E8E9,
// ARM and delta filters. The compressed stream is the simplest the format allows: one
// block, every main symbol coded in 9 bits (so a symbol's code is its number), literals
// and filter records only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace unrar5_test {

inline void PutVint(std::string &s, uint64_t v) {
    do {
        uint8_t b = v & 0x7f;
        v >>= 7;
        if (v) b |= 0x80;
        s += char(b);
    } while (v);
}
inline void PutLe32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}
inline uint32_t Crc(const std::string &s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size())));
}

// A header: CRC32, SIZE, then `body` (TYPE onwards).
inline std::string Header(const std::string &body) {
    std::string size;
    PutVint(size, body.size());
    std::string out;
    PutLe32(out, Crc(size + body));
    return out + size + body;
}

struct Filter {
    uint32_t start, length;
    unsigned type;  // 0 delta, 1 E8, 2 E8E9, 3 ARM
    unsigned channels = 1;
};

class BitWriter {
public:
    void Put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            cur_ = uint8_t(cur_ << 1 | ((value >> i) & 1));
            if (++n_ == 8) Flush();
        }
    }
    // The bytes, and how many bits of the last one are used.
    std::string Finish(unsigned &last_bits) {
        last_bits = n_ == 0 ? 8 : n_;
        if (n_) {
            cur_ = uint8_t(cur_ << (8 - n_));
            Flush();
        }
        return out_;
    }

private:
    void Flush() {
        out_ += char(cur_);
        cur_ = 0;
        n_ = 0;
    }
    std::string out_;
    uint8_t cur_ = 0;
    unsigned n_ = 0;
};

// A filter's number: 2 bits of byte count less one, then the bytes, low first.
inline void PutFilterNumber(BitWriter &w, uint32_t v) {
    unsigned bytes = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
    w.Put(bytes - 1, 2);
    for (unsigned i = 0; i < bytes; ++i) w.Put((v >> (8 * i)) & 0xff, 8);
}

// `data` as literals, with `filters` announced before the first literal (their starts
// counted from there).
inline std::string Compress(const std::string &data, const std::vector<Filter> &filters) {
    BitWriter w;
    // The level code: all 20 symbols 5 bits long, so symbol s is coded as s.
    for (int i = 0; i < 20; ++i) w.Put(5, 4);
    // 306 main symbols of 9 bits, then 64 + 16 + 44 zeros (symbol 19: 11 + 7 bits).
    for (int i = 0; i < 306; ++i) w.Put(9, 5);
    w.Put(19, 5);
    w.Put(124 - 11, 7);
    for (const Filter &f : filters) {
        w.Put(256, 9);
        PutFilterNumber(w, f.start);
        PutFilterNumber(w, f.length);
        w.Put(f.type, 3);
        if (f.type == 0) w.Put(f.channels - 1, 5);
    }
    for (unsigned char c : data) w.Put(c, 9);
    unsigned last_bits = 0;
    std::string payload = w.Finish(last_bits);
    // Block header: flags (last bits less one, 3 size bytes, last block, tables), check, size.
    const uint32_t size = uint32_t(payload.size());
    const uint8_t flags = uint8_t((last_bits - 1) | (2 << 3) | 0x40 | 0x80);
    std::string out;
    out += char(flags);
    out += char(0x5a ^ flags ^ (size & 0xff) ^ ((size >> 8) & 0xff) ^ ((size >> 16) & 0xff));
    out += char(size & 0xff);
    out += char((size >> 8) & 0xff);
    out += char((size >> 16) & 0xff);
    return out + payload;
}

struct Entry {
    std::string name{};
    std::string data{};             // the unpacked data
    std::string packed{};           // the data area; the unpacked data when empty and method is 0
    unsigned method = 0;            // 0 store
    unsigned dictionary_power = 0;  // 128 KiB << power
    bool folder = false;
    bool with_crc = true;
    bool solid = false;
    // Redirection: 1 Unix symlink, 4 hard link, 5 file copy; 0 none.
    unsigned link = 0;
    std::string target{};
    uint64_t version = 0;  // a file version record when not 0
    uint32_t mode = 0644;
};

inline std::string FileHeader(const Entry &e) {
    // Links and file copies have no data area.
    const std::string data_area = e.link ? std::string() : e.packed.empty() && e.method == 0 ? e.data : e.packed;
    std::string extra;
    if (e.link) {
        std::string r;
        PutVint(r, 5);
        PutVint(r, e.link);
        PutVint(r, 0);
        PutVint(r, e.target.size());
        r += e.target;
        PutVint(extra, r.size());
        extra += r;
    }
    if (e.version) {
        std::string r;
        PutVint(r, 4);
        PutVint(r, 0);
        PutVint(r, e.version);
        PutVint(extra, r.size());
        extra += r;
    }
    std::string b;
    PutVint(b, 2);  // file header
    PutVint(b, (extra.empty() ? 0 : 0x01) | (data_area.empty() ? 0 : 0x02));
    if (!extra.empty()) PutVint(b, extra.size());
    if (!data_area.empty()) PutVint(b, data_area.size());
    PutVint(b, (e.folder ? 0x01 : 0) | (e.with_crc && !e.folder ? 0x04 : 0));
    PutVint(b, e.data.size());
    PutVint(b, e.folder ? 040755 : (e.link == 1 ? 0120777 : 0100000 | e.mode));
    if (e.with_crc && !e.folder) PutLe32(b, Crc(e.data));
    PutVint(b, uint64_t(e.method) << 7 | uint64_t(e.dictionary_power) << 10 | (e.solid ? 0x40 : 0));
    PutVint(b, 1);  // Unix
    PutVint(b, e.name.size());
    b += e.name;
    b += extra;
    return Header(b) + data_area;
}

inline std::string Archive(const std::vector<Entry> &entries, bool solid = false) {
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    std::string main;
    PutVint(main, 1);
    PutVint(main, 0);
    PutVint(main, solid ? 0x04 : 0);
    out += Header(main);
    for (const Entry &e : entries) out += FileHeader(e);
    std::string end;
    PutVint(end, 5);
    PutVint(end, 0);
    PutVint(end, 0);
    return out + Header(end);
}

}  // namespace unrar5_test
