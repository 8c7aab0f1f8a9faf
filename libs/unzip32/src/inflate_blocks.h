// inflate_blocks.h: table-driven inflate of whole deflate blocks from any bit position.
//
// Invariant: a decode that returns ok or final_block has consumed exactly one well-formed
// block and written exactly its output; anything else is `fail`, with no claim about why.
// Bytes (`uint8_t`) are the real output, whose back-references must stay inside what was
// written before (the window given with `reset_output`, or the stream's start). 16-bit
// symbols are a speculative decode with an unknown window: a back-reference before the
// output's start becomes a marker, symbol 256 + w naming byte w of the 32 KiB before it.
//
// The decoder is stricter than libdeflate (no incomplete codes but those libdeflate also
// takes, no symbols 286-287 or distances 30-31, no reading past the input): whatever it
// accepts, libdeflate decodes the same way, and whatever it doubts is left to another path.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace unzip32::parallel {

#ifndef UNLIKELY
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
#endif
#ifndef LIKELY
#define LIKELY(x) __builtin_expect(!!(x), 1)
#endif

constexpr size_t kWindow = 32768;
constexpr uint16_t kMarkerBase = 256;        // symbol 256 + w: byte w of the unknown window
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
        static const uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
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
inline const Results &results() {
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
inline bool build_table(const uint8_t *lens, unsigned n, unsigned table_bits, const uint32_t *res, uint32_t *table,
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
inline const FixedTables &fixed_tables() {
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

enum class Status { ok, final_block, fail };

// Shared by the speculative decodes: what their 16-bit outputs may use in all.
struct SymbolPool {
    std::atomic<int64_t> left;
};

// Table-driven inflate of whole blocks from any bit position, into bytes (a decode whose
// window is known) or into 16-bit symbols with window markers.
// Elements past the output's capacity that a match copy may write: every buffer given to
// an Inflater must have them.
constexpr size_t kOutputSlack = 32;

template <class Sym>
class Inflater {
public:
    // `out` holds `capacity` elements and kOutputSlack more.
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
    // Output from `pos` on; what lies before it is the window back-references may reach.
    void reset_output(size_t pos = 0) { pos_ = pos; }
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
            case 0:
                s = stored();
                break;
            case 1:
                litlen_ = fixed_tables().litlen;
                dist_ = fixed_tables().dist;
                s = codes();
                break;
            case 2:
                s = dynamic_header() ? codes() : Status::fail;
                break;
            default:
                return Status::fail;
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
        // Away from the input's end the buffer is topped up on every round without a test
        // of how full it is: a branch that the mix of literals and matches makes hard to
        // predict costs more than the load.
        auto top_up = [&] {
            uint64_t w;
            std::memcpy(&w, in + ip, 8);
            bitbuf |= w << bitcount;
            ip += (63 - bitcount) >> 3;
            bitcount |= 56;
        };
        for (;;) {
            if (LIKELY(ip + 8 <= n)) {
                top_up();
            } else if (bitcount < 48) {
                while (bitcount <= 56) {
                    if (ip < n) bitbuf |= uint64_t(in[ip]) << bitcount;
                    ++ip;
                    bitcount += 8;
                }
                if (UNLIKELY(ip > n + 16)) break;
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
            // A match may need 48 bits.
            if (bitcount < 48) {
                if (UNLIKELY(ip + 8 > n)) continue;  // the careful refill first
                top_up();
            }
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
                // 16 bytes at a time, into the slack past the output's end: a call to
                // memcpy costs more than most matches. Two at a time where the source is
                // far enough behind for both (the matches of text are long).
                constexpr size_t step = 16 / sizeof(Sym);
                if (distance >= 2 * step) {
                    for (size_t i = 0; i < length; i += 2 * step) {
                        std::memcpy(dst + i, src + i, 16);
                        std::memcpy(dst + i + step, src + i + step, 16);
                    }
                } else if (distance >= step) {
                    for (size_t i = 0; i < length; i += step) std::memcpy(dst + i, src + i, 16);
                } else if (distance == 1) {
                    const Sym v = src[0];
                    for (size_t i = 0; i < length; ++i) dst[i] = v;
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

}  // namespace unzip32::parallel
