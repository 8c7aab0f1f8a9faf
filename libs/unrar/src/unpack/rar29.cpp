// rar29.cpp: the RAR 2.9/3.x decoder (unpack versions 29 and 36): LZ blocks with Huffman
// tables, PPMd variant H blocks, and the standard filters. Format facts (alphabets, the
// table and end-of-block codes, the filter records, PPMd's escapes) as libarchive's and
// unar's readers document them.
//
// Positions are counted from the start of the stream (the last non-solid entry), never
// masked until they index the ring: a filter's block, the bytes handed out and the
// history a match may reach are plain comparisons.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "old_lz.h"
#include "ppmd_h.h"
#include "rar3_filters.h"
#include "unpack.h"

namespace unrar {

namespace {

constexpr unsigned kNC = 299, kDC = 60, kLDC = 17, kRC = 28, kBC = 20;
constexpr unsigned kTableSize = kNC + kDC + kLDC + kRC;

// A match never passes this many bytes (PPMd's long match: 255 + 32).
constexpr uint64_t kMaxMatch = 512;
// After the entry's last byte the stream's end-of-file code normally follows (it tells a
// solid archive's next entry whether new tables come); at most this much more is decoded
// looking for it.
constexpr uint64_t kTail = 1024;
constexpr size_t kMaxFilters = 8192;
constexpr uint64_t kMaxDictionary = uint64_t{4} << 20;

// The bits of one filter record (a byte string inside the stream).
class RecordBits {
public:
    RecordBits(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    uint32_t Peek16() const {
        size_t byte = pos_ >> 3;
        uint32_t v = 0;
        for (size_t i = 0; i < 3; ++i) v = v << 8 | (byte + i < n_ ? p_[byte + i] : 0);
        return (v >> (8 - (pos_ & 7))) & 0xffff;
    }
    void Skip(unsigned n) { pos_ += n; }
    uint32_t Read(unsigned n) {
        uint32_t v = Peek16() >> (16 - n);
        Skip(n);
        return v;
    }
    // RAR's variable-length number of filter records.
    uint32_t ReadNumber() {
        uint32_t v = Peek16();
        switch (v & 0xc000) {
            case 0:
                Skip(6);
                return (v >> 10) & 0xf;
            case 0x4000:
                if ((v & 0x3c00) == 0) {
                    Skip(14);
                    return 0xffffff00u | ((v >> 2) & 0xff);
                }
                Skip(10);
                return (v >> 6) & 0xff;
            case 0x8000:
                Skip(2);
                v = Peek16();
                Skip(16);
                return v;
            default:
                Skip(2);
                v = Peek16() << 16;
                Skip(16);
                v |= Peek16();
                Skip(16);
                return v;
        }
    }
    size_t BytePos() const { return pos_ >> 3; }
    bool Overrun() const { return pos_ > n_ * 8; }

private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
};

struct PendingFilter {
    uint64_t start = 0;
    uint32_t length = 0;
    uint32_t r[7] = {};
    Rar3Filter type = Rar3Filter::kUnknown;
};

enum class Step { kStop, kEndOfFile, kFailed, kEndOfBlock, kFilter };

class Rar29Unpacker final : public OldDecoder, private PpmByteInput {
public:
    explicit Rar29Unpacker(uint64_t dictionary_size) : dictionary_size_(dictionary_size) {}

    UnpackResult Unpack(PackedSource &in, uint64_t unpacked_size, bool solid, UnpackedSink &out) override;

private:
    uint8_t NextByte() override { return feed_.GetByte(bits_); }

    void ResetStream();
    bool FailTruncatedOr(const char *reason) {
        return bits_.Overrun() ? Fail(UnpackStatus::kTruncated, "the packed data ends early")
                               : Fail(UnpackStatus::kDataError, reason);
    }
    bool ReadTables();
    Step ReadEndOfBlock();
    bool ReadFilterLz();
    bool ReadFilterPpm();
    bool AddFilter(unsigned first, const uint8_t *record, size_t size);
    Step DecodeLz(uint64_t stop);
    Step DecodePpm(uint64_t stop);
    bool PpmByte(int &c) {
        c = ppm_.DecodeChar();
        return c >= 0 || Fail(UnpackStatus::kDataError, "damaged PPMd data");
    }
    bool FlushFiltered();
    bool Emit(const uint8_t *data, uint64_t at, uint64_t n);
    bool EmitRing(uint64_t from, uint64_t to);

    const uint64_t dictionary_size_;
    uint64_t file_written_ = 0;  // bytes of this entry passed on, as the E8 filters count them

    HuffTable ld_, dd_, ldd_, rd_, bd_;
    uint8_t old_table_[kTableSize] = {};
    bool tables_read_ = false;
    bool ppm_block_ = false;
    uint32_t old_dist_[4] = {};
    uint32_t last_length_ = 0;
    uint32_t prev_low_dist_ = 0, low_dist_repeat_ = 0;

    PpmdH ppm_;
    int ppm_escape_ = 2;

    std::vector<Rar3Filter> programs_;
    std::vector<uint32_t> old_filter_lengths_;
    size_t last_filter_ = 0;
    std::vector<PendingFilter> pending_;
    std::vector<uint8_t> filter_memory_;
};

void Rar29Unpacker::ResetStream() {
    std::fill(std::begin(old_table_), std::end(old_table_), uint8_t{0});
    tables_read_ = false;
    ppm_block_ = false;
    std::fill(std::begin(old_dist_), std::end(old_dist_), 0u);
    last_length_ = 0;
    prev_low_dist_ = low_dist_repeat_ = 0;
    ppm_.Reset();
    ppm_escape_ = 2;
    programs_.clear();
    old_filter_lengths_.clear();
    last_filter_ = 0;
    pending_.clear();
}

bool Rar29Unpacker::ReadTables() {
    feed_.Fill(bits_);
    bits_.Skip(bits_.ToByteBoundary());
    feed_.Fill(bits_);
    const uint32_t head = bits_.Peek16();
    if (head & 0x8000) {
        // PPMd: the flags byte is the one read here; the model takes its bytes from the
        // stream itself.
        ppm_block_ = true;
        if (!ppm_.Start(*this, ppm_escape_)) return FailTruncatedOr("invalid PPMd block");
        return !bits_.Overrun() || Fail(UnpackStatus::kTruncated, "the packed data ends early");
    }
    ppm_block_ = false;
    prev_low_dist_ = low_dist_repeat_ = 0;
    if (!(head & 0x4000)) std::fill(std::begin(old_table_), std::end(old_table_), uint8_t{0});
    bits_.Skip(2);

    uint8_t bit_lengths[kBC];
    for (unsigned i = 0; i < kBC;) {
        feed_.Fill(bits_);
        const unsigned length = bits_.Read(4);
        if (length == 15) {
            unsigned zeros = bits_.Read(4);
            if (zeros == 0) {
                bit_lengths[i++] = 15;
            } else {
                for (zeros += 2; zeros-- > 0 && i < kBC;) bit_lengths[i++] = 0;
            }
        } else {
            bit_lengths[i++] = uint8_t(length);
        }
    }
    if (!bd_.Build(bit_lengths, kBC)) return FailTruncatedOr("invalid Huffman table");

    uint8_t table[kTableSize];
    for (unsigned i = 0; i < kTableSize;) {
        feed_.Fill(bits_);
        if (bits_.Overrun()) return Fail(UnpackStatus::kTruncated, "the packed data ends early");
        const unsigned n = bd_.Decode(bits_);
        if (n < 16) {
            table[i] = uint8_t((n + old_table_[i]) & 15);
            i++;
        } else if (n < 18) {
            unsigned count = n == 16 ? bits_.Read(3) + 3 : bits_.Read(7) + 11;
            if (i == 0) return FailTruncatedOr("invalid Huffman table");
            for (; count-- > 0 && i < kTableSize; ++i) table[i] = table[i - 1];
        } else if (n < 20) {
            unsigned count = n == 18 ? bits_.Read(3) + 3 : bits_.Read(7) + 11;
            for (; count-- > 0 && i < kTableSize;) table[i++] = 0;
        } else {
            return FailTruncatedOr("invalid Huffman table");
        }
    }
    if (bits_.Overrun()) return Fail(UnpackStatus::kTruncated, "the packed data ends early");
    if (!ld_.Build(table, kNC) || !dd_.Build(table + kNC, kDC) || !ldd_.Build(table + kNC + kDC, kLDC) ||
        !rd_.Build(table + kNC + kDC + kLDC, kRC))
        return Fail(UnpackStatus::kDataError, "invalid Huffman table");
    std::copy(std::begin(table), std::end(table), old_table_);
    tables_read_ = true;
    return true;
}

Step Rar29Unpacker::ReadEndOfBlock() {
    feed_.Fill(bits_);
    const uint32_t head = bits_.Peek16();
    bool new_table, new_file = false;
    if (head & 0x8000) {
        new_table = true;
        bits_.Skip(1);
    } else {
        new_file = true;
        new_table = (head & 0x4000) != 0;
        bits_.Skip(2);
    }
    tables_read_ = !new_table;
    if (new_file) return Step::kEndOfFile;
    return ReadTables() ? Step::kStop : Step::kFailed;
}

bool Rar29Unpacker::ReadFilterLz() {
    feed_.Fill(bits_);
    const unsigned first = bits_.Read(8);
    unsigned length = (first & 7) + 1;
    if (length == 7) {
        length = bits_.Read(8) + 7;
    } else if (length == 8) {
        length = bits_.Read(16);
    }
    if (length == 0) return FailTruncatedOr("invalid filter record");
    std::vector<uint8_t> record(length);
    for (unsigned i = 0; i < length; ++i) {
        feed_.Fill(bits_);
        record[i] = uint8_t(bits_.Read(8));
    }
    if (bits_.Overrun()) return Fail(UnpackStatus::kTruncated, "the packed data ends early");
    return AddFilter(first, record.data(), length);
}

bool Rar29Unpacker::ReadFilterPpm() {
    int first, b1, b2;
    if (!PpmByte(first)) return false;
    unsigned length = (unsigned(first) & 7) + 1;
    if (length == 7) {
        if (!PpmByte(b1)) return false;
        length = unsigned(b1) + 7;
    } else if (length == 8) {
        if (!PpmByte(b1) || !PpmByte(b2)) return false;
        length = unsigned(b1) * 256 + unsigned(b2);
    }
    if (length == 0) return Fail(UnpackStatus::kDataError, "invalid filter record");
    std::vector<uint8_t> record(length);
    for (unsigned i = 0; i < length; ++i) {
        int c;
        if (!PpmByte(c)) return false;
        record[i] = uint8_t(c);
    }
    return AddFilter(unsigned(first), record.data(), length);
}

bool Rar29Unpacker::AddFilter(unsigned first, const uint8_t *record, size_t size) {
    RecordBits in(record, size);
    size_t number;
    if (first & 0x80) {
        number = in.ReadNumber();
        if (number == 0) {
            // Number 0 starts the filter list anew.
            programs_.clear();
            old_filter_lengths_.clear();
            pending_.clear();
        } else {
            number--;
        }
    } else {
        number = last_filter_;
    }
    if (number > programs_.size() || number > old_filter_lengths_.size() || number > kMaxFilters ||
        pending_.size() >= kMaxFilters)
        return Fail(UnpackStatus::kDataError, "invalid filter record");
    last_filter_ = number;
    const bool new_program = number == programs_.size();
    if (new_program) {
        programs_.push_back(Rar3Filter::kUnknown);
        old_filter_lengths_.push_back(0);
    }
    PendingFilter f;
    uint32_t block_start = in.ReadNumber();
    if (first & 0x40) block_start += 258;
    f.start = pos_ + block_start;
    if (first & 0x20) {
        f.length = in.ReadNumber();
        old_filter_lengths_[number] = f.length;
    } else {
        f.length = old_filter_lengths_[number];
    }
    f.r[4] = f.length;
    if (first & 0x10) {
        const unsigned mask = in.Read(7);
        for (unsigned i = 0; i < 7; ++i)
            if (mask & (1u << i)) f.r[i] = in.ReadNumber();
    }
    if (new_program) {
        const uint32_t code_size = in.ReadNumber();
        if (code_size >= 0x10000 || code_size == 0 || in.BytePos() + code_size > size)
            return Fail(UnpackStatus::kDataError, "invalid filter record");
        std::vector<uint8_t> code(code_size);
        for (auto &b : code) b = uint8_t(in.Read(8));
        programs_[number] = IdentifyRar3Filter(code.data(), code.size());
    }
    f.type = programs_[number];
    if (first & 0x08) {
        const uint32_t data_size = in.ReadNumber();
        if (data_size > 0x2000 - 0x40) return Fail(UnpackStatus::kDataError, "invalid filter record");
        for (uint32_t i = 0; i < data_size; ++i) in.Read(8);
    }
    if (in.Overrun()) return Fail(UnpackStatus::kDataError, "invalid filter record");
    // Only the six standard programs are known; no other code is run.
    if (f.type == Rar3Filter::kUnknown) return Fail(UnpackStatus::kUnsupported, "unsupported filter");
    if (f.length > kRar3FilterMemory || f.r[4] != f.length)
        return Fail(UnpackStatus::kDataError, "invalid filter block");
    pending_.push_back(f);
    return true;
}

// Hands out [at, at + n) of the entry's bytes; bytes past the entry's end are dropped.
bool Rar29Unpacker::Emit(const uint8_t *data, uint64_t at, uint64_t n) {
    file_written_ += n;
    if (at >= entry_end_) return true;
    n = std::min(n, entry_end_ - at);
    if (!sink_->Write(data, size_t(n))) return Fail(UnpackStatus::kSinkStopped, "the output stopped");
    handed_out_ += n;
    return true;
}

bool Rar29Unpacker::EmitRing(uint64_t from, uint64_t to) {
    const size_t mask = ring_.mask();
    while (from < to) {
        const size_t at = from & mask;
        const uint64_t n = std::min<uint64_t>(to - from, ring_.size() - at);
        if (!Emit(ring_.data() + at, from, n)) return false;
        from += n;
    }
    return true;
}

// Passes on what is decoded, running each filter once its whole block is there.
bool Rar29Unpacker::FlushFiltered() {
    for (size_t i = 0; i < pending_.size();) {
        const PendingFilter f = pending_[i];
        if (f.start < written_) return Fail(UnpackStatus::kDataError, "invalid filter block");
        if (f.start >= pos_) {
            ++i;
            continue;
        }
        if (!EmitRing(written_, f.start)) return false;
        written_ = f.start;
        if (f.start + f.length > pos_) return true;  // the block is not all there yet

        if (filter_memory_.empty()) filter_memory_.resize(kRar3FilterMemory + 4);
        uint8_t *memory = filter_memory_.data();
        const size_t mask = ring_.mask();
        for (uint64_t k = 0; k < f.length;) {
            const size_t at = (f.start + k) & mask;
            const size_t n = size_t(std::min<uint64_t>(f.length - k, ring_.size() - at));
            std::memcpy(memory + k, ring_.data() + at, n);
            k += n;
        }
        uint8_t *result = RunRar3Filter(f.type, memory, f.length, f.r, uint32_t(file_written_));
        if (!result) return Fail(UnpackStatus::kDataError, "invalid filter parameters");
        pending_.erase(pending_.begin() + ptrdiff_t(i));
        // Further filters on the same block take this one's output.
        while (i < pending_.size() && pending_[i].start == f.start && pending_[i].length == f.length) {
            if (result != memory) std::memmove(memory, result, f.length);
            result = RunRar3Filter(pending_[i].type, memory, f.length, pending_[i].r, uint32_t(file_written_));
            if (!result) return Fail(UnpackStatus::kDataError, "invalid filter parameters");
            pending_.erase(pending_.begin() + ptrdiff_t(i));
        }
        if (!Emit(result, f.start, f.length)) return false;
        written_ = f.start + f.length;
    }
    if (!EmitRing(written_, pos_)) return false;
    written_ = pos_;
    return true;
}

Step Rar29Unpacker::DecodeLz(uint64_t stop) {
    uint8_t *__restrict const ring = ring_.data();
    const size_t mask = ring_.mask();
    const uint64_t ring_size = ring_.size();
    uint64_t at = pos_;
    uint32_t d0 = old_dist_[0], d1 = old_dist_[1], d2 = old_dist_[2], d3 = old_dist_[3];
    uint32_t last_length = last_length_, prev_low = prev_low_dist_, low_repeat = low_dist_repeat_;
    BitState bits = bits_;
    UnpackStatus status = UnpackStatus::kOk;
    const char *reason = nullptr;
    Step step = Step::kStop;

    // Invariant: at < stop <= written_ + ring size - kMaxMatch at the top of the loop, so a
    // match never overwrites bytes not yet handed out.
    while (at < stop) {
        UNPACK_FAIL_IF(bits.Overrun(), UnpackStatus::kTruncated, "the packed data ends early");
        feed_.Fill(bits);
        unsigned symbol = ld_.Decode(bits);
        // Literals come in runs: one refill (57 bits) serves main codes (at most 15 bits)
        // while 15 bits remain.
        while (symbol < 256) {
            ring[at++ & mask] = uint8_t(symbol);
            if (bits.count < 15 || at >= stop) goto next;
            symbol = ld_.Decode(bits);
        }
        // 57 bits: a length's extra bits (5), the distance code (15), its extra bits above
        // the low four (14) and the low-distance code (15); or a repeat's length code (15)
        // and extra bits (5).
        feed_.Fill(bits);
        uint32_t length, distance;
        if (symbol >= 271) {
            UNPACK_FAIL_IF(symbol >= kNC, UnpackStatus::kDataError, "invalid Huffman code");
            symbol -= 271;
            length = kLengthBase[symbol] + 3u;
            if (const unsigned n = kLengthBits[symbol]) length += bits.Read(n);
            const unsigned slot = dd_.Decode(bits);
            UNPACK_FAIL_IF(slot >= kDC, UnpackStatus::kDataError, "invalid Huffman code");
            distance = kDist.base[slot] + 1;
            if (const unsigned n = kDist.bits[slot]) {
                if (slot > 9) {
                    if (n > 4) distance += bits.Read(n - 4) << 4;
                    if (low_repeat > 0) {
                        low_repeat--;
                        distance += prev_low;
                    } else {
                        const unsigned low = ldd_.Decode(bits);
                        UNPACK_FAIL_IF(low > 16, UnpackStatus::kDataError, "invalid Huffman code");
                        if (low == 16) {
                            low_repeat = 15;
                            distance += prev_low;
                        } else {
                            distance += low;
                            prev_low = low;
                        }
                    }
                } else {
                    distance += bits.Read(n);
                }
            }
            if (distance >= 0x2000) {
                length++;
                if (distance >= 0x40000) length++;
            }
            d3 = d2;
            d2 = d1;
            d1 = d0;
            d0 = distance;
            last_length = length;
        } else if (symbol == 256) {
            step = Step::kEndOfBlock;
            goto out;
        } else if (symbol == 257) {
            step = Step::kFilter;
            goto out;
        } else if (symbol == 258) {
            if (last_length == 0) continue;
            length = last_length;
            distance = d0;
        } else if (symbol < 263) {
            const unsigned k = symbol - 259;
            distance = d0;
            if (k >= 1) std::swap(distance, d1);
            if (k >= 2) std::swap(distance, d2);
            if (k >= 3) std::swap(distance, d3);
            d0 = distance;
            const unsigned slot = rd_.Decode(bits);
            UNPACK_FAIL_IF(slot >= kRC, UnpackStatus::kDataError, "invalid Huffman code");
            length = kLengthBase[slot] + 2u;
            if (const unsigned n = kLengthBits[slot]) length += bits.Read(n);
            last_length = length;
        } else {
            const unsigned k = symbol - 263;
            distance = kShortBase[k] + 1u;
            if (const unsigned n = kShortBits[k]) distance += bits.Read(n);
            d3 = d2;
            d2 = d1;
            d1 = d0;
            d0 = distance;
            last_length = length = 2;
        }
        UNPACK_FAIL_IF(distance > at || distance > ring_size || distance == 0, UnpackStatus::kDataError,
                       "a match reaches before the start of the data");
        CopyMatch(ring, mask, at, distance, length);
        at += length;
    next:;
    }
out:
    pos_ = at;
    bits_ = bits;
    old_dist_[0] = d0;
    old_dist_[1] = d1;
    old_dist_[2] = d2;
    old_dist_[3] = d3;
    last_length_ = last_length;
    prev_low_dist_ = prev_low;
    low_dist_repeat_ = low_repeat;
    if (status != UnpackStatus::kOk) {
        Fail(status, reason);
        return Step::kFailed;
    }
    return step;
}

Step Rar29Unpacker::DecodePpm(uint64_t stop) {
    uint8_t *const ring = ring_.data();
    const size_t mask = ring_.mask();
    while (pos_ < stop) {
        if (bits_.Overrun()) {
            Fail(UnpackStatus::kTruncated, "the packed data ends early");
            return Step::kFailed;
        }
        int c;
        if (!PpmByte(c)) return Step::kFailed;
        if (c == ppm_escape_) {
            int next;
            if (!PpmByte(next)) return Step::kFailed;
            uint32_t length = 0, distance = 0;
            switch (next) {
                case 0:  // new tables (or a new PPMd block)
                    return ReadTables() ? Step::kStop : Step::kFailed;
                case 2:
                    return Step::kEndOfFile;
                case 3:
                    if (!ReadFilterPpm()) return Step::kFailed;
                    continue;
                case 4:  // a match: three bytes of distance, one of length
                    for (int i = 0; i < 4; ++i) {
                        int b;
                        if (!PpmByte(b)) return Step::kFailed;
                        if (i == 3)
                            length = uint32_t(b) + 32;
                        else
                            distance = distance << 8 | uint32_t(b);
                    }
                    distance += 2;
                    break;
                case 5: {  // a run of the last byte
                    int b;
                    if (!PpmByte(b)) return Step::kFailed;
                    length = uint32_t(b) + 4;
                    distance = 1;
                    break;
                }
                default:  // 1 (and anything else): the escape byte itself
                    break;
            }
            if (length) {
                if (distance > pos_ || distance > ring_.size()) {
                    Fail(UnpackStatus::kDataError, "a match reaches before the start of the data");
                    return Step::kFailed;
                }
                CopyMatch(ring, mask, pos_, distance, length);
                pos_ += length;
                continue;
            }
        }
        ring[pos_++ & mask] = uint8_t(c);
    }
    return Step::kStop;
}

UnpackResult Rar29Unpacker::Unpack(PackedSource &in, uint64_t unpacked_size, bool solid, UnpackedSink &out) {
    if (dictionary_size_ > kMaxDictionary) return {UnpackStatus::kDictionaryTooLarge, "dictionary too large"};
    if (!Begin(in, unpacked_size, solid, out, std::max<size_t>(RoundUpPow2(dictionary_size_), size_t{256} << 10),
               [this] { ResetStream(); }))
        return Finish(unpacked_size);
    // Filters never reach from one entry into the next.
    pending_.clear();
    file_written_ = 0;

    bool ok = true;
    if (!solid || !tables_read_) ok = ReadTables();
    while (ok) {
        const uint64_t room_end = written_ + ring_.size() - kMaxMatch;
        if (pos_ >= room_end) {
            ok = FlushFiltered();
            if (ok && pos_ >= written_ + ring_.size() - kMaxMatch)
                ok = Fail(UnpackStatus::kDataError, "a filter block larger than the window");
            continue;
        }
        const bool tail = pos_ >= entry_end_;
        if (tail && (pos_ >= entry_end_ + kTail || bits_.Overrun())) break;
        const uint64_t stop = std::min(room_end, tail ? entry_end_ + kTail : entry_end_);
        Step step = ppm_block_ ? DecodePpm(stop) : DecodeLz(stop);
        if (step == Step::kEndOfBlock) step = ReadEndOfBlock();
        if (step == Step::kFilter) step = ReadFilterLz() ? Step::kStop : Step::kFailed;
        if (step == Step::kEndOfFile) break;
        if (step == Step::kFailed) {
            // Past the entry's last byte nothing is lost: the stream may simply stop there.
            if (tail && status_ != UnpackStatus::kSinkStopped) status_ = UnpackStatus::kOk;
            ok = tail;
            break;
        }
    }
    if (ok) ok = FlushFiltered();
    if (ok && handed_out_ != unpacked_size && !pending_.empty() && pending_.front().start < entry_end_)
        Fail(UnpackStatus::kDataError, "a filter block reaches past the entry's end");
    return Finish(unpacked_size);
}

}  // namespace

std::unique_ptr<Unpacker> MakeRar29Unpacker(uint64_t dictionary_size) {
    return std::make_unique<Rar29Unpacker>(dictionary_size);
}

}  // namespace unrar
