// ace_writer.cpp: a small ACE archive writer for tests: stored and ACE 1.0 LZ77 entries,
// solid and encrypted archives, self-extractor prefixes, and deliberately bad headers.
//
// Its code assignment and bit packing are written anew from the format description, not
// taken from the library, so that the two check each other; the archives it writes are
// also checked against Debian's unace. Only the cipher is shared with the library, whose
// own tests pin it to published test vectors.
#include "ace_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <queue>

#include "ace_writer_bits.h"
#include "cipher.h"

namespace acetest {

using namespace detail;

uint32_t AceCrc32(const uint8_t *data, size_t size, uint32_t crc) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

namespace detail {

std::vector<LzSymbol> Lz77Symbols(const Bytes &history, const Bytes &data, unsigned dictionary_bits,
                                  uint32_t recent[4]) {
    // Greedy matching over history + data with a hash of 3 bytes and short chains; no
    // match runs past the end of `data`.
    Bytes all = history;
    all.insert(all.end(), data.begin(), data.end());
    const size_t start = history.size();
    const size_t window = size_t{1} << dictionary_bits;
    constexpr size_t kHashSize = 1 << 16;
    std::vector<int64_t> head(kHashSize, -1), prev(all.size(), -1);
    auto hash = [&](size_t i) { return ((all[i] << 10) ^ (all[i + 1] << 5) ^ all[i + 2]) & (kHashSize - 1); };
    for (size_t i = 0; i + 2 < start; ++i) {
        const size_t h = hash(i);
        prev[i] = head[h];
        head[h] = static_cast<int64_t>(i);
    }
    std::vector<LzSymbol> symbols;
    for (size_t i = start; i < all.size();) {
        size_t best_len = 0, best_dist = 0;
        const size_t left = all.size() - i;
        // Repeat distances first: they are cheaper.
        int best_repeat = -1;
        for (int k = 0; k < 4; ++k) {
            const size_t dist = size_t{recent[k]} + 1;
            if (dist > i || dist > window) continue;
            size_t len = 0;
            const size_t cap = std::min<size_t>(left, k < 2 ? 257 : 258);
            while (len < cap && all[i + len] == all[i + len - dist]) ++len;
            if (len >= (k < 2 ? 2u : 3u) && len > best_len) {
                best_len = len;
                best_dist = dist;
                best_repeat = k;
            }
        }
        if (i + 2 < all.size()) {
            int64_t candidate = head[hash(i)];
            for (int chain = 0; chain < 16 && candidate >= 0; ++chain) {
                const size_t dist = i - static_cast<size_t>(candidate);
                if (dist > window) break;
                const size_t d = dist - 1;
                const size_t minimum = d <= 255 ? 2 : d <= 8191 ? 3 : 4;
                const size_t cap = std::min<size_t>(left, minimum + 255);
                size_t len = 0;
                while (len < cap && all[i + len] == all[static_cast<size_t>(candidate) + len]) ++len;
                if (len >= minimum && len > best_len + 1) {
                    best_len = len;
                    best_dist = dist;
                    best_repeat = -1;
                }
                candidate = prev[static_cast<size_t>(candidate)];
            }
        }
        size_t advance = 1;
        if (best_len > 0) {
            const uint32_t d = static_cast<uint32_t>(best_dist - 1);
            LzSymbol s{};
            if (best_repeat >= 0) {
                const int k = best_repeat;
                s.main = static_cast<uint16_t>(256 + k);
                s.length = static_cast<uint16_t>(best_len - (k < 2 ? 2 : 3));
                for (int j = k; j > 0; --j) recent[j] = recent[j - 1];
                recent[0] = d;
            } else {
                unsigned n = 0;
                while ((d >> n) > 0) ++n;  // significant bits of d
                s.main = static_cast<uint16_t>(260 + n);
                if (n >= 2) {
                    s.extra_bits = static_cast<uint8_t>(n - 1);
                    s.extra = d - (1u << (n - 1));
                }
                s.length = static_cast<uint16_t>(best_len - (d <= 255 ? 2 : d <= 8191 ? 3 : 4));
                recent[3] = recent[2];
                recent[2] = recent[1];
                recent[1] = recent[0];
                recent[0] = d;
            }
            symbols.push_back(s);
            advance = best_len;
        } else {
            symbols.push_back(LzSymbol{all[i]});
        }
        for (size_t k = 0; k < advance; ++k, ++i) {
            if (i + 2 < all.size()) {
                const size_t h = hash(i);
                prev[i] = head[h];
                head[h] = static_cast<int64_t>(i);
            }
        }
    }
    return symbols;
}

void LzBlockWriter::PutSymbol(const LzSymbol &s) {
    if (next_ % 32767 == 0) {
        // A new block: tables from the counts of its symbols, then COUNT.
        const size_t end = std::min(symbols_.size(), next_ + 32767);
        std::vector<uint64_t> main_counts(alphabet_, 0), length_counts(256, 0);
        for (size_t i = next_; i < end; ++i) {
            ++main_counts[symbols_[i].main];
            if (symbols_[i].main >= 256 && symbols_[i].main < 283) ++length_counts[symbols_[i].length];
        }
        main_ = PutTable(out_, CodeWidths(main_counts, 11), 11);
        lengths_ = PutTable(out_, CodeWidths(length_counts, 11), 11);
        out_.Put(static_cast<uint32_t>(end - next_), 15);
    }
    ++next_;
    PutCode(out_, main_[s.main]);
    if (s.main >= 256 && s.main < 283) {
        out_.Put(s.extra, s.extra_bits);
        PutCode(out_, lengths_[s.length]);
    }
}

}  // namespace detail

Bytes EncodeLz77(const Bytes &history, const Bytes &data, unsigned dictionary_bits) {
    uint32_t recent[4] = {0, 0, 0, 0};
    const std::vector<LzSymbol> symbols = Lz77Symbols(history, data, dictionary_bits, recent);
    BitWriter out;
    LzBlockWriter blocks(out, symbols, 283);
    for (const LzSymbol &s : symbols) blocks.PutSymbol(s);
    return out.Finish();
}

namespace {

void Put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutBlock(Bytes &archive, const Bytes &body) {
    const uint32_t crc = AceCrc32(body.data(), body.size()) & 0xFFFF;
    Put16(archive, crc);
    Put16(archive, static_cast<uint32_t>(body.size()));
    archive.insert(archive.end(), body.begin(), body.end());
}

constexpr uint32_t kTime = 0x586E792D;  // 2024-03-14 15:09:26

Bytes Encrypt(const Bytes &plain, const std::string &password) {
    Bytes data = plain;
    data.resize((data.size() + 7) / 8 * 8, 0);
    const unace::Blowfish cipher(unace::DeriveAceKey(password));
    uint32_t chain[2] = {0, 0};
    for (size_t i = 0; i < data.size(); i += 8) {
        uint32_t l, r;
        std::memcpy(&l, &data[i], 4);
        std::memcpy(&r, &data[i + 4], 4);
        l ^= chain[0];
        r ^= chain[1];
        cipher.Encrypt(l, r);
        std::memcpy(&data[i], &l, 4);
        std::memcpy(&data[i + 4], &r, 4);
        chain[0] = l;
        chain[1] = r;
    }
    return data;
}

}  // namespace

Bytes WriteArchive(const std::vector<WriterEntry> &entries, const WriterOptions &options) {
    Bytes archive = options.prefix;
    Bytes main{0};  // HEAD_TYPE
    Put16(main, (options.solid ? 0x8000 : 0) | (options.main_comment.empty() ? 0 : 0x0002));
    main.insert(main.end(), {'*', '*', 'A', 'C', 'E', '*', '*'});
    main.insert(main.end(), {10, 10, 2, 0});  // VER_EXTRACT, VER_CREATED, HOST, VOLUME_NUM
    Put32(main, kTime);
    main.insert(main.end(), 8, 0);  // RESERVED
    main.push_back(0);              // AV_SIZE
    if (!options.main_comment.empty()) {
        Put16(main, static_cast<uint32_t>(options.main_comment.size()));
        main.insert(main.end(), options.main_comment.begin(), options.main_comment.end());
    }
    PutBlock(archive, main);

    Bytes history;
    for (const WriterEntry &e : entries) {
        Bytes packed;
        if (!e.folder && !e.data.empty()) {
            if (e.method == 0)
                packed = e.data;
            else if (e.method == 2)
                packed = EncodeBlocked(e.segments, e.dictionary_bits);
            else
                packed = EncodeLz77(options.solid ? history : Bytes{}, e.data, e.dictionary_bits);
            if (!e.password.empty()) packed = Encrypt(packed, e.password);
        }
        if (options.solid && !e.folder) history.insert(history.end(), e.data.begin(), e.data.end());
        uint16_t flags = 0x0001;
        if (!e.password.empty()) flags |= 0x4000;
        if (options.solid && !e.folder) flags |= 0x8000;
        if (!e.comment.empty()) flags |= 0x0002;
        const uint64_t size = e.override_size ? e.size : e.data.size();
        Bytes h{static_cast<uint8_t>(e.wide_header ? 3 : 1)};
        if (e.wide_header) flags |= 0x0004;
        Put16(h, flags);
        if (e.wide_header) {
            Put32(h, static_cast<uint32_t>(packed.size()));
            Put32(h, 0);
            Put32(h, static_cast<uint32_t>(size));
            Put32(h, static_cast<uint32_t>(size >> 32));
        } else {
            Put32(h, static_cast<uint32_t>(packed.size()));
            Put32(h, static_cast<uint32_t>(size));
        }
        Put32(h, kTime);
        Put32(h, e.folder ? 0x10 : 0x20);
        Put32(h, e.override_crc ? e.crc32 : AceCrc32(e.data.data(), e.data.size()));
        h.push_back(static_cast<uint8_t>(e.folder ? 1 : e.method));
        h.push_back(e.method == 0 ? 0 : 3);
        Put16(h, e.parameters >= 0 ? static_cast<uint32_t>(e.parameters) : e.dictionary_bits - 10);
        Put16(h, 0);
        Put16(h, static_cast<uint32_t>(e.name.size()));
        h.insert(h.end(), e.name.begin(), e.name.end());
        if (!e.comment.empty()) {
            Put16(h, static_cast<uint32_t>(e.comment.size()));
            h.insert(h.end(), e.comment.begin(), e.comment.end());
        }
        if (options.pad_file_headers) h.insert(h.end(), 4, 0);
        PutBlock(archive, h);
        archive.insert(archive.end(), packed.begin(), packed.end());
    }
    if (options.recovery_record) {
        // Type 2: ADDSIZE, "**ACE**", REL_STRT, NUM_BLKS, CL_SIZE, REC_CRC, then its data.
        const Bytes data = RandomData(1024, 77);
        Bytes r{2};
        Put16(r, 0x0001);
        Put32(r, static_cast<uint32_t>(data.size()));
        r.insert(r.end(), {'*', '*', 'A', 'C', 'E', '*', '*'});
        Put32(r, static_cast<uint32_t>(archive.size()));
        Put32(r, 2);
        Put32(r, 512);
        Put16(r, 0);
        PutBlock(archive, r);
        archive.insert(archive.end(), data.begin(), data.end());
    }
    return archive;
}

Bytes TextData(size_t size, uint32_t seed) {
    static const char *const words[] = {"archive", "volume", "the",  "of",  "entry",  "decoder", "bit",        "stream",
                                        "table",   "ACE",    "zelk", "and", "folder", "solid",   "dictionary", "\r\n"};
    Bytes out;
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const char *w = words[(x >> 16) % 16];
        out.insert(out.end(), w, w + std::strlen(w));
        if ((x >> 8) % 7) out.push_back(' ');
        if ((x >> 20) % 53 == 0) {  // a number now and then
            const uint32_t n = x % 100000;
            const std::string s = std::to_string(n);
            out.insert(out.end(), s.begin(), s.end());
        }
    }
    out.resize(size);
    return out;
}

Bytes RandomData(size_t size, uint32_t seed) {
    Bytes out(size);
    uint64_t x = seed + 0x9E3779B97F4A7C15ull;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

bool WriteFile(const std::string &path, const Bytes &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

Bytes ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace acetest
