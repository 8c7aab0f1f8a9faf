// ace_writer_bits.h: the test writer's bit packing and Huffman tables, as an ACE encoder sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace acetest::detail {

// Bits into 32-bit little-endian words, each filled from its top bit down.
class BitWriter {
public:
    void Put(uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            word_ = word_ << 1 | ((value >> i) & 1);
            if (++used_ == 32) Flush();
        }
    }
    std::vector<uint8_t> Finish() {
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
    std::vector<uint8_t> out_;
};

struct Code {
    uint32_t bits = 0;
    uint8_t width = 0;
};

// Code widths of at most `max_width` bits for the given symbol counts (Huffman, with the
// counts flattened until the longest code fits); a lone symbol gets width 1.
std::vector<uint8_t> CodeWidths(std::vector<uint64_t> counts, unsigned max_width);

// The codes ACE derives from widths: its exchange sort, then codes handed out from the
// last sorted entry to the first (ties do not follow symbol order).
std::vector<Code> Codes(const std::vector<uint8_t> &widths, unsigned max_width);

// Sends a table's widths (difference-coded through a width code) and returns its codes,
// indexed by symbol.
std::vector<Code> PutTable(BitWriter &out, const std::vector<uint8_t> &widths, unsigned max_width);

inline void PutCode(BitWriter &out, const Code &code) { out.Put(code.bits, code.width); }

// One LZ77 main symbol with what follows it.
struct LzSymbol {
    uint16_t main;
    uint16_t length = 0;  // length symbol, for 256..282
    uint32_t extra = 0;   // distance bits
    uint8_t extra_bits = 0;
};

// LZ77 symbols for `data` (matches may reach into `history`), carrying the repeat distances.
std::vector<LzSymbol> Lz77Symbols(const std::vector<uint8_t> &history, const std::vector<uint8_t> &data,
                                  unsigned dictionary_bits, uint32_t recent[4]);

// Sends a whole entry's LZ77 symbols one at a time, with a block header (tables and
// COUNT) before every 32767th; other bits may be put in between (method 2's modes).
class LzBlockWriter {
public:
    LzBlockWriter(BitWriter &out, const std::vector<LzSymbol> &symbols, unsigned alphabet)
        : out_(out), symbols_(symbols), alphabet_(alphabet) {}
    void PutSymbol(const LzSymbol &symbol);

private:
    BitWriter &out_;
    const std::vector<LzSymbol> &symbols_;
    unsigned alphabet_;
    size_t next_ = 0;
    std::vector<Code> main_, lengths_;
};

}  // namespace acetest::detail
