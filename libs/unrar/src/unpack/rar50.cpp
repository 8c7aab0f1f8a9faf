// rar50.cpp: the RAR 5 decoder: LZ with canonical Huffman codes, rep distances and the
// delta, E8, E8E9 and ARM filters (compression versions 0 and 1 of the RAR 5 format).
//
// Format facts come from the published RAR 5.0 archive format description and from the
// readers that document the compressed stream (libarchive's rar5 reader, the RAR 5 notes of
// unar); no code was copied.
//
// The stream is a run of blocks. Each starts on a byte: flags (bits 0-2: valid bits of
// the block's last byte less one, bits 3-4: bytes of the size field less one, bit 6: last
// block of the entry, bit 7: tables follow), a check byte (0x5A xor the flags and the size
// bytes), the size. Inside, bits are read from the top of each byte down.
//
// Output goes into a window of a power of two at least the dictionary and at least twice
// the largest filter block; it is handed to the sink from `flushed_` to `pos_`, filters
// applied on the way, whenever more than a quarter of the window is waiting. Invariant:
// pos_ - flushed_ < window - kMaxMatch, so a match never overwrites bytes not yet handed
// out; a pending filter block holds flushing back by at most kMaxFilterBlock, which the
// window's size leaves room for.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "unpack.h"

namespace unrar {
namespace {

constexpr unsigned kMainSymbols = 306;  // 256 literals, filter, last length, 4 reps, 44 length slots
constexpr unsigned kDistanceSymbolsV0 = 64;
constexpr unsigned kDistanceSymbolsV1 = 80;  // version 1: distances beyond 4 GiB
constexpr unsigned kLowDistanceSymbols = 16;
constexpr unsigned kLengthSymbols = 44;
constexpr unsigned kLevelSymbols = 20;
constexpr unsigned kMaxCodeLength = 15;
constexpr size_t kMaxFilterBlock = 0x400000;
constexpr size_t kMaxPendingFilters = 8192;
constexpr uint64_t kMaxMatch = 0x1100;  // longest length (4097) plus the three added for far distances
constexpr size_t kMinWindow = 2 * kMaxFilterBlock;
constexpr uint64_t kFlushRetry = 64 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kInputChunk = 256 * 1024;
// The most bits one symbol reads: a 15-bit code, 9 length bits, a 15-bit distance code,
// 34 distance bits and a 15-bit low distance; a filter's description is 85 bits. The input
// keeps this many bytes past the reading position (zeros past the end of the data).
constexpr size_t kLookahead = 32;

// Canonical Huffman code, decoded through a table of the first kQuickBits bits, the longer
// codes by their length's first code (codes of one length are consecutive numbers).
class Huffman {
public:
    static constexpr unsigned kQuickBits = 10;

    // False for lengths that over-subscribe the code space; an incomplete code is allowed
    // (the encoder writes one for a table of one symbol) and its unused codes are damage.
    bool Build(const uint8_t *lengths, unsigned count) {
        std::array<unsigned, kMaxCodeLength + 1> per_length{};
        for (unsigned i = 0; i < count; ++i) ++per_length[lengths[i]];
        per_length[0] = 0;
        uint32_t code = 0;
        unsigned index = 0;
        for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
            first_code_[len] = code;
            first_index_[len] = index;
            if (code + per_length[len] > (1u << len)) return false;
            // Left-justified to 15 bits, every code of this length or shorter is below it.
            limit_[len] = (code + per_length[len]) << (kMaxCodeLength - len);
            index += per_length[len];
            code = (code + per_length[len]) << 1;
        }
        std::array<unsigned, kMaxCodeLength + 1> next = first_index_;
        for (unsigned i = 0; i < count; ++i)
            if (lengths[i]) symbols_[next[lengths[i]]++] = static_cast<uint16_t>(i);
        // The quick table: for each kQuickBits-bit prefix, the symbol and its length, or
        // length 0 for a longer code (or an unused one).
        quick_.fill(0);
        for (unsigned len = 1; len <= kQuickBits; ++len) {
            for (unsigned k = 0; k < per_length[len]; ++k) {
                const uint32_t c = first_code_[len] + k;
                const uint16_t symbol = symbols_[first_index_[len] + k];
                const uint32_t begin = c << (kQuickBits - len), end = (c + 1) << (kQuickBits - len);
                for (uint32_t q = begin; q < end; ++q) quick_[q] = static_cast<uint32_t>(symbol) << 4 | len;
            }
        }
        return true;
    }

    // `bits15`: the next 15 bits, top first. Returns the symbol and sets `length`; length
    // 0 for a code that is not in the table.
    unsigned Decode(uint32_t bits15, unsigned &length) const {
        const uint32_t q = quick_[bits15 >> (kMaxCodeLength - kQuickBits)];
        if (q & 15) {
            length = q & 15;
            return q >> 4;
        }
        for (unsigned len = kQuickBits + 1; len <= kMaxCodeLength; ++len) {
            if (bits15 < limit_[len]) {
                const uint32_t offset = (bits15 >> (kMaxCodeLength - len)) - first_code_[len];
                length = len;
                return symbols_[first_index_[len] + offset];
            }
        }
        length = 0;
        return 0;
    }

private:
    std::array<uint32_t, 1u << kQuickBits> quick_{};
    std::array<uint32_t, kMaxCodeLength + 1> limit_{};
    std::array<uint32_t, kMaxCodeLength + 1> first_code_{};
    std::array<unsigned, kMaxCodeLength + 1> first_index_{};
    std::array<uint16_t, kMainSymbols> symbols_{};
};

// The packed bytes of one entry, with kLookahead bytes always readable past the bit
// position; `Overrun` tells when the position went past the real data.
class BitInput {
public:
    explicit BitInput(PackedSource &source) : source_(source) {}

    // Makes at least kLookahead bytes readable from the current byte. False when the
    // source failed.
    bool Fill() {
        if (end_ - byte_ >= kLookahead) return true;
        if (buffer_.empty()) buffer_.resize(kInputChunk + kLookahead);
        // Keep the unread bytes (none once the position has passed the data's end).
        const size_t keep = data_end_ > byte_ ? data_end_ - byte_ : 0;
        std::memmove(buffer_.data(), buffer_.data() + byte_, keep);
        base_ += byte_;
        byte_ = 0;
        data_end_ = keep;
        while (!eof_ && data_end_ < kLookahead) {
            const ptrdiff_t got = source_.Read(buffer_.data() + data_end_, kInputChunk - data_end_);
            if (got < 0) return false;
            if (got == 0) eof_ = true;
            data_end_ += static_cast<size_t>(got);
            total_ += static_cast<uint64_t>(got);
        }
        std::memset(buffer_.data() + data_end_, 0, kLookahead);
        // Past the end of the data the reader sees zeros; Overrun tells it was there.
        end_ = eof_ ? data_end_ + kLookahead : data_end_;
        return true;
    }
    // The next 32 bits, top first: one 8-byte load (the lookahead keeps it inside the
    // buffer), byte-swapped.
    uint32_t Peek32() const {
        uint64_t v;
        std::memcpy(&v, buffer_.data() + byte_, 8);
        return static_cast<uint32_t>((__builtin_bswap64(v) << bit_) >> 32);
    }
    uint32_t Peek15() const { return Peek32() >> 17; }
    void Skip(unsigned n) {
        bit_ += n;
        byte_ += bit_ >> 3;
        bit_ &= 7;
    }
    uint32_t Read(unsigned n) {  // n <= 25
        const uint32_t v = n ? Peek32() >> (32 - n) : 0;
        Skip(n);
        return v;
    }
    void AlignToByte() {
        if (bit_) Skip(8 - bit_);
    }
    // Position in bits from the start of the entry's packed data.
    uint64_t BitPosition() const { return (base_ + byte_) * 8 + bit_; }
    bool Overrun() const { return eof_ && BitPosition() > total_ * 8; }

private:
    PackedSource &source_;
    std::vector<uint8_t> buffer_;
    uint64_t base_ = 0;   // offset of buffer_[0] in the packed data
    uint64_t total_ = 0;  // bytes read from the source
    size_t byte_ = 0, end_ = 0, data_end_ = 0;
    unsigned bit_ = 0;
    bool eof_ = false;
};

enum class FilterType : uint8_t { kDelta = 0, kE8 = 1, kE8E9 = 2, kArm = 3 };

struct Filter {
    uint64_t start;  // position in the decoded stream
    uint32_t length;
    FilterType type;
    uint8_t channels;
};

class Rar50Unpacker final : public Unpacker {
public:
    Rar50Unpacker(uint64_t dictionary_size, unsigned version)
        : dictionary_size_(dictionary_size), version1_(version == 1) {}

    UnpackResult Unpack(PackedSource &in, uint64_t unpacked_size, bool solid, UnpackedSink &out) override;

private:
    struct Tables {
        Huffman main, distance, low_distance, length;
    };
    UnpackResult Fail(UnpackStatus status, const char *reason) { return {status, reason}; }
    bool ReadBlockHeader(BitInput &in);
    bool ReadTables(BitInput &in);
    bool ReadFilter(BitInput &in);
    // Hands out decoded bytes up to `limit` (at most pos_), applying the filters whose
    // blocks are complete; stops before a filter block not yet decoded.
    bool Flush(uint64_t limit, UnpackedSink &out);
    bool WriteOut(const uint8_t *data, size_t n, UnpackedSink &out);
    void CopyFromWindow(uint64_t from, size_t n, uint8_t *to) const;
    void ApplyFilter(const Filter &filter, uint8_t *data, uint8_t *scratch);

    uint64_t dictionary_size_;
    // Not cleared: no byte is read before it is written (a match reaches back only over
    // what was decoded), and untouched pages of a large window cost nothing.
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> window_;
    size_t window_size_ = 0;
    uint64_t mask_ = 0;
    uint64_t pos_ = 0;          // bytes decoded since the window was last started anew
    uint64_t flushed_ = 0;      // bytes handed out (or dropped past the entry's end)
    uint64_t entry_start_ = 0;  // pos_ where the current entry began
    uint64_t entry_end_ = 0;    // entry_start_ + its unpacked size
    bool tables_read_ = false;
    bool version1_ = false;
    Tables tables_;
    std::array<uint64_t, 4> rep_{};
    uint32_t last_length_ = 0;
    std::vector<Filter> filters_;
    size_t next_filter_ = 0;
    std::unique_ptr<uint8_t[]> filter_data_, filter_scratch_;  // kMaxFilterBlock each, made on first use
    // The current block: where its data ends, in bits.
    uint64_t block_end_bits_ = 0;
    bool last_block_ = false;
    const char *error_ = nullptr;
    UnpackStatus error_status_ = UnpackStatus::kDataError;
};

bool Rar50Unpacker::ReadBlockHeader(BitInput &in) {
    in.AlignToByte();
    if (!in.Fill()) {
        error_status_ = UnpackStatus::kSourceFailed;
        error_ = "reading the packed data failed";
        return false;
    }
    const uint32_t flags = in.Read(8);
    const uint32_t check = in.Read(8);
    const unsigned size_bytes = ((flags >> 3) & 3) + 1;
    if (size_bytes == 4) {
        error_ = "damaged block header";
        return false;
    }
    uint32_t size = 0;
    for (unsigned i = 0; i < size_bytes; ++i) size |= in.Read(8) << (8 * i);
    if (in.Overrun()) {
        error_status_ = UnpackStatus::kTruncated;
        error_ = "the packed data ends early";
        return false;
    }
    if (((0x5a ^ flags ^ size ^ (size >> 8) ^ (size >> 16)) & 0xff) != check) {
        error_ = "damaged block header";
        return false;
    }
    const unsigned last_bits = (flags & 7) + 1;
    if (size == 0) {
        error_ = "damaged block header";
        return false;
    }
    block_end_bits_ = in.BitPosition() + (static_cast<uint64_t>(size) - 1) * 8 + last_bits;
    last_block_ = flags & 0x40;
    if (flags & 0x80) return ReadTables(in);
    if (!tables_read_) {
        error_ = "a block without tables before any";
        return false;
    }
    return true;
}

bool Rar50Unpacker::ReadTables(BitInput &in) {
    uint8_t level_lengths[kLevelSymbols];
    for (unsigned i = 0; i < kLevelSymbols;) {
        if (!in.Fill()) return false;
        const uint8_t length = static_cast<uint8_t>(in.Read(4));
        if (length == 15) {
            unsigned zeros = in.Read(4);
            if (zeros == 0) {
                level_lengths[i++] = 15;
            } else {
                for (zeros += 2; zeros > 0 && i < kLevelSymbols; --zeros) level_lengths[i++] = 0;
            }
        } else {
            level_lengths[i++] = length;
        }
    }
    Huffman level;
    if (!level.Build(level_lengths, kLevelSymbols)) {
        error_ = "damaged Huffman table";
        return false;
    }
    const unsigned distance_symbols = version1_ ? kDistanceSymbolsV1 : kDistanceSymbolsV0;
    const unsigned total = kMainSymbols + distance_symbols + kLowDistanceSymbols + kLengthSymbols;
    uint8_t lengths[kMainSymbols + kDistanceSymbolsV1 + kLowDistanceSymbols + kLengthSymbols];
    for (unsigned i = 0; i < total;) {
        if (!in.Fill()) {
            error_status_ = UnpackStatus::kSourceFailed;
            error_ = "reading the packed data failed";
            return false;
        }
        if (in.Overrun()) {
            error_status_ = UnpackStatus::kTruncated;
            error_ = "the packed data ends early";
            return false;
        }
        unsigned code_length;
        const unsigned symbol = level.Decode(in.Peek15(), code_length);
        if (code_length == 0) {
            error_ = "damaged Huffman table";
            return false;
        }
        in.Skip(code_length);
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        unsigned n = symbol == 16 || symbol == 18 ? in.Read(3) + 3 : in.Read(7) + 11;
        if (symbol < 18) {
            if (i == 0) {
                error_ = "damaged Huffman table";
                return false;
            }
            for (; n > 0 && i < total; --n, ++i) lengths[i] = lengths[i - 1];
        } else {
            for (; n > 0 && i < total; --n) lengths[i++] = 0;
        }
    }
    if (in.Overrun()) {
        error_status_ = UnpackStatus::kTruncated;
        error_ = "the packed data ends early";
        return false;
    }
    const uint8_t *p = lengths;
    if (!tables_.main.Build(p, kMainSymbols) || !tables_.distance.Build(p + kMainSymbols, distance_symbols) ||
        !tables_.low_distance.Build(p + kMainSymbols + distance_symbols, kLowDistanceSymbols) ||
        !tables_.length.Build(p + kMainSymbols + distance_symbols + kLowDistanceSymbols, kLengthSymbols)) {
        error_ = "damaged Huffman table";
        return false;
    }
    tables_read_ = true;
    return true;
}

// A filter's number: 2 bits of byte count less one, then that many bytes, low first.
uint32_t ReadFilterNumber(BitInput &in) {
    const unsigned bytes = in.Read(2) + 1;
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= in.Read(8) << (8 * i);
    return value;
}

bool Rar50Unpacker::ReadFilter(BitInput &in) {
    const uint32_t start = ReadFilterNumber(in);
    const uint32_t length = ReadFilterNumber(in);
    const unsigned type = in.Read(3);
    uint8_t channels = 0;
    if (type == static_cast<unsigned>(FilterType::kDelta)) channels = static_cast<uint8_t>(in.Read(5) + 1);
    if (type > static_cast<unsigned>(FilterType::kArm)) {
        error_status_ = UnpackStatus::kUnsupported;
        error_ = "unsupported filter";
        return false;
    }
    if (length > kMaxFilterBlock || filters_.size() - next_filter_ >= kMaxPendingFilters) {
        error_ = "damaged filter";
        return false;
    }
    // The encoder writes no empty filter and none shorter than its pattern; such a block
    // passes unchanged.
    if (length < 4) return true;
    filters_.push_back({pos_ + start, length, static_cast<FilterType>(type), channels});
    return true;
}

void Rar50Unpacker::CopyFromWindow(uint64_t from, size_t n, uint8_t *to) const {
    const size_t at = static_cast<size_t>(from & mask_);
    const size_t first = std::min(n, window_size_ - at);
    std::memcpy(to, window_.get() + at, first);
    std::memcpy(to + first, window_.get(), n - first);
}

void Rar50Unpacker::ApplyFilter(const Filter &filter, uint8_t *data, uint8_t *scratch) {
    const uint32_t n = filter.length;
    // Offsets in the x86 and ARM filters are the block's place in the entry's own output.
    const uint32_t file_offset = static_cast<uint32_t>(filter.start - entry_start_);
    switch (filter.type) {
        case FilterType::kDelta: {
            // The block holds each channel's differences one channel after another.
            size_t src = 0;
            for (unsigned channel = 0; channel < filter.channels; ++channel) {
                uint8_t previous = 0;
                for (size_t at = channel; at < n; at += filter.channels) scratch[at] = previous -= data[src++];
            }
            std::memcpy(data, scratch, n);
            break;
        }
        case FilterType::kE8:
        case FilterType::kE8E9: {
            constexpr uint32_t kFileSize = 0x1000000;
            const uint8_t second = filter.type == FilterType::kE8E9 ? 0xe9 : 0xe8;
            for (uint32_t i = 0; i + 4 < n;) {
                const uint8_t byte = data[i++];
                if (byte != 0xe8 && byte != second) continue;
                const uint32_t offset = (i + file_offset) % kFileSize;
                uint32_t address;
                std::memcpy(&address, data + i, 4);  // little-endian hosts only (x86, ARM)
                if (address & 0x80000000u) {
                    if (((address + offset) & 0x80000000u) == 0) address += kFileSize;
                } else if ((address - kFileSize) & 0x80000000u) {
                    address -= offset;
                }
                std::memcpy(data + i, &address, 4);
                i += 4;
            }
            break;
        }
        case FilterType::kArm:
            for (uint32_t i = 0; i + 3 < n; i += 4) {
                uint8_t *d = data + i;
                if (d[3] != 0xeb) continue;  // BL with the "always" condition
                uint32_t offset = d[0] | static_cast<uint32_t>(d[1]) << 8 | static_cast<uint32_t>(d[2]) << 16;
                offset -= (file_offset + i) / 4;
                d[0] = static_cast<uint8_t>(offset);
                d[1] = static_cast<uint8_t>(offset >> 8);
                d[2] = static_cast<uint8_t>(offset >> 16);
            }
            break;
    }
}

bool Rar50Unpacker::WriteOut(const uint8_t *data, size_t n, UnpackedSink &out) {
    // Bytes past the entry's declared end are not handed out; Unpack reports the excess.
    const uint64_t room = entry_end_ > flushed_ ? entry_end_ - flushed_ : 0;
    const size_t give = static_cast<size_t>(std::min<uint64_t>(n, room));
    flushed_ += n;
    return give == 0 || out.Write(data, give);
}

bool Rar50Unpacker::Flush(uint64_t limit, UnpackedSink &out) {
    while (flushed_ < limit) {
        // Filters that start before what was handed out overlap an earlier one: dropped.
        while (next_filter_ < filters_.size() && filters_[next_filter_].start < flushed_) ++next_filter_;
        uint64_t plain_end = limit;
        if (next_filter_ < filters_.size()) plain_end = std::min(plain_end, filters_[next_filter_].start);
        if (flushed_ < plain_end) {
            const size_t at = static_cast<size_t>(flushed_ & mask_);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(plain_end - flushed_, window_size_ - at));
            if (!WriteOut(window_.get() + at, n, out)) return false;
            continue;
        }
        const Filter &filter = filters_[next_filter_];
        if (filter.start + filter.length > limit) break;  // not decoded whole yet
        if (!filter_data_) {
            filter_data_ = std::make_unique_for_overwrite<uint8_t[]>(kMaxFilterBlock);
            filter_scratch_ = std::make_unique_for_overwrite<uint8_t[]>(kMaxFilterBlock);
        }
        CopyFromWindow(filter.start, filter.length, filter_data_.get());
        ApplyFilter(filter, filter_data_.get(), filter_scratch_.get());
        ++next_filter_;
        if (!WriteOut(filter_data_.get(), filter.length, out)) return false;
    }
    if (next_filter_ == filters_.size()) {
        filters_.clear();
        next_filter_ = 0;
    }
    return true;
}

UnpackResult Rar50Unpacker::Unpack(PackedSource &source, uint64_t unpacked_size, bool solid, UnpackedSink &out) {
    if (dictionary_size_ > kMaxDictionarySize) return Fail(UnpackStatus::kDictionaryTooLarge, "dictionary too large");
    error_ = nullptr;
    error_status_ = UnpackStatus::kDataError;
    if (!solid || !window_) {
        size_t size = kMinWindow;
        while (size < dictionary_size_) size <<= 1;
        if (window_size_ != size) {
            window_.reset();
            window_size_ = 0;
            // A large window is aligned to 2 MiB and asked for huge pages: it is touched from
            // end to end, and a fault per 4 KiB page costs more than the decoding of what
            // fills it. The smallest ones are not: a huge page is cleared whole at its first
            // touch, which a small entry does not pay back.
            window_.reset(static_cast<uint8_t *>(std::aligned_alloc(kHugePage, size)));
            if (!window_) return Fail(UnpackStatus::kNoMemory, "out of memory for the dictionary");
            if (size > kMinWindow) madvise(window_.get(), size, MADV_HUGEPAGE);
            window_size_ = size;
        }
        mask_ = size - 1;
        pos_ = flushed_ = 0;
        tables_read_ = false;
        rep_.fill(UINT64_MAX);
        last_length_ = 0;
    } else if (dictionary_size_ > window_size_) {
        // A later entry of a solid stream cannot ask for more than the window it shares.
        return Fail(UnpackStatus::kDataError, "dictionary grows inside a solid stream");
    }
    filters_.clear();
    next_filter_ = 0;
    entry_start_ = pos_;
    entry_end_ = pos_ + unpacked_size;

    BitInput in(source);
    if (!ReadBlockHeader(in)) return Fail(error_status_, error_);
    // The loop's position lives in a local and the window is a restrict pointer: byte
    // stores into the window could otherwise alias every member and the bit reader, and
    // force them to be reloaded after each byte. pos_ is brought up to date before every
    // call that reads it.
    uint8_t *__restrict const window = window_.get();
    const uint64_t mask = mask_;
    const uint64_t flush_at = window_size_ / 4;
    const uint64_t too_far = entry_start_ + unpacked_size + kMaxMatch;
    uint64_t pos = pos_;
    uint64_t flush_when = flushed_ + flush_at;
    for (;;) {
        // Invariant: pos - flushed_ <= window/4 + kMaxFilterBlock + kFlushRetry + kMaxMatch <
        // window - kMaxMatch, so the copy below never reaches a byte not yet handed out.
        if (pos >= flush_when) {
            pos_ = pos;
            if (!Flush(pos, out)) return Fail(UnpackStatus::kSinkStopped, "writing stopped");
            if (pos - flushed_ >= flush_at + kMaxFilterBlock) return Fail(UnpackStatus::kDataError, "damaged filter");
            // A filter block not yet decoded whole holds handing out back: tried again
            // kFlushRetry bytes later.
            flush_when = std::max(flushed_ + flush_at, pos + kFlushRetry);
        }
        if (pos > too_far) break;  // far past the size: damage
        if (!in.Fill()) return Fail(UnpackStatus::kSourceFailed, "reading the packed data failed");
        if (in.BitPosition() >= block_end_bits_) {
            if (in.BitPosition() > block_end_bits_) return Fail(UnpackStatus::kDataError, "damaged block");
            if (last_block_) break;
            pos_ = pos;
            if (!ReadBlockHeader(in)) return Fail(error_status_, error_);
            continue;
        }
        if (in.Overrun()) return Fail(UnpackStatus::kTruncated, "the packed data ends early");
        unsigned code_length;
        const unsigned symbol = tables_.main.Decode(in.Peek15(), code_length);
        if (code_length == 0) return Fail(UnpackStatus::kDataError, "invalid Huffman code");
        in.Skip(code_length);
        if (symbol < 256) {
            window[pos++ & mask] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint64_t distance;
        uint32_t length;
        if (symbol >= 262) {
            const unsigned slot = symbol - 262;
            if (slot < 8) {
                length = 2 + slot;
            } else {
                const unsigned bits = slot / 4 - 1;
                length = 2 + ((4 | (slot & 3)) << bits) + in.Read(bits);
            }
            const unsigned distance_slot = tables_.distance.Decode(in.Peek15(), code_length);
            if (code_length == 0) return Fail(UnpackStatus::kDataError, "invalid Huffman code");
            in.Skip(code_length);
            if (distance_slot < 4) {
                distance = 1 + distance_slot;
            } else {
                const unsigned bits = distance_slot / 2 - 1;
                distance = 1 + (static_cast<uint64_t>(2 | (distance_slot & 1)) << bits);
                if (bits >= 4) {
                    // The bits above the low four come plain, the low four from their own code.
                    const unsigned high = bits - 4;
                    if (high > 24) {
                        const uint64_t top = in.Read(high - 24);
                        distance += (top << 24 | in.Read(24)) << 4;
                    } else {
                        distance += static_cast<uint64_t>(in.Read(high)) << 4;
                    }
                    const unsigned low = tables_.low_distance.Decode(in.Peek15(), code_length);
                    if (code_length == 0) return Fail(UnpackStatus::kDataError, "invalid Huffman code");
                    in.Skip(code_length);
                    distance += low;
                } else {
                    distance += in.Read(bits);
                }
            }
            if (distance > 0x100) length += 1 + (distance > 0x2000) + (distance > 0x40000);
            rep_[3] = rep_[2];
            rep_[2] = rep_[1];
            rep_[1] = rep_[0];
            rep_[0] = distance;
        } else if (symbol == 256) {
            pos_ = pos;
            if (!ReadFilter(in)) return Fail(error_status_, error_);
            continue;
        } else if (symbol == 257) {
            if (last_length_ == 0) continue;
            length = last_length_;
            distance = rep_[0];
        } else {
            const unsigned index = symbol - 258;
            distance = rep_[index];
            for (unsigned i = index; i > 0; --i) rep_[i] = rep_[i - 1];
            rep_[0] = distance;
            const unsigned slot = tables_.length.Decode(in.Peek15(), code_length);
            if (code_length == 0) return Fail(UnpackStatus::kDataError, "invalid Huffman code");
            in.Skip(code_length);
            if (slot < 8) {
                length = 2 + slot;
            } else {
                const unsigned bits = slot / 4 - 1;
                length = 2 + ((4 | (slot & 3)) << bits) + in.Read(bits);
            }
        }
        last_length_ = length;
        // A match reaches back at most over what this window holds.
        if (distance > pos || distance > window_size_ - kMaxMatch)
            return Fail(UnpackStatus::kDataError, "distance beyond the data decoded");
        uint64_t from = pos - distance;
        const size_t to_at = static_cast<size_t>(pos & mask), from_at = static_cast<size_t>(from & mask);
        if (distance >= 8 && to_at + length + 32 <= window_size_ && from_at + length + 32 <= window_size_) {
            // In chunks no longer than the distance: a source that many bytes back never
            // overlaps the chunk written from it (up to 31 bytes past the match are
            // written too, and overwritten later).
            uint8_t *d = window + to_at;
            const uint8_t *s = window + from_at;
            if (distance >= 32) {
                for (uint32_t i = 0; i < length; i += 32) std::memcpy(d + i, s + i, 32);
            } else {
                for (uint32_t i = 0; i < length; i += 8) std::memcpy(d + i, s + i, 8);
            }
            pos += length;
        } else {
            for (uint32_t i = 0; i < length; ++i) window[pos++ & mask] = window[from++ & mask];
        }
    }
    pos_ = pos;
    if (!Flush(pos_, out)) return Fail(UnpackStatus::kSinkStopped, "writing stopped");
    const uint64_t produced = pos_ - entry_start_;
    // The next entry of a solid stream starts where this one's data ended.
    if (produced < unpacked_size) return Fail(UnpackStatus::kTruncated, "the packed data ends early");
    if (produced > unpacked_size) return Fail(UnpackStatus::kDataError, "more data than the entry's size");
    return {};
}

}  // namespace

std::unique_ptr<Unpacker> MakeRar50Unpacker(uint64_t dictionary_size, unsigned version) {
    return std::make_unique<Rar50Unpacker>(dictionary_size, version);
}

}  // namespace unrar
