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
    static constexpr size_t kBufferSize = 64 * 1024;

    // Tops the window up to at least 33 bits: one whole word more each time.
    void Refill() {
        while (available_ <= 32) {
            uint32_t word = 0;
            if (end_ - pos_ >= 4) {
                std::memcpy(&word, buffer_.get() + pos_, 4);
                pos_ += 4;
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
        if (!real) padding_bits_ += 32;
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
    uint64_t bits_ = 0;          // left-aligned window
    unsigned available_ = 0;     // bits in the window
    uint64_t padding_bits_ = 0;  // zeros put into the window past the end of the data
    bool ended_ = false;
};

// The reader's window taken into an inner loop's locals, so that it stays in registers
// (the loop's byte stores into the dictionary could otherwise alias the reader and force
// it back to memory after every one), and handed back when the cursor goes. While one
// exists, the reader itself must not be used.
class BitCursor {
public:
    explicit BitCursor(BitReader &reader)
        : reader_(reader), bits_(reader.bits_), available_(reader.available_),
          pos_(reader.buffer_.get() + reader.pos_), end_(reader.buffer_.get() + reader.end_),
          padding_bits_(reader.padding_bits_) {}
    ~BitCursor() { Store(); }
    BitCursor(const BitCursor &) = delete;
    BitCursor &operator=(const BitCursor &) = delete;

    // Makes at least 33 bits available, after which Peek/Skip/Read may take that many in
    // total, given at least one bit available (true after the first Ensure() as long as
    // at most 32 bits are taken between calls). Where a whole word is left in the buffer
    // it is loaded every time and kept only if needed: whether it is needed follows the
    // code lengths just read, which no branch predictor can guess.
    void Ensure() {
        if (UNACE_UNLIKELY(end_ - pos_ < 4 || available_ == 0)) {
            if (available_ <= 32) Slow();
            return;
        }
        uint32_t word;
        std::memcpy(&word, pos_, 4);
        const uint64_t need = available_ <= 32;
        bits_ |= (static_cast<uint64_t>(BitReader::le32(word)) << ((32 - available_) & 63)) & (0 - need);
        pos_ += 4 * need;
        available_ += static_cast<unsigned>(32 * need);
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
