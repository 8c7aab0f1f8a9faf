// old_lz.cpp: bit window refills, Huffman tables and the ring of the RAR 1.5-2.9 decoders.
#include "old_lz.h"

#include <sys/mman.h>

#include <algorithm>

namespace unrar {

namespace {
constexpr size_t kFeedBlock = 64 * 1024;
}

void ByteFeed::Start(PackedSource &source, BitState &bits) {
    source_ = &source;
    buffer_.resize(kFeedBlock + 8);
    at_end_ = false;
    failed_ = false;
    bits = BitState{};
    bits.ptr = bits.end = buffer_.data();
}

BitState ByteFeed::Refill(BitState bits) {
    while (bits.count <= 56) {
        if (bits.ptr == bits.end) {
            if (!at_end_) {
                ptrdiff_t n = source_->Read(buffer_.data(), kFeedBlock);
                if (n < 0) failed_ = true;
                if (n <= 0) {
                    at_end_ = true;
                } else {
                    bits.ptr = buffer_.data();
                    bits.end = bits.ptr + n;
                    if (n >= 8) {
                        Fill(bits);
                        continue;
                    }
                }
            }
            if (bits.ptr == bits.end) {
                // Past the end: zero bytes, counted (whole bytes, so that `count` keeps
                // telling where the next byte boundary is). The bits below `count` may
                // hold stream bits already, which are real; zero the rest.
                bits.window &= bits.count == 0 ? 0 : ~uint64_t{0} << (64 - bits.count);
                const unsigned zeros = (64 - bits.count) & ~7u;
                bits.pad += zeros;
                bits.count += zeros;
                // Keep `pad` bounded relative to `count`: once it is past, it stays past.
                if (bits.pad > (uint64_t{1} << 40)) bits.pad = uint64_t{1} << 40;
                break;
            }
        }
        bits.window |= uint64_t(*bits.ptr++) << (56 - bits.count);
        bits.count += 8;
    }
    return bits;
}

bool HuffTable::Build(const uint8_t *lengths, unsigned size) {
    size_ = size;
    std::fill(std::begin(quick_), std::end(quick_), uint16_t{0});
    unsigned count[16] = {};
    for (unsigned i = 0; i < size; ++i) count[lengths[i] & 15]++;
    count[0] = 0;
    // first_[l]: the first code of length l, left-aligned to 16 bits.
    uint32_t code = 0;
    unsigned index = 0;
    for (unsigned l = 1; l <= 15; ++l) {
        first_[l] = code << (16 - l);
        offset_[l] = uint16_t(index);
        code += count[l];
        index += count[l];
        if (code > (1u << l)) return false;  // over-subscribed
        limit_[l] = code << (16 - l);
        code <<= 1;
    }
    unsigned next[16];
    for (unsigned l = 1; l <= 15; ++l) next[l] = offset_[l];
    for (unsigned i = 0; i < size; ++i) {
        unsigned l = lengths[i] & 15;
        if (l) symbols_[next[l]++] = uint16_t(i);
    }
    for (unsigned l = 1; l <= kQuickBits; ++l) {
        for (unsigned k = 0; k < count[l]; ++k) {
            uint32_t c = (first_[l] >> (16 - l)) + k;
            uint16_t e = uint16_t(symbols_[offset_[l] + k] << 4 | l);
            uint32_t from = c << (kQuickBits - l), n = 1u << (kQuickBits - l);
            for (uint32_t j = 0; j < n; ++j) quick_[from + j] = e;
        }
    }
    return true;
}

unsigned HuffTable::DecodeLong(BitState &bits) const {
    const uint32_t pattern = bits.Peek16();
    for (unsigned l = kQuickBits + 1; l <= 15; ++l) {
        if (pattern < limit_[l] && pattern >= first_[l]) {
            bits.Skip(l);
            return symbols_[offset_[l] + ((pattern - first_[l]) >> (16 - l))];
        }
    }
    return size_;
}

bool Ring::Allocate(size_t size) {
    if (size_ == size) return true;
    bytes_.reset();
    size_ = 0;
    constexpr size_t kHugePage = size_t{2} << 20;
    void *p = size >= kHugePage ? std::aligned_alloc(kHugePage, size) : std::malloc(size);
    if (!p) return false;
    if (size >= kHugePage) madvise(p, size, MADV_HUGEPAGE);  // a hint: without it, plain pages
    bytes_.reset(static_cast<uint8_t *>(p));
    size_ = size;
    return true;
}

bool Ring::WriteTo(UnpackedSink &sink, uint64_t from, uint64_t to) {
    while (from < to) {
        size_t at = from & mask();
        size_t n = size_t(std::min<uint64_t>(to - from, size_ - at));
        if (!sink.Write(bytes_.get() + at, n)) return false;
        from += n;
    }
    return true;
}

UnpackResult OldDecoder::Finish(uint64_t unpacked_size) {
    written_ = pos_;
    if (status_ == UnpackStatus::kOk && handed_out_ != unpacked_size) {
        if (bits_.Overrun())
            Fail(UnpackStatus::kTruncated, "the packed data ends early");
        else
            Fail(UnpackStatus::kDataError, "the stream ends before the entry's size");
    }
    if (feed_.SourceFailed() && status_ != UnpackStatus::kOk && status_ != UnpackStatus::kSinkStopped) {
        status_ = UnpackStatus::kSourceFailed;
        reason_ = "reading the packed data failed";
    }
    started_ = status_ == UnpackStatus::kOk;
    return {status_, started_ ? std::string() : reason_};
}

}  // namespace unrar
