// parallel_inflate.cpp: one raw deflate stream inflated on several threads.
//
// The stream's bytes are cut into chunks. Chunk 0 is decoded from its first bit. Every
// later chunk's thread looks, bit by bit from its chunk's start, for something that parses
// strictly as a block header (a dynamic Huffman header with complete codes, or a stored
// block whose length checks), and decodes from there into 16-bit symbols: a back-reference
// that reaches before the chunk's start cannot be resolved yet, so it becomes a marker
// naming a byte of the 32 KiB that precede the chunk. Each decode goes on, block after
// block, until it meets a block boundary where a later chunk's decode began.
//
// Nothing of that is trusted by itself: chunk 0's decode is the stream's real decode, and a
// later chunk's decode is kept only when a kept decode ends exactly at the block boundary
// where it began, so every kept decode is the real one, whatever the guesses were. A later
// chunk that nobody joined is simply decoded again by its predecessor going on through it.
// Then the markers are replaced from the output before each chunk (a short pass in order,
// over each chunk's last 32 KiB, then the rest in parallel) and the CRC-32 is computed per
// chunk and combined.
//
// The decoder is stricter than libdeflate (no incomplete codes but those libdeflate also
// takes, no symbols 286-287 or distances 30-31, no reading past the input): whatever it
// accepts, libdeflate decodes the same way, and whatever it doubts is left to libdeflate.
#include "parallel_inflate.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "thread_cache.h"

namespace unzip32 {

int ThreadBudget::borrow(int want) {
    int f = free_.load(std::memory_order_relaxed);
    while (f > 0 && want > 0) {
        int n = std::min(f, want);
        if (free_.compare_exchange_weak(f, f - n, std::memory_order_relaxed)) return n;
    }
    return 0;
}

namespace {

#define UNLIKELY(x) __builtin_expect(!!(x), 0)
#define LIKELY(x) __builtin_expect(!!(x), 1)

constexpr size_t kWindow = 32768;
constexpr uint16_t kMarkerBase = 256;  // symbol 256 + w: byte w of the unknown window
constexpr size_t kGrant = size_t(64) << 10;  // symbols a chunk takes from the pool at a time

// Decode table entries: bits 0-7 the bits to consume, 8-11 the extra bits that follow,
// 12-14 the kind, 16-31 the value (literal, base length or distance, subtable offset).
enum Kind : uint32_t { kValue = 0, kLength = 1, kEnd = 2, kSub = 3, kInvalid = 4 };
constexpr uint32_t make_entry(uint32_t kind, uint32_t value, uint32_t extra = 0, uint32_t len = 0) {
    return value << 16 | kind << 12 | extra << 8 | len;
}
inline uint32_t kind_of(uint32_t e) { return (e >> 12) & 7; }
inline uint32_t len_of(uint32_t e) { return e & 0xff; }
inline uint32_t extra_of(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t value_of(uint32_t e) { return e >> 16; }

constexpr unsigned kLitlenBits = 10, kDistBits = 8, kPrecodeBits = 7;
// Primary table plus one subtable (of the code's longest length) per long code at most.
constexpr size_t kLitlenTable = (size_t(1) << kLitlenBits) + 288 * (size_t(1) << (15 - kLitlenBits));
constexpr size_t kDistTable = (size_t(1) << kDistBits) + 32 * (size_t(1) << (15 - kDistBits));
constexpr size_t kPrecodeTable = size_t(1) << kPrecodeBits;

struct Results {
    uint32_t litlen[288], dist[32], precode[19];
    Results() {
        static const uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (uint32_t s = 0; s < 256; ++s) litlen[s] = make_entry(kValue, s);
        litlen[256] = make_entry(kEnd, 0);
        for (uint32_t s = 257; s < 286; ++s) litlen[s] = make_entry(kLength, len_base[s - 257], len_extra[s - 257]);
        litlen[286] = litlen[287] = make_entry(kInvalid, 0);
        for (uint32_t s = 0; s < 30; ++s) dist[s] = make_entry(kValue, dist_base[s], dist_extra[s]);
        dist[30] = dist[31] = make_entry(kInvalid, 0);
        for (uint32_t s = 0; s < 19; ++s) precode[s] = make_entry(kValue, s);
    }
};
const Results &results() {
    static const Results r;
    return r;
}

inline uint32_t reverse_bits(uint32_t code, unsigned len) {
    uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
}

// Builds a two-level decode table for the canonical code with these lengths (each <= 15).
// Refuses over-subscribed codes and incomplete ones, except a code of no symbol or of one
// symbol of one bit when `lenient` (unused bit patterns then decode as invalid).
bool build_table(const uint8_t *lens, unsigned n, unsigned table_bits, const uint32_t *res, uint32_t *table,
                 size_t capacity, bool lenient) {
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; ++i) ++count[lens[i]];
    count[0] = 0;
    int left = 1;
    unsigned max_len = 0, used = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        left = (left << 1) - int(count[len]);
        if (left < 0) return false;
        if (count[len]) max_len = len;
        used += count[len];
    }
    const size_t primary = size_t(1) << table_bits;
    const uint32_t invalid = make_entry(kInvalid, 0);
    if (left > 0) {
        if (!lenient) return false;
        if (used > 1 || (used == 1 && count[1] != 1)) return false;
        std::fill(table, table + primary, invalid);
        if (used == 0) return true;
    }
    unsigned offsets[16] = {};
    for (unsigned len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + count[len];
    uint16_t sorted[288];
    for (unsigned s = 0; s < n; ++s)
        if (lens[s]) sorted[offsets[lens[s]]++] = uint16_t(s);
    if (left > 0) {
        // One symbol of one bit: pattern 0 is it, pattern 1 is nothing.
        uint32_t e = res[sorted[0]] | 1;
        for (size_t r = 0; r < primary; r += 2) table[r] = e;
        return true;
    }
    const unsigned sub_bits = max_len > table_bits ? max_len - table_bits : 0;
    std::fill(table, table + primary, invalid);
    size_t next_sub = primary;
    uint32_t code = 0;
    unsigned k = 0;
    for (unsigned len = 1; len <= max_len; ++len) {
        for (unsigned c = 0; c < count[len]; ++c, ++code) {
            const uint32_t rev = reverse_bits(code, len);
            const uint32_t r = res[sorted[k++]];
            if (len <= table_bits) {
                for (size_t i = rev; i < primary; i += size_t(1) << len) table[i] = r | len;
                continue;
            }
            const uint32_t prefix = rev & uint32_t(primary - 1);
            if (kind_of(table[prefix]) != kSub) {
                if (next_sub + (size_t(1) << sub_bits) > capacity) return false;
                table[prefix] = make_entry(kSub, uint32_t(next_sub), sub_bits, table_bits);
                next_sub += size_t(1) << sub_bits;
            }
            const size_t base = value_of(table[prefix]);
            const unsigned rest = len - table_bits;
            for (size_t i = rev >> table_bits; i < (size_t(1) << sub_bits); i += size_t(1) << rest)
                table[base + i] = r | rest;
        }
        code <<= 1;
    }
    return true;
}

struct FixedTables {
    uint32_t litlen[kLitlenTable], dist[kDistTable];
    FixedTables() {
        uint8_t lens[288];
        std::fill(lens, lens + 144, 8);
        std::fill(lens + 144, lens + 256, 9);
        std::fill(lens + 256, lens + 280, 7);
        std::fill(lens + 280, lens + 288, 8);
        build_table(lens, 288, kLitlenBits, results().litlen, litlen, kLitlenTable, false);
        std::fill(lens, lens + 32, 5);
        build_table(lens, 32, kDistBits, results().dist, dist, kDistTable, false);
    }
};
const FixedTables &fixed_tables() {
    static const FixedTables t;
    return t;
}

// 64 bits of the stream from bit `bit` on (zeros past the end): at least 57 of them valid.
inline uint64_t peek64(const uint8_t *in, size_t n, uint64_t bit) {
    size_t byte = size_t(bit >> 3);
    uint64_t w = 0;
    if (byte + 8 <= n) {
        std::memcpy(&w, in + byte, 8);
    } else {
        for (size_t i = 0; i < 8 && byte + i < n; ++i) w |= uint64_t(in[byte + i]) << (8 * i);
    }
    return w >> (bit & 7);
}

// Where a decode that starts at a block boundary stands once the block's header is read:
// two boundaries with the same key continue identically. A stored block's key is the byte
// of its length field and its final flag, since the bits before that byte do not matter.
inline uint64_t boundary_key(const uint8_t *in, size_t n, uint64_t bit) {
    uint64_t v = peek64(in, n, bit);
    if (((v >> 1) & 3) == 0) return ((bit + 3 + 7) & ~uint64_t(7)) * 4 + 2 + (v & 1);
    return bit * 4;
}

enum class Status { ok, final_block, fail };

// Shared by the chunks after the first: what their 16-bit outputs may use in all.
struct SymbolPool {
    std::atomic<int64_t> left;
};

// Table-driven inflate of whole blocks from any bit position, into bytes (chunk 0, whose
// window is the stream's start) or into 16-bit symbols with window markers.
template <class Sym>
class Inflater {
public:
    Inflater(const uint8_t *in, size_t n, Sym *out, size_t capacity, SymbolPool *pool)
        : in_(in), n_(n), out_(out), capacity_(capacity), pool_(pool) {}

    uint64_t bit_position() const { return uint64_t(ip_) * 8 - bitcount_; }
    bool overran() const { return bit_position() > uint64_t(n_) * 8; }
    size_t produced() const { return pos_; }
    size_t peak() const { return peak_; }

    void seek(uint64_t bit) {
        ip_ = size_t(bit >> 3);
        bitbuf_ = 0;
        bitcount_ = 0;
        refill();
        drop(unsigned(bit & 7));
    }
    void reset_output() {
        pos_ = 0;
    }
    // Returns what was granted but not used, once the decode is over.
    void give_back() {
        if (pool_ && granted_ > pos_) pool_->left.fetch_add(int64_t(granted_ - pos_), std::memory_order_relaxed);
        granted_ = pos_;
    }

    // Reads the header at the current position and decodes the whole block.
    Status block() {
        refill();
        const uint32_t header = bits(3);
        const bool final = header & 1;
        const uint32_t type = header >> 1;
        drop(3);
        Status s;
        switch (type) {
        case 0: s = stored(); break;
        case 1:
            litlen_ = fixed_tables().litlen;
            dist_ = fixed_tables().dist;
            s = codes();
            break;
        case 2:
            s = dynamic_header() ? codes() : Status::fail;
            break;
        default: return Status::fail;
        }
        if (s != Status::ok || overran()) return Status::fail;
        return final ? Status::final_block : Status::ok;
    }

    // Only the header at the current position, for a plausibility check; leaves the
    // tables built.
    bool header_parses() {
        refill();
        const uint32_t type = bits(3) >> 1;
        if (type == 1) return true;
        if (type != 2) return type == 0 && stored_header_checks();
        drop(3);
        return dynamic_header() && !overran();
    }

private:
    uint32_t bits(unsigned n) const { return uint32_t(bitbuf_ & ((uint64_t(1) << n) - 1)); }
    void drop(unsigned n) {
        bitbuf_ >>= n;
        bitcount_ -= n;
    }

    // Tops the bit buffer up to at least 56 bits; past the input's end it reads zeros, and
    // a decode that uses them fails at its next check (overran()), so each is bounded.
    void refill() {
        if (LIKELY(ip_ + 8 <= n_)) {
            uint64_t w;
            std::memcpy(&w, in_ + ip_, 8);
            bitbuf_ |= w << bitcount_;
            ip_ += (63 - bitcount_) >> 3;
            bitcount_ |= 56;
            return;
        }
        while (bitcount_ <= 56) {
            if (ip_ < n_) bitbuf_ |= uint64_t(in_[ip_]) << bitcount_;
            ++ip_;
            bitcount_ += 8;
        }
    }

    uint32_t decode(const uint32_t *table, unsigned table_bits) {
        uint32_t e = table[bitbuf_ & ((uint64_t(1) << table_bits) - 1)];
        if (UNLIKELY(kind_of(e) == kSub)) {
            drop(table_bits);
            e = table[value_of(e) + bits(extra_of(e))];
        }
        drop(len_of(e));
        return e;
    }

    // More room for output: a chunk's own buffer is as large as the whole declared output,
    // but all later chunks together may fill only as much, so hostile streams cannot make
    // the speculative decodes cost more memory than one output.
    bool grow(size_t need) {
        if (!pool_) return false;
        while (granted_ - pos_ < need) {
            size_t step = std::min(std::max(kGrant, need), capacity_ - granted_);
            if (step == 0) return false;
            if (pool_->left.fetch_sub(int64_t(step), std::memory_order_relaxed) < int64_t(step)) {
                pool_->left.fetch_add(int64_t(step), std::memory_order_relaxed);
                return false;
            }
            granted_ += step;
            peak_ = std::max(peak_, granted_);
        }
        return true;
    }
    bool room(size_t need) { return LIKELY(limit() - pos_ >= need) || grow(need); }
    size_t limit() const { return pool_ ? granted_ : capacity_; }

    bool stored_header_checks() {
        uint64_t at = (bit_position() + 3 + 7) & ~uint64_t(7);
        size_t byte = size_t(at >> 3);
        if (byte + 4 > n_) return false;
        uint16_t len = uint16_t(in_[byte] | in_[byte + 1] << 8), nlen = uint16_t(in_[byte + 2] | in_[byte + 3] << 8);
        return len == uint16_t(~nlen);
    }

    Status stored() {
        uint64_t at = (bit_position() + 7) & ~uint64_t(7);
        size_t byte = size_t(at >> 3);
        if (byte + 4 > n_) return Status::fail;
        size_t len = size_t(in_[byte] | in_[byte + 1] << 8);
        size_t nlen = size_t(in_[byte + 2] | in_[byte + 3] << 8);
        if (len != (~nlen & 0xffff)) return Status::fail;
        byte += 4;
        if (len > n_ - byte) return Status::fail;
        if (!room(len)) return Status::fail;
        const uint8_t *src = in_ + byte;
        if constexpr (sizeof(Sym) == 1) {
            std::memcpy(out_ + pos_, src, len);
        } else {
            for (size_t i = 0; i < len; ++i) out_[pos_ + i] = src[i];
        }
        pos_ += len;
        seek(uint64_t(byte + len) * 8);
        return Status::ok;
    }

    bool dynamic_header() {
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        refill();
        const unsigned hlit = bits(5) + 257;
        drop(5);
        const unsigned hdist = bits(5) + 1;
        drop(5);
        const unsigned hclen = bits(4) + 4;
        drop(4);
        if (hlit > 286 || hdist > 30) return false;
        uint8_t pre[19] = {};
        for (unsigned i = 0; i < hclen; ++i) {
            if (bitcount_ < 3) refill();
            pre[order[i]] = uint8_t(bits(3));
            drop(3);
        }
        if (!build_table(pre, 19, kPrecodeBits, results().precode, precode_, kPrecodeTable, false)) return false;
        uint8_t lens[286 + 30];
        const unsigned total = hlit + hdist;
        for (unsigned i = 0; i < total;) {
            if (bitcount_ < 16) refill();
            uint32_t e = decode(precode_, kPrecodeBits);
            uint32_t sym = value_of(e);
            if (sym < 16) {
                lens[i++] = uint8_t(sym);
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (sym == 16) {
                if (i == 0) return false;
                value = lens[i - 1];
                repeat = 3 + bits(2);
                drop(2);
            } else if (sym == 17) {
                repeat = 3 + bits(3);
                drop(3);
            } else {
                repeat = 11 + bits(7);
                drop(7);
            }
            if (repeat > total - i) return false;
            std::memset(lens + i, value, repeat);
            i += repeat;
        }
        if (overran() || lens[256] == 0) return false;
        if (!build_table(lens, hlit, kLitlenBits, results().litlen, litlen_table_, kLitlenTable, true)) return false;
        if (!build_table(lens + hlit, hdist, kDistBits, results().dist, dist_table_, kDistTable, true)) return false;
        litlen_ = litlen_table_;
        dist_ = dist_table_;
        return true;
    }

    // The hot loop works on local copies of the bit buffer and the output position: stores
    // through a byte pointer could alias the members and would force them back to memory.
    Status codes() {
        const uint32_t *const litlen = litlen_, *const dist = dist_;
        const uint8_t *const in = in_;
        const size_t n = n_;
        Sym *const out = out_;
        uint64_t bitbuf = bitbuf_;
        unsigned bitcount = bitcount_;
        size_t ip = ip_, pos = pos_, limit = this->limit();
        Status result = Status::fail;
        auto save = [&] {
            bitbuf_ = bitbuf;
            bitcount_ = bitcount;
            ip_ = ip;
            pos_ = pos;
        };
        auto room = [&](size_t need) {
            if (LIKELY(limit - pos >= need)) return true;
            pos_ = pos;
            if (!grow(need)) return false;
            limit = this->limit();
            return true;
        };
        for (;;) {
            if (bitcount < 48) {
                if (LIKELY(ip + 8 <= n)) {
                    uint64_t w;
                    std::memcpy(&w, in + ip, 8);
                    bitbuf |= w << bitcount;
                    ip += (63 - bitcount) >> 3;
                    bitcount |= 56;
                } else {
                    while (bitcount <= 56) {
                        if (ip < n) bitbuf |= uint64_t(in[ip]) << bitcount;
                        ++ip;
                        bitcount += 8;
                    }
                    if (UNLIKELY(ip > n + 16)) break;
                }
            }
            uint32_t e = litlen[bitbuf & ((1u << kLitlenBits) - 1)];
            if (LIKELY((e & 0x7000) == 0)) {
                // A literal from the primary table (at most 10 bits): with 48 bits in the
                // buffer, two more fit before the next refill.
                bitbuf >>= len_of(e);
                bitcount -= len_of(e);
                if (UNLIKELY(pos >= limit) && !room(1)) break;
                out[pos++] = Sym(value_of(e));
                e = litlen[bitbuf & ((1u << kLitlenBits) - 1)];
                if ((e & 0x7000) != 0) goto other;
                bitbuf >>= len_of(e);
                bitcount -= len_of(e);
                if (UNLIKELY(pos >= limit) && !room(1)) break;
                out[pos++] = Sym(value_of(e));
                e = litlen[bitbuf & ((1u << kLitlenBits) - 1)];
                if ((e & 0x7000) != 0) goto other;
                bitbuf >>= len_of(e);
                bitcount -= len_of(e);
                if (UNLIKELY(pos >= limit) && !room(1)) break;
                out[pos++] = Sym(value_of(e));
                continue;
            }
        other:
            if (bitcount < 48) continue;  // refill first: a match may need 48 bits
            if (kind_of(e) == kSub) {
                bitbuf >>= kLitlenBits;
                bitcount -= kLitlenBits;
                e = litlen[value_of(e) + (bitbuf & ((uint64_t(1) << extra_of(e)) - 1))];
            }
            bitbuf >>= len_of(e);
            bitcount -= len_of(e);
            const uint32_t kind = kind_of(e);
            if (kind == kValue) {
                if (UNLIKELY(pos >= limit) && !room(1)) break;
                out[pos++] = Sym(value_of(e));
                continue;
            }
            if (kind == kEnd) {
                result = Status::ok;
                break;
            }
            if (UNLIKELY(kind != kLength)) break;
            const size_t length = value_of(e) + (bitbuf & ((uint64_t(1) << extra_of(e)) - 1));
            bitbuf >>= extra_of(e);
            bitcount -= extra_of(e);
            uint32_t d = dist[bitbuf & ((1u << kDistBits) - 1)];
            if (kind_of(d) == kSub) {
                bitbuf >>= kDistBits;
                bitcount -= kDistBits;
                d = dist[value_of(d) + (bitbuf & ((uint64_t(1) << extra_of(d)) - 1))];
            }
            bitbuf >>= len_of(d);
            bitcount -= len_of(d);
            if (UNLIKELY(kind_of(d) != kValue)) break;
            const size_t distance = value_of(d) + (bitbuf & ((uint64_t(1) << extra_of(d)) - 1));
            bitbuf >>= extra_of(d);
            bitcount -= extra_of(d);
            if (UNLIKELY(!room(length))) break;
            Sym *dst = out + pos;
            if (LIKELY(distance <= pos)) {
                const Sym *src = dst - distance;
                if (distance >= length) {
                    std::memcpy(dst, src, length * sizeof(Sym));
                } else {
                    for (size_t i = 0; i < length; ++i) dst[i] = src[i];
                }
            } else if constexpr (sizeof(Sym) == 2) {
                // Before the chunk's start: window markers, then (if the match reaches
                // past it) the chunk's own symbols.
                const size_t before = distance - pos;  // <= 32768: the marker stays in range
                size_t i = 0;
                for (; i < length && i < before; ++i) dst[i] = Sym(kMarkerBase + kWindow - before + i);
                for (; i < length; ++i) dst[i] = out[pos + i - distance];
            } else {
                break;  // before the stream's start
            }
            pos += length;
        }
        save();
        return result;
    }

    const uint8_t *in_;
    size_t n_;
    size_t ip_ = 0;
    uint64_t bitbuf_ = 0;
    unsigned bitcount_ = 0;
    Sym *out_;
    size_t capacity_;
    SymbolPool *pool_;
    size_t granted_ = 0;
    size_t peak_ = 0;  // the most ever granted: how far the buffer was written
    size_t pos_ = 0;
    const uint32_t *litlen_ = nullptr, *dist_ = nullptr;
    uint32_t litlen_table_[kLitlenTable];
    uint32_t dist_table_[kDistTable];
    uint32_t precode_[kPrecodeTable];
};

struct PrecodeSpace {
    uint16_t share[4096];  // four 3-bit code lengths: their share of a 7-bit code space
    PrecodeSpace() {
        for (unsigned x = 0; x < 4096; ++x) {
            share[x] = 0;
            for (unsigned k = 0; k < 4; ++k) {
                unsigned len = (x >> (3 * k)) & 7;
                if (len) share[x] = uint16_t(share[x] + (128u >> len));
            }
        }
    }
};
const PrecodeSpace &precode_space() {
    static const PrecodeSpace p;
    return p;
}

// Quick test of a bit position before the full header parse: a dynamic header's counts in
// range and a complete code-length code, or a stored block's length and its complement.
inline bool may_start_block(const uint8_t *in, size_t n, uint64_t bit) {
    uint64_t v = peek64(in, n, bit);
    uint32_t type = uint32_t(v >> 1) & 3;
    if (type == 2) {
        if (((v >> 3) & 31) > 29 || ((v >> 8) & 31) > 29) return false;
        // The code-length code's lengths, four at a time through a table of their share of
        // the code space: complete means exactly all of it (and so two codes at least).
        unsigned hclen = unsigned((v >> 13) & 15) + 4;
        uint64_t w = peek64(in, n, bit + 17) & ((uint64_t(1) << (3 * hclen)) - 1);
        const uint16_t *space = precode_space().share;
        return space[w & 4095] + space[w >> 12 & 4095] + space[w >> 24 & 4095] + space[w >> 36 & 4095] +
                   space[w >> 48 & 4095] == 128;
    }
    if (type == 0) {
        size_t byte = size_t((bit + 3 + 7) >> 3);
        if (byte + 4 > n) return false;
        return (in[byte] ^ in[byte + 2]) == 0xff && (in[byte + 1] ^ in[byte + 3]) == 0xff;
    }
    return false;
}

// Pages for one chunk's 16-bit output, reserved but only backed where written.
class SymbolBuffer {
public:
    explicit SymbolBuffer(size_t symbols) : bytes_(std::max<size_t>(symbols, 1) * 2) {
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<uint16_t *>(p);
    }
    ~SymbolBuffer() {
        if (data_) munmap(data_, bytes_);
    }
    SymbolBuffer(const SymbolBuffer &) = delete;
    SymbolBuffer &operator=(const SymbolBuffer &) = delete;
    uint16_t *data() { return data_; }

private:
    size_t bytes_;
    uint16_t *data_;
};

// The later chunks' 16-bit outputs for streams up to 16 MiB: address space reserved once
// for the process's life and lent to one stream at a time, so that the pages one member
// wrote are written again by the next instead of being faulted in anew (the faults cost
// about a third of the decoding). After each use the pages past what it wrote are given
// back, so what stays resident is what the last member needed: twice the part of its
// output that the later chunks decoded.
class SymbolArena {
public:
    static constexpr size_t kRegionBytes = size_t(32) << 20;
    static constexpr unsigned kRegions = 15;
    static constexpr size_t kPage = 4096;

    uint16_t *take(size_t size, unsigned regions) {
        std::lock_guard lock(mutex_);
        if (busy_ || size * 2 > kRegionBytes || regions > kRegions) return nullptr;
        if (!base_) {
            void *p = mmap(nullptr, kRegionBytes * kRegions, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) return nullptr;
            // Small pages on purpose: the pages stay, so huge ones would save few faults,
            // and would round each region's resident part up to 2 MiB.
            madvise(p, kRegionBytes * kRegions, MADV_NOHUGEPAGE);
            base_ = static_cast<uint8_t *>(p);
        }
        busy_ = true;
        return reinterpret_cast<uint16_t *>(base_);
    }
    // `written[r]`: the bytes of region r that this use may have written.
    void give(const std::vector<size_t> &written) {
        std::lock_guard lock(mutex_);
        for (unsigned r = 0; r < kRegions; ++r) {
            size_t keep = r < written.size() ? (written[r] + kPage - 1) & ~(kPage - 1) : 0;
            keep = std::min(keep, kRegionBytes);
            if (high_[r] > keep) madvise(base_ + r * kRegionBytes + keep, high_[r] - keep, MADV_DONTNEED);
            high_[r] = keep;
        }
        busy_ = false;
    }

private:
    std::mutex mutex_;
    bool busy_ = false;
    uint8_t *base_ = nullptr;
    size_t high_[kRegions] = {};
};
SymbolArena arena;

enum : int { kSearching = 0, kStarted = 1, kNoStart = 2 };

struct Chunk {
    uint64_t first_bit = 0;           // the search starts here
    std::atomic<int> state{kSearching};
    uint64_t start_key = 0;           // valid once state is kStarted
    // Results, read after the threads are joined.
    bool ok = false;
    unsigned next = 0;                // the chunk whose decode this one met, or the count: the end
    size_t length = 0;
    uint64_t end_bit = 0;
    uint16_t *symbols = nullptr;
    size_t touched = 0;               // symbols of the buffer that may have been written
    uint32_t crc = 0;
    size_t offset = 0;                // in the output
};

struct Shared {
    const uint8_t *in;
    size_t n;
    std::vector<Chunk> chunks;
    std::atomic<bool> abort{false};
    const std::atomic<bool> *cancel;
    SymbolPool pool;

    bool stopping() const {
        return abort.load(std::memory_order_relaxed) || (cancel && cancel->load(std::memory_order_relaxed));
    }
    void publish(Chunk &c, int state) {
        c.state.store(state, std::memory_order_release);
        c.state.notify_all();
    }

    // The helpers stay for the second stage (resolving markers, CRCs) rather than new
    // threads being started for it.
    std::atomic<unsigned> decoding{0};  // helpers still in the first stage
    std::atomic<bool> go{false};        // the second stage's tasks are set (or there are none)
    std::function<void(unsigned)> task;
    unsigned tasks = 0;
    std::atomic<unsigned> next_task{0};
    void run_tasks() {
        for (unsigned t; (t = next_task.fetch_add(1)) < tasks;) task(t);
    }
};

enum class Outcome { done, fault, not_a_start };

// Decodes blocks from the current position on until a block boundary where a later chunk's
// decode started, or through the final block. A guessed start is only trusted, and
// published for the chunk before to meet, once `verify` blocks from it decoded and the
// next header parses: a fault before that means the guess was wrong, not the stream.
template <class Sym>
Outcome decode_on(Shared &sh, unsigned self, Inflater<Sym> &inf, unsigned verify = 0, uint64_t start_key = 0) {
    Chunk &me = sh.chunks[self];
    const unsigned count = unsigned(sh.chunks.size());
    unsigned j = self + 1;
    auto trusted = [&] {
        if (verify == 0) return;
        verify = 0;
        me.start_key = start_key;
        sh.publish(me, kStarted);
    };
    for (unsigned blocks = 0;; ++blocks) {
        const uint64_t p = inf.bit_position();
        const uint64_t key = boundary_key(sh.in, sh.n, p);
        if (verify && blocks >= verify) {
            bool parses = inf.header_parses();
            inf.seek(p);
            if (!parses) return Outcome::not_a_start;
            trusted();
        }
        while (j < count) {
            Chunk &c = sh.chunks[j];
            if (key < c.first_bit * 4) break;  // no start found there can be this one
            int state = c.state.load(std::memory_order_acquire);
            while (state == kSearching) {
                c.state.wait(kSearching, std::memory_order_acquire);
                state = c.state.load(std::memory_order_acquire);
            }
            if (state == kStarted && c.start_key == key) {
                trusted();  // another decode reached this boundary on its own
                me.next = j;
                me.end_bit = p;
                return Outcome::done;
            }
            if (state == kStarted && c.start_key > key) break;
            ++j;  // passed without meeting it: not a boundary of this decode
        }
        if (sh.stopping()) return Outcome::fault;
        Status s = inf.block();
        if (s == Status::fail) return verify ? Outcome::not_a_start : Outcome::fault;
        if (s == Status::final_block) {
            me.next = count;
            me.end_bit = inf.bit_position();
            // A final block is the stream's end, and a zip member's stream ends where its
            // data does; a guess that ends far before is wrong. (Before a stored block,
            // the bit just ahead of its header reads as a header for the same block too,
            // with any final flag.)
            if (verify && (me.end_bit + 7) / 8 + 4 < sh.n) return Outcome::not_a_start;
            trusted();
            return Outcome::done;
        }
    }
}

// A later chunk: the first position from its start that decodes as blocks, then on from
// there.
void search_and_decode(Shared &sh, unsigned self, size_t capacity);

void run_later_chunk(Shared &sh, unsigned self, size_t capacity) {
    Chunk &me = sh.chunks[self];
    try {
        search_and_decode(sh, self, capacity);
    } catch (...) {
        me.ok = false;  // out of memory: the chunk is not used
    }
    if (me.state.load(std::memory_order_relaxed) == kSearching) sh.publish(me, kNoStart);
}

void helper(Shared &sh, unsigned self, size_t capacity) {
    run_later_chunk(sh, self, capacity);
    if (sh.decoding.fetch_sub(1) == 1) sh.decoding.notify_all();
    sh.go.wait(false);
    sh.run_tasks();
}

void search_and_decode(Shared &sh, unsigned self, size_t capacity) {
    // Blocks that must decode from a guessed start before it is trusted: one false start
    // that decodes as a stored block of random length and then as a fixed block is likely
    // enough to meet in a few MiB; three in a row are not.
    constexpr unsigned kVerifyBlocks = 3;
    Chunk &me = sh.chunks[self];
    auto inf = std::make_unique<Inflater<uint16_t>>(sh.in, sh.n, me.symbols, capacity, &sh.pool);
    struct Touched {
        Chunk &c;
        Inflater<uint16_t> &inf;
        ~Touched() { c.touched = inf.peak(); }
    } touched{me, *inf};
    const uint64_t end = self + 1 < sh.chunks.size() ? sh.chunks[self + 1].first_bit : uint64_t(sh.n) * 8;
    for (uint64_t bit = me.first_bit; bit < end; ++bit) {
        if ((bit & 4095) == 0 && sh.stopping()) return;
        if (!may_start_block(sh.in, sh.n, bit)) continue;
        inf->seek(bit);
        inf->reset_output();
        Outcome o = decode_on(sh, self, *inf, kVerifyBlocks, boundary_key(sh.in, sh.n, bit));
        if (o == Outcome::not_a_start) continue;
        me.ok = o == Outcome::done;
        me.length = inf->produced();
        inf->give_back();
        return;
    }
}

// Replaces window markers by the bytes they name; `window` is the output just before the
// chunk, of which only the last `have` bytes exist (the stream's start is nearer).
bool resolve(const uint16_t *sym, size_t count, uint8_t *dst, const uint8_t *window_end, size_t have) {
    const uint32_t lowest = have >= kWindow ? 0 : uint32_t(kWindow - have);
    bool bad = false;
    auto one = [&](size_t i) {
        uint32_t v = sym[i];
        if (LIKELY(v < kMarkerBase)) {
            dst[i] = uint8_t(v);
            return;
        }
        uint32_t w = v - kMarkerBase;
        if (UNLIKELY(w < lowest)) {
            bad = true;  // before the stream's start
            dst[i] = 0;
            return;
        }
        dst[i] = *(window_end - (kWindow - w));
    };
    size_t i = 0;
    // Runs without a marker, the common case once a chunk is some way past its start, are
    // narrowed 16 at a time.
    for (; i + 16 <= count; i += 16) {
#if defined(__SSE2__)
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + i + 8));
        __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(int16_t(0xff00)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(a, b));
            continue;
        }
#else
        uint16_t any = 0;
        for (size_t k = 0; k < 16; ++k) any |= sym[i + k];
        if (any < kMarkerBase) {
            for (size_t k = 0; k < 16; ++k) dst[i + k] = uint8_t(sym[i + k]);
            continue;
        }
#endif
        for (size_t k = 0; k < 16; ++k) one(i + k);
    }
    for (; i < count; ++i) one(i);
    return !bad;
}

ParallelInflateResult inflate_chunks(std::span<const uint8_t> in, uint8_t *out, size_t size, uint32_t crc,
                                     const ParallelInflateOptions &options, ParallelInflateStats *stats) {
    using R = ParallelInflateResult;
    const size_t chunk_bytes = std::max<size_t>(options.chunk_bytes, 64);
    unsigned count = unsigned(std::min<size_t>(options.threads, in.size() / chunk_bytes));
    if (stats) *stats = {};
    if (count < 2 || size == 0) return R::failed;
    if (stats) stats->chunks = count;

    Shared sh;
    sh.in = in.data();
    sh.n = in.size();
    sh.cancel = options.cancel;
    // As many symbols as the output, and a grant more per chunk for what each holds unused.
    sh.pool.left = int64_t(size + count * kGrant);
    sh.chunks = std::vector<Chunk>(count);
    for (unsigned i = 0; i < count; ++i) sh.chunks[i].first_bit = uint64_t(in.size() / count) * i * 8;
    // The 16-bit buffers: the arena when it is free, else mappings of this call's own.
    struct ArenaLease {
        Shared &sh;
        uint16_t *base;
        ~ArenaLease() {
            if (!base) return;
            std::vector<size_t> written;
            for (size_t i = 1; i < sh.chunks.size(); ++i) written.push_back(sh.chunks[i].touched * 2);
            arena.give(written);
        }
    } lease{sh, arena.take(size, count - 1)};
    std::vector<std::unique_ptr<SymbolBuffer>> buffers;
    for (unsigned i = 1; i < count; ++i) {
        if (lease.base) {
            sh.chunks[i].symbols = lease.base + (i - 1) * (SymbolArena::kRegionBytes / 2);
            continue;
        }
        buffers.push_back(std::make_unique<SymbolBuffer>(size));
        if (!buffers.back()->data()) return R::failed;
        sh.chunks[i].symbols = buffers.back()->data();
    }

    auto first_inflater = std::make_unique<Inflater<uint8_t>>(sh.in, sh.n, out, size, nullptr);

    // Decode: the later chunks on helpers, chunk 0 here.
    struct Helpers {
        Shared &sh;
        TaskGroup group;
        ~Helpers() {
            // Whatever tasks are set by now (none, on a way out before the second stage).
            sh.go = true;
            sh.go.notify_all();
            group.wait();
        }
    } helpers{sh, {}};
    sh.decoding = count - 1;
    for (unsigned i = 1; i < count; ++i) {
        if (start_tasks(helpers.group, 1, [&sh, i, size] { helper(sh, i, size); }) == 0) {
            // No thread: nobody will start there, and chunk 0's decode goes on through it.
            for (unsigned k = i; k < count; ++k) sh.publish(sh.chunks[k], kNoStart);
            sh.decoding -= count - i;
            break;
        }
    }
    {
        Chunk &first = sh.chunks[0];
        first.ok = decode_on(sh, 0, *first_inflater) == Outcome::done;
        first.length = first_inflater->produced();
        // Chunk 0's fault is the stream's: the others' work is of no use now.
        if (!first.ok) sh.abort = true;
    }
    for (unsigned d; (d = sh.decoding.load()) != 0;) sh.decoding.wait(d);
    if (options.cancel && options.cancel->load()) return R::stopped;

    // The chain of proven decodes, from the front.
    std::vector<unsigned> chain;
    size_t total = 0;
    for (unsigned i = 0; i < count; i = sh.chunks[i].next) {
        Chunk &c = sh.chunks[i];
        if (!c.ok || c.next <= i || c.length > size - total) return R::failed;
        c.offset = total;
        total += c.length;
        chain.push_back(i);
    }
    Chunk &last = sh.chunks[chain.back()];
    if (total != size || last.end_bit > uint64_t(sh.n) * 8) return R::failed;
    if (stats) stats->joined = unsigned(chain.size() - 1);

    // Each chunk's last 32 KiB in order: they are the next chunk's window.
    for (size_t k = 1; k < chain.size(); ++k) {
        Chunk &c = sh.chunks[chain[k]];
        size_t tail = std::min(c.length, kWindow);
        size_t head = c.length - tail;
        if (!resolve(c.symbols + head, tail, out + c.offset + head, out + c.offset, c.offset)) return R::failed;
    }
    // The rest, and each chunk's CRC, in parallel.
    std::atomic<bool> bad{false};
    sh.task = [&](unsigned t) {
        Chunk &c = sh.chunks[chain[t]];
        if (t > 0) {
            size_t head = c.length - std::min(c.length, kWindow);
            if (!resolve(c.symbols, head, out + c.offset, out + c.offset, c.offset)) bad = true;
        }
        c.crc = libdeflate_crc32(0, out + c.offset, c.length);
    };
    sh.tasks = unsigned(chain.size());
    sh.go = true;
    sh.go.notify_all();
    sh.run_tasks();
    helpers.group.wait();
    if (bad) return R::failed;
    uint32_t whole = sh.chunks[0].crc;
    for (size_t k = 1; k < chain.size(); ++k) {
        const Chunk &c = sh.chunks[chain[k]];
        whole = uint32_t(crc32_combine(whole, c.crc, z_off_t(c.length)));
    }
    return whole == crc ? R::ok : R::failed;
}

}  // namespace

ParallelInflateResult parallel_inflate(std::span<const uint8_t> in, uint8_t *out, size_t size, uint32_t crc,
                                       const ParallelInflateOptions &options, ParallelInflateStats *stats) {
    try {
        return inflate_chunks(in, out, size, crc, options, stats);
    } catch (...) {
        // Out of memory for the work buffers: the one-core path needs none of them.
        return ParallelInflateResult::failed;
    }
}

}  // namespace unzip32
