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

#include "cipher.h"

namespace acetest {
namespace {

class BitWriter {
public:
    void Put(uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            word_ = word_ << 1 | ((value >> i) & 1);
            if (++used_ == 32) Flush();
        }
    }
    Bytes Finish() {
        if (used_ > 0) {
            word_ <<= 32 - used_;
            used_ = 32;
            Flush();
        }
        return std::move(out_);
    }

private:
    void Flush() {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(word_ >> (8 * i)));
        word_ = 0;
        used_ = 0;
    }
    uint32_t word_ = 0;
    unsigned used_ = 0;
    Bytes out_;
};

// Code widths of at most `max_width` bits for the given symbol counts (Huffman, with the
// counts flattened until the longest code fits).
std::vector<uint8_t> CodeWidths(std::vector<uint64_t> counts, unsigned max_width) {
    const size_t n = counts.size();
    std::vector<uint8_t> widths(n, 0);
    for (;;) {
        std::vector<size_t> used;
        for (size_t i = 0; i < n; ++i)
            if (counts[i]) used.push_back(i);
        if (used.size() <= 1) {
            // A lone symbol is sent with width 1 (its code is one 0 bit).
            std::fill(widths.begin(), widths.end(), 0);
            widths[used.empty() ? 0 : used[0]] = 1;
            return widths;
        }
        struct Node {
            uint64_t weight;
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        for (size_t s : used) {
            nodes.push_back({counts[s], -1, static_cast<int>(s)});
            queue.push({counts[s], static_cast<int>(nodes.size() - 1)});
        }
        while (queue.size() > 1) {
            auto a = queue.top();
            queue.pop();
            auto b = queue.top();
            queue.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
        }
        std::fill(widths.begin(), widths.end(), 0);
        unsigned longest = 0;
        std::vector<std::pair<int, unsigned>> stack{{queue.top().second, 0}};
        while (!stack.empty()) {
            auto [index, depth] = stack.back();
            stack.pop_back();
            const Node &node = nodes[static_cast<size_t>(index)];
            if (node.left < 0) {
                widths[static_cast<size_t>(node.right)] = static_cast<uint8_t>(depth);
                longest = std::max(longest, depth);
            } else {
                stack.push_back({node.left, depth + 1});
                stack.push_back({node.right, depth + 1});
            }
        }
        if (longest <= max_width) return widths;
        for (uint64_t &c : counts)
            if (c) c = (c + 1) / 2;
    }
}

// The codes ACE derives from widths: its exchange sort (descending widths, ties in the
// order it leaves them), then codes handed out from the last sorted entry to the first.
struct Code {
    uint32_t bits = 0;
    uint8_t width = 0;
};
void Sort(std::vector<uint8_t> &key, std::vector<int> &sym, int lo, int hi) {
    const uint8_t p = key[static_cast<size_t>(hi)];
    int i = lo, j = hi;
    auto sw = [&](int a, int b) {
        std::swap(key[static_cast<size_t>(a)], key[static_cast<size_t>(b)]);
        std::swap(sym[static_cast<size_t>(a)], sym[static_cast<size_t>(b)]);
    };
    do {
        while (key[static_cast<size_t>(i)] > p) ++i;
        while (key[static_cast<size_t>(j)] < p) --j;
        if (i <= j) sw(i++, j--);
    } while (i < j);
    if (lo < j) {
        if (lo < j - 1) Sort(key, sym, lo, j);
        else if (key[static_cast<size_t>(lo)] < key[static_cast<size_t>(j)]) sw(lo, j);
    }
    if (i < hi) {
        if (i < hi - 1) Sort(key, sym, i, hi);
        else if (key[static_cast<size_t>(i)] < key[static_cast<size_t>(hi)]) sw(i, hi);
    }
}
std::vector<Code> Codes(const std::vector<uint8_t> &widths, unsigned max_width) {
    std::vector<uint8_t> key = widths;
    std::vector<int> sym(widths.size());
    for (size_t i = 0; i < sym.size(); ++i) sym[i] = static_cast<int>(i);
    if (widths.size() > 1) Sort(key, sym, 0, static_cast<int>(widths.size()) - 1);
    size_t used = 0;
    while (used < key.size() && key[used]) ++used;
    std::vector<Code> codes(widths.size());
    if (used < 2) {
        codes[static_cast<size_t>(sym[0])] = {0, 1};
        return codes;
    }
    uint32_t next = 0;
    for (size_t i = used; i-- > 0;) {
        const unsigned k = key[i];
        codes[static_cast<size_t>(sym[i])] = {next >> (max_width - k), static_cast<uint8_t>(k)};
        next += 1u << (max_width - k);
    }
    return codes;
}

// Sends a table's widths (difference-coded through a width code) and returns its codes.
std::vector<Code> PutTable(BitWriter &out, const std::vector<uint8_t> &widths, unsigned max_width) {
    unsigned last = 0, smallest = 99, largest = 0;
    for (unsigned i = 0; i < widths.size(); ++i) {
        if (!widths[i]) continue;
        last = i;
        smallest = std::min<unsigned>(smallest, widths[i]);
        largest = std::max<unsigned>(largest, widths[i]);
    }
    const unsigned lower = smallest - 1, upper = largest - lower + 1;
    std::vector<unsigned> diff(last + 1);
    unsigned previous = 0;
    for (unsigned i = 0; i <= last; ++i) {
        const unsigned v = widths[i] ? widths[i] - lower : 0;
        diff[i] = i == 0 ? v : (v + upper - previous) % upper;
        previous = v;
    }
    // Width-code symbols: a value, or UPPER for a run of 4..19 zero differences.
    std::vector<std::pair<unsigned, unsigned>> symbols;  // symbol, run extra
    for (unsigned i = 0; i <= last;) {
        if (diff[i] == 0) {
            unsigned run = 0;
            while (i + run <= last && diff[i + run] == 0 && run < 19) ++run;
            if (run >= 4) {
                symbols.push_back({upper, run - 4});
                i += run;
                continue;
            }
        }
        symbols.push_back({diff[i], 0});
        ++i;
    }
    std::vector<uint64_t> counts(upper + 1, 0);
    for (auto &s : symbols) ++counts[s.first];
    const std::vector<uint8_t> width_widths = CodeWidths(counts, 7);
    const std::vector<Code> width_codes = Codes(width_widths, 7);
    out.Put(last, 9);
    out.Put(lower, 4);
    out.Put(upper, 4);
    for (unsigned i = 0; i <= upper; ++i) out.Put(width_widths[i], 3);
    for (auto &s : symbols) {
        out.Put(width_codes[s.first].bits, width_codes[s.first].width);
        if (s.first == upper) out.Put(s.second, 4);
    }
    // The receiver sorts only the widths sent (0..N), and the order of ties depends on that.
    std::vector<Code> codes = Codes(std::vector<uint8_t>(widths.begin(), widths.begin() + last + 1), max_width);
    codes.resize(widths.size());
    return codes;
}

struct Symbol {
    uint16_t main;
    uint16_t length = 0;    // length symbol when main >= 256
    uint32_t extra = 0;     // distance bits
    uint8_t extra_bits = 0;
};

}  // namespace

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

Bytes EncodeLz77(const Bytes &history, const Bytes &data, unsigned dictionary_bits) {
    // Greedy matching over history + data with a hash of 3 bytes and short chains.
    Bytes all = history;
    all.insert(all.end(), data.begin(), data.end());
    const size_t start = history.size();
    const size_t window = size_t{1} << dictionary_bits;
    constexpr size_t kHashSize = 1 << 16;
    std::vector<int64_t> head(kHashSize, -1), prev(all.size(), -1);
    auto hash = [&](size_t i) {
        return ((all[i] << 10) ^ (all[i + 1] << 5) ^ all[i + 2]) & (kHashSize - 1);
    };
    for (size_t i = 0; i + 2 < start; ++i) {
        const size_t h = hash(i);
        prev[i] = head[h];
        head[h] = static_cast<int64_t>(i);
    }
    std::vector<Symbol> symbols;
    uint32_t recent[4] = {0, 0, 0, 0};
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
            Symbol s{};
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
            symbols.push_back(Symbol{all[i]});
        }
        for (size_t k = 0; k < advance; ++k, ++i) {
            if (i + 2 < all.size()) {
                const size_t h = hash(i);
                prev[i] = head[h];
                head[h] = static_cast<int64_t>(i);
            }
        }
    }

    BitWriter out;
    for (size_t block = 0; block < symbols.size(); block += 32767) {
        const size_t end = std::min(symbols.size(), block + 32767);
        std::vector<uint64_t> main_counts(283, 0), length_counts(256, 0);
        for (size_t i = block; i < end; ++i) {
            ++main_counts[symbols[i].main];
            if (symbols[i].main >= 256) ++length_counts[symbols[i].length];
        }
        const std::vector<Code> main_codes = PutTable(out, CodeWidths(main_counts, 11), 11);
        const std::vector<Code> length_codes = PutTable(out, CodeWidths(length_counts, 11), 11);
        out.Put(static_cast<uint32_t>(end - block), 15);
        for (size_t i = block; i < end; ++i) {
            const Symbol &s = symbols[i];
            out.Put(main_codes[s.main].bits, main_codes[s.main].width);
            if (s.main >= 256) {
                out.Put(s.extra, s.extra_bits);
                out.Put(length_codes[s.length].bits, length_codes[s.length].width);
            }
        }
    }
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
    Put16(main, options.solid ? 0x8000 : 0);
    main.insert(main.end(), {'*', '*', 'A', 'C', 'E', '*', '*'});
    main.insert(main.end(), {10, 10, 2, 0});  // VER_EXTRACT, VER_CREATED, HOST, VOLUME_NUM
    Put32(main, kTime);
    main.insert(main.end(), 8, 0);           // RESERVED
    main.push_back(0);                       // AV_SIZE
    PutBlock(archive, main);

    Bytes history;
    for (const WriterEntry &e : entries) {
        Bytes packed;
        if (!e.folder && !e.data.empty()) {
            packed = e.method == 0 ? e.data : EncodeLz77(options.solid ? history : Bytes{}, e.data, e.dictionary_bits);
            if (!e.password.empty()) packed = Encrypt(packed, e.password);
        }
        if (options.solid && !e.folder) history.insert(history.end(), e.data.begin(), e.data.end());
        uint16_t flags = 0x0001;
        if (!e.password.empty()) flags |= 0x4000;
        if (options.solid && !e.folder) flags |= 0x8000;
        Bytes h{1};
        Put16(h, flags);
        Put32(h, static_cast<uint32_t>(packed.size()));
        Put32(h, static_cast<uint32_t>(e.override_size ? e.size : e.data.size()));
        Put32(h, kTime);
        Put32(h, e.folder ? 0x10 : 0x20);
        Put32(h, e.override_crc ? e.crc32 : AceCrc32(e.data.data(), e.data.size()));
        h.push_back(static_cast<uint8_t>(e.folder ? 1 : e.method));
        h.push_back(e.method == 0 ? 0 : 3);
        Put16(h, e.parameters >= 0 ? static_cast<uint32_t>(e.parameters) : e.dictionary_bits - 10);
        Put16(h, 0);
        Put16(h, static_cast<uint32_t>(e.name.size()));
        h.insert(h.end(), e.name.begin(), e.name.end());
        if (options.pad_file_headers) h.insert(h.end(), 4, 0);
        PutBlock(archive, h);
        archive.insert(archive.end(), packed.begin(), packed.end());
    }
    return archive;
}

Bytes TextData(size_t size, uint32_t seed) {
    static const char *const words[] = {"archive", "volume", "the", "of", "entry", "decoder", "bit", "stream",
                                        "table", "ACE", "zelk", "and", "folder", "solid", "dictionary", "\r\n"};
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
