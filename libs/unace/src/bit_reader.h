// bit_reader.h: the ACE bit stream: 32-bit little-endian words read from their top bit down.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "byte_source.h"

namespace unace {

// Look-ahead past the end of the data reads zeros (a code may be shorter than the
// look-ahead window); consuming a bit past the end makes Overrun() true, which every
// decoder checks once per symbol.
class BitReader {
public:
    explicit BitReader(ByteSource &source) : source_(source), buffer_(new uint8_t[kBufferSize]) {}

    // The next `count` bits (1..32) as a number, first bit highest, without consuming them.
    uint32_t Peek(unsigned count) {
        if (UNACE_UNLIKELY(available_ < count)) Refill();
        return static_cast<uint32_t>(bits_ >> (64 - count));
    }
    void Skip(unsigned count) {
        if (UNACE_UNLIKELY(available_ < count)) Refill();
        bits_ <<= count;
        available_ -= count;
        consumed_ += count;
    }
    uint32_t Read(unsigned count) {
        if (count == 0) return 0;
        uint32_t value = Peek(count);
        Skip(count);
        return value;
    }
    bool ReadBit() { return Read(1) != 0; }

    // The inner loops' variants: Ensure() makes at least 33 bits available, after which
    // the unchecked calls may take that many in total.
    void Ensure() {
        if (available_ <= 32) Refill();
    }
    uint32_t PeekUnchecked(unsigned count) const { return static_cast<uint32_t>(bits_ >> (64 - count)); }
    void SkipUnchecked(unsigned count) {
        bits_ <<= count;
        available_ -= count;
        consumed_ += count;
    }
    uint32_t ReadUnchecked(unsigned count) {
        if (count == 0) return 0;
        const uint32_t value = PeekUnchecked(count);
        SkipUnchecked(count);
        return value;
    }

    // True once more bits were consumed than the data holds.
    bool Overrun() const { return ended_ && consumed_ > data_bits_; }
    // The source's own failure (a missing volume, a read error, a bad cipher block).
    Status SourceError() const { return source_.Error(); }

private:
    static constexpr size_t kBufferSize = 64 * 1024;

    // Tops the window up to at least 33 bits: one whole word more each time.
    void Refill() {
        while (available_ <= 32) {
            uint32_t word = 0;
            if (end_ - pos_ >= 4) {
                std::memcpy(&word, buffer_.get() + pos_, 4);
                pos_ += 4;
                data_bits_ += 32;
            } else {
                word = SlowWord();
            }
            bits_ |= static_cast<uint64_t>(le32(word)) << (32 - available_);
            available_ += 32;
        }
    }

    // A word that straddles the buffer's end, or the end of the data. A partial last
    // word counts whole: its missing bytes are the word's high ones, read as 0, and its
    // real bits come last in reading order.
    uint32_t SlowWord() {
        uint8_t bytes[4] = {0, 0, 0, 0};
        bool real = false;
        for (int i = 0; i < 4; ++i) {
            if (pos_ == end_ && !ended_) Fill();
            if (pos_ < end_) {
                bytes[i] = buffer_[pos_++];
                real = true;
            }
        }
        if (real) data_bits_ += 32;
        uint32_t word;
        std::memcpy(&word, bytes, 4);
        return word;
    }

    void Fill() {
        pos_ = 0;
        end_ = source_.Read(buffer_.get(), kBufferSize);
        if (end_ == 0) ended_ = true;
    }

    static uint32_t le32(uint32_t raw) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return __builtin_bswap32(raw);
#else
        return raw;
#endif
    }

    ByteSource &source_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t pos_ = 0, end_ = 0;
    uint64_t bits_ = 0;       // left-aligned window
    unsigned available_ = 0;  // bits in the window
    uint64_t consumed_ = 0;
    uint64_t data_bits_ = 0;  // bits of real data put into the window so far
    bool ended_ = false;
};

}  // namespace unace
