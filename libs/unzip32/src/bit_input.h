// bit_input.h: what the hand-written decoders share: bits read least significant first from
// a member's input chunks, and an output window that older bytes are copied from.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "decoders.h"

namespace unzip32 {

// Pulls chunks from the input as the decoder needs them. Past the real end it supplies
// zero bytes, a few at most, so that a decoder's look-ahead never blocks; once one of them
// has really been consumed the stream was cut short (`overrun()`).
class BitInput {
public:
    explicit BitInput(Input &in) : in_(in) {}

    // At least `n` (up to 56) bits in the buffer.
    void need(unsigned n) {
        while (count_ < n) {
            if (pos_ == chunk_.size() && !next_chunk()) {
                ++padding_;
                count_ += 8;
                continue;
            }
            bits_ |= uint64_t(chunk_[pos_++]) << count_;
            count_ += 8;
        }
    }
    uint32_t peek(unsigned n) const { return uint32_t(bits_ & ((uint64_t(1) << n) - 1)); }
    void drop(unsigned n) {
        bits_ >>= n;
        count_ -= n;
    }
    uint32_t take(unsigned n) {
        if (n == 0) return 0;
        need(n);
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // To the next byte boundary.
    void align() { drop(count_ & 7); }
    // Whole bytes, after align(); false when the input ends first.
    bool copy_bytes(uint8_t *dst, size_t n);
    // A padding byte has been consumed: the input ended inside the stream.
    bool overrun() const { return padding_ * 8 > count_; }
    // So much padding that a decoder looping on zero bits must stop.
    bool exhausted() const { return padding_ > 64; }
    bool input_failed() const { return in_.failed(); }

private:
    bool next_chunk() {
        if (ended_) return false;
        chunk_ = in_.next();
        pos_ = 0;
        if (chunk_.empty()) ended_ = true;
        return !ended_;
    }

    Input &in_;
    std::span<const uint8_t> chunk_;
    size_t pos_ = 0;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
    size_t padding_ = 0;
    bool ended_ = false;
};

inline bool BitInput::copy_bytes(uint8_t *dst, size_t n) {
    while (n > 0 && count_ >= 8) {
        if (padding_ * 8 >= count_) return false;
        *dst++ = uint8_t(bits_);
        drop(8);
        --n;
    }
    while (n > 0) {
        if (pos_ == chunk_.size() && !next_chunk()) return false;
        size_t k = std::min(n, chunk_.size() - pos_);
        std::memcpy(dst, chunk_.data() + pos_, k);
        pos_ += k;
        dst += k;
        n -= k;
    }
    return true;
}

// The decoded bytes, kept for back-references `window` bytes deep and handed to the sink in
// large pieces. Bytes before the stream's start read as zeros (implode relies on that; the
// others refuse such distances through `total()`).
class OutWindow {
public:
    OutWindow(Sink &sink, size_t window) : sink_(sink), window_(window), buf_(window * 4 + kSlack, 0) {
        pos_ = flushed_ = window_;
    }
    bool put(uint8_t b) {
        buf_[pos_++] = b;
        ++total_;
        return pos_ < buf_.size() - kSlack || flush();
    }
    // `length` bytes from `distance` back; distance <= window.
    bool copy(size_t distance, size_t length) {
        while (length > 0) {
            size_t n = std::min(length, buf_.size() - pos_);
            uint8_t *d = buf_.data() + pos_;
            const uint8_t *s = d - distance;
            if (distance >= n)
                std::memcpy(d, s, n);
            else
                for (size_t i = 0; i < n; ++i) d[i] = s[i];
            pos_ += n;
            total_ += n;
            length -= n;
            if (pos_ >= buf_.size() - kSlack && !flush()) return false;
        }
        return true;
    }
    bool write(const uint8_t *p, size_t n) {
        while (n > 0) {
            size_t k = std::min(n, buf_.size() - pos_);
            std::memcpy(buf_.data() + pos_, p, k);
            pos_ += k;
            total_ += k;
            p += k;
            n -= k;
            if (pos_ >= buf_.size() - kSlack && !flush()) return false;
        }
        return true;
    }
    // Free space for a stored block to be read into directly.
    uint64_t total() const { return total_; }
    bool flush() {
        if (pos_ > flushed_ && !sink_.put(buf_.data() + flushed_, pos_ - flushed_)) return false;
        if (pos_ > 2 * window_) {
            std::memmove(buf_.data(), buf_.data() + pos_ - window_, window_);
            pos_ = window_;
        }
        flushed_ = pos_;
        return true;
    }

private:
    static constexpr size_t kSlack = 1;
    Sink &sink_;
    size_t window_;
    std::vector<uint8_t> buf_;
    size_t pos_, flushed_;
    uint64_t total_ = 0;
};

// A canonical prefix code from code lengths, decoded through a table of its short codes and
// code by code for the rest. `inverted` reads every bit complemented: implode's trees assign
// their codes the other way round from deflate's.
class PrefixCode {
public:
    static constexpr unsigned kMaxLength = 16;
    // False when the lengths over-subscribe the code; an incomplete code is taken only when
    // `allow_incomplete` (deflate's single-distance-code case).
    bool build(const uint8_t *lengths, unsigned count, bool allow_incomplete);
    // The next symbol, or -1 for a code that is not in the table.
    int decode(BitInput &in, bool inverted = false) const;

private:
    static constexpr unsigned kFastBits = 10;
    uint16_t counts_[kMaxLength + 1] = {};
    std::vector<uint16_t> symbols_;
    uint16_t fast_[1u << kFastBits] = {};  // symbol << 5 | length; 0: a longer code
};

}  // namespace unzip32
