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
//
// The words are turned into big-endian order as they come in, so that the stream reads as
// plain bytes from their top bit down: the window is then topped up eight bytes at a time
// without a branch, to at least 56 bits, enough for a whole LZ77 symbol with its distance
// and length.
class BitCursor;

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
    }
    uint32_t Read(unsigned count) {
        if (count == 0) return 0;
        uint32_t value = Peek(count);
        Skip(count);
        return value;
    }
    bool ReadBit() { return Read(1) != 0; }

    // True once more bits were consumed than the data holds: the zeros put into the window
    // past the data's end are always its last bits, so some were consumed when more of
    // them went in than the window still holds.
    bool Overrun() const { return padding_bits_ > available_; }
    // The source's own failure (a missing volume, a read error, a bad cipher block).
    Status SourceError() const { return source_.Error(); }

private:
    friend class BitCursor;
    static constexpr size_t kBufferSize = 64 * 1024;  // a multiple of 4

    // Tops the window up to at least 56 bits. Bits below the window's count are either
    // zero or the stream's next bits, so loading a byte again over them changes nothing.
    void Refill() {
        if (UNACE_LIKELY(end_ - pos_ >= 8)) {
            uint64_t next;
            std::memcpy(&next, buffer_.get() + pos_, 8);
            bits_ |= be64(next) >> available_;
            pos_ += (63 - available_) >> 3;
            available_ |= 56;
            return;
        }
        while (available_ <= 56) {
            if (end_ - pos_ < 8 && !ended_) Fill();
            if (end_ - pos_ >= 8) return Refill();
            uint64_t byte = 0;
            if (pos_ < end_)
                byte = buffer_[pos_++];
            else
                padding_bits_ += 8;
            bits_ |= byte << (56 - available_);
            available_ += 8;
        }
    }

    // Moves the bytes left to the buffer's start and reads more behind them, whole words
    // turned big-endian. A partial last word counts whole: its missing bytes are the word's
    // high ones, read as 0, so they come first in reading order.
    void Fill() {
        const size_t left = end_ - pos_;
        std::memmove(buffer_.get(), buffer_.get() + pos_, left);
        pos_ = 0;
        end_ = left;
        uint8_t *const at = buffer_.get() + left;
        const size_t want = (kBufferSize - left) & ~size_t{3};
        size_t got = 0;
        while (got < want) {
            const size_t n = source_.Read(at + got, want - got);
            if (n == 0) break;
            got += n;
        }
        if (got < want) ended_ = true;
        const size_t whole = got & ~size_t{3};
        for (size_t i = 0; i < whole; i += 4) {
            uint32_t word;
            std::memcpy(&word, at + i, 4);
            word = be32(le32(word));
            std::memcpy(at + i, &word, 4);
        }
        if (got > whole) {
            uint8_t bytes[4] = {0, 0, 0, 0};
            std::memcpy(bytes, at + whole, got - whole);
            for (int k = 0; k < 4; ++k) at[whole + k] = bytes[3 - k];
        }
        end_ = left + (got + 3) / 4 * 4;
    }

    static uint32_t le32(uint32_t raw) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return __builtin_bswap32(raw);
#else
        return raw;
#endif
    }
    // A value in memory order to big-endian bytes and back (its own inverse).
    static uint32_t be32(uint32_t value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return value;
#else
        return __builtin_bswap32(value);
#endif
    }
    static uint64_t be64(uint64_t raw) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return raw;
#else
        return __builtin_bswap64(raw);
#endif
    }

    ByteSource &source_;
    std::unique_ptr<uint8_t[]> buffer_;  // big-endian words from pos_ to end_
    size_t pos_ = 0, end_ = 0;
    uint64_t bits_ = 0;          // left-aligned window
    unsigned available_ = 0;     // bits in the window (at most 63)
    uint64_t padding_bits_ = 0;  // zeros put into the window past the end of the data
    bool ended_ = false;
};

// The reader's window taken into an inner loop's locals, so that it stays in registers
// (the loop's byte stores into the dictionary could otherwise alias the reader and force
// it back to memory after every one), and handed back when the cursor goes. While one
// exists, the reader itself must not be used.
class BitCursor {
public:
    explicit BitCursor(BitReader &reader) : reader_(reader) { Load(); }
    ~BitCursor() { Store(); }
    BitCursor(const BitCursor &) = delete;
    BitCursor &operator=(const BitCursor &) = delete;

    // Makes at least 56 bits available, after which Peek/Skip/Read may take that many in
    // total: eight bytes are loaded every time and as many kept as fit, with no branch but
    // the one for the buffer's end.
    void Ensure() {
        if (UNACE_UNLIKELY(end_ - pos_ < 8)) return Slow();
        uint64_t next;
        std::memcpy(&next, pos_, 8);
        bits_ |= BitReader::be64(next) >> available_;
        pos_ += (63 - available_) >> 3;
        available_ |= 56;
    }
    uint32_t Peek(unsigned count) const { return static_cast<uint32_t>(bits_ >> (64 - count)); }
    void Skip(unsigned count) {
        bits_ <<= count;
        available_ -= count;
    }
    uint32_t Read(unsigned count) {
        if (count == 0) return 0;
        const uint32_t value = Peek(count);
        Skip(count);
        return value;
    }
    bool Overrun() const { return padding_bits_ > available_; }

    // The reader's own calls, between which the cursor lets go of the window (a block
    // header is read through the reader).
    BitReader &Suspend() {
        Store();
        return reader_;
    }
    void Resume() { Load(); }

private:
    void Store() {
        reader_.bits_ = bits_;
        reader_.available_ = available_;
        reader_.pos_ = static_cast<size_t>(pos_ - reader_.buffer_.get());
        reader_.end_ = static_cast<size_t>(end_ - reader_.buffer_.get());
        reader_.padding_bits_ = padding_bits_;
    }
    void Load() {
        bits_ = reader_.bits_;
        available_ = reader_.available_;
        pos_ = reader_.buffer_.get() + reader_.pos_;
        end_ = reader_.buffer_.get() + reader_.end_;
        padding_bits_ = reader_.padding_bits_;
    }
    // The buffer's end or the data's: the reader's own refill, which may read the source.
    __attribute__((noinline)) void Slow() {
        Store();
        reader_.Refill();
        Load();
    }

    BitReader &reader_;
    uint64_t bits_;
    unsigned available_;
    const uint8_t *pos_;
    const uint8_t *end_;
    uint64_t padding_bits_;
};

}  // namespace unace
