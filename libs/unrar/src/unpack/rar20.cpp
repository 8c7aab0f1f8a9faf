// rar20.cpp: the RAR 2.0 decoder (unpack versions 20 and 26): LZ blocks with Huffman
// tables, and the multimedia mode, where each of up to four interleaved channels is coded
// as the errors of an adaptive linear predictor. Format facts as unar's and libunarr's
// readers document them (libarchive has no RAR 2.0 decoder).
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "old_lz.h"
#include "unpack.h"

namespace unrar {

namespace {

constexpr unsigned kNC = 298, kDC = 48, kRC = 28, kBC = 19, kMC = 257;
constexpr unsigned kLzTableSize = kNC + kDC + kRC;
constexpr unsigned kMaxTableSize = kMC * 4;

constexpr uint64_t kMaxMatch = 512;
constexpr uint64_t kMaxDictionary = uint64_t{4} << 20;

// One channel's predictor of the multimedia mode.
struct AudioChannel {
    int k[5] = {}, d[4] = {}, last_delta = 0, last_char = 0;
    uint32_t dif[11] = {};
    uint32_t byte_count = 0;
};

enum class Step { kStop, kNewTables, kFailed };

class Rar20Unpacker final : public OldDecoder {
public:
    explicit Rar20Unpacker(uint64_t dictionary_size) : dictionary_size_(dictionary_size) {}
    UnpackResult Unpack(PackedSource &in, uint64_t unpacked_size, bool solid, UnpackedSink &out) override;

private:
    void ResetStream();
    bool ReadTables();
    Step Decode(uint64_t stop);
    uint8_t DecodeAudio(int delta);

    const uint64_t dictionary_size_;

    HuffTable ld_, dd_, rd_, bd_, md_[4];
    uint8_t old_table_[kMaxTableSize] = {};
    bool tables_read_ = false;
    bool audio_ = false;
    unsigned channels_ = 1, channel_ = 0;
    int channel_delta_ = 0;
    AudioChannel audio_channels_[4];
    uint32_t old_dist_[4] = {};
    unsigned old_dist_ptr_ = 0;
    uint32_t last_dist_ = 0, last_length_ = 0;
};

void Rar20Unpacker::ResetStream() {
    std::fill(std::begin(old_table_), std::end(old_table_), uint8_t{0});
    tables_read_ = false;
    audio_ = false;
    channels_ = 1;
    channel_ = 0;
    channel_delta_ = 0;
    for (AudioChannel &c : audio_channels_) c = AudioChannel{};
    std::fill(std::begin(old_dist_), std::end(old_dist_), 0u);
    old_dist_ptr_ = 0;
    last_dist_ = last_length_ = 0;
}

bool Rar20Unpacker::ReadTables() {
    feed_.Fill(bits_);
    const uint32_t head = bits_.Peek16();
    audio_ = (head & 0x8000) != 0;
    if (!(head & 0x4000)) std::fill(std::begin(old_table_), std::end(old_table_), uint8_t{0});
    bits_.Skip(2);
    unsigned size;
    if (audio_) {
        channels_ = ((head >> 12) & 3) + 1;
        if (channel_ >= channels_) channel_ = 0;
        bits_.Skip(2);
        size = kMC * channels_;
    } else {
        size = kLzTableSize;
    }
    uint8_t bit_lengths[kBC];
    for (unsigned i = 0; i < kBC; ++i) {
        feed_.Fill(bits_);
        bit_lengths[i] = uint8_t(bits_.Read(4));
    }
    if (!bd_.Build(bit_lengths, kBC)) return Fail(UnpackStatus::kDataError, "invalid Huffman table");
    uint8_t table[kMaxTableSize];
    for (unsigned i = 0; i < size;) {
        feed_.Fill(bits_);
        if (bits_.Overrun()) return Fail(UnpackStatus::kTruncated, "the packed data ends early");
        const unsigned n = bd_.Decode(bits_);
        if (n < 16) {
            table[i] = uint8_t((n + old_table_[i]) & 15);
            i++;
        } else if (n == 16) {
            unsigned count = bits_.Read(2) + 3;
            if (i == 0) return Fail(UnpackStatus::kDataError, "invalid Huffman table");
            for (; count-- > 0 && i < size; ++i) table[i] = table[i - 1];
        } else if (n < 19) {
            unsigned count = n == 17 ? bits_.Read(3) + 3 : bits_.Read(7) + 11;
            for (; count-- > 0 && i < size;) table[i++] = 0;
        } else {
            return Fail(UnpackStatus::kDataError, "invalid Huffman table");
        }
    }
    if (bits_.Overrun()) return Fail(UnpackStatus::kTruncated, "the packed data ends early");
    bool built = true;
    if (audio_) {
        for (unsigned c = 0; c < channels_; ++c) built &= md_[c].Build(table + c * kMC, kMC);
    } else {
        built = ld_.Build(table, kNC) && dd_.Build(table + kNC, kDC) && rd_.Build(table + kNC + kDC, kRC);
    }
    if (!built) return Fail(UnpackStatus::kDataError, "invalid Huffman table");
    std::copy(table, table + size, old_table_);
    tables_read_ = true;
    return true;
}

uint8_t Rar20Unpacker::DecodeAudio(int delta) {
    AudioChannel &v = audio_channels_[channel_];
    v.byte_count++;
    v.d[3] = v.d[2];
    v.d[2] = v.d[1];
    v.d[1] = v.last_delta - v.d[0];
    v.d[0] = v.last_delta;
    int predicted = 8 * v.last_char + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] + v.k[3] * v.d[3] +
                    v.k[4] * channel_delta_;
    predicted = (predicted >> 3) & 0xff;
    const uint32_t ch = uint32_t(predicted) - uint32_t(delta);
    const int d = int(int8_t(uint8_t(delta))) * 8;
    const int against[5] = {v.d[0], v.d[1], v.d[2], v.d[3], channel_delta_};
    v.dif[0] += uint32_t(std::abs(d));
    for (unsigned i = 0; i < 5; ++i) {
        v.dif[1 + 2 * i] += uint32_t(std::abs(d - against[i]));
        v.dif[2 + 2 * i] += uint32_t(std::abs(d + against[i]));
    }
    channel_delta_ = v.last_delta = int8_t(uint8_t(ch - uint32_t(v.last_char)));
    v.last_char = int(ch);
    if ((v.byte_count & 0x1f) == 0) {
        uint32_t min = v.dif[0], which = 0;
        v.dif[0] = 0;
        for (uint32_t i = 1; i < 11; ++i) {
            if (v.dif[i] < min) {
                min = v.dif[i];
                which = i;
            }
            v.dif[i] = 0;
        }
        if (which > 0) {
            // Odd: the coefficient down, even: up, within -17..16.
            int &k = v.k[(which - 1) / 2];
            if (which & 1) {
                if (k >= -16) k--;
            } else if (k < 16) {
                k++;
            }
        }
    }
    return uint8_t(ch);
}

Step Rar20Unpacker::Decode(uint64_t stop) {
    uint8_t *__restrict const ring = ring_.data();
    const size_t mask = ring_.mask();
    const uint64_t ring_size = ring_.size();
    uint64_t at = pos_;
    BitState bits = bits_;
    UnpackStatus status = UnpackStatus::kOk;
    const char *reason = nullptr;
    Step step = Step::kStop;

    // Invariant: at < stop <= written_ + ring size - kMaxMatch at the top of the loop.
    while (at < stop) {
        UNPACK_FAIL_IF(bits.Overrun(), UnpackStatus::kTruncated, "the packed data ends early");
        // 57 bits: a code (15) and a length's extra bits (5); a distance refills.
        feed_.Fill(bits);
        if (audio_) {
            const unsigned symbol = md_[channel_].Decode(bits);
            if (symbol == 256) {
                step = Step::kNewTables;
                goto out;
            }
            UNPACK_FAIL_IF(symbol > 256, UnpackStatus::kDataError, "invalid Huffman code");
            // The predictor keeps its state in members; the loop's own state is local.
            ring[at++ & mask] = DecodeAudio(int(symbol));
            if (++channel_ == channels_) channel_ = 0;
            continue;
        }
        const unsigned symbol = ld_.Decode(bits);
        if (symbol < 256) {
            ring[at++ & mask] = uint8_t(symbol);
            continue;
        }
        uint32_t length, distance;
        if (symbol > 269) {
            UNPACK_FAIL_IF(symbol >= kNC, UnpackStatus::kDataError, "invalid Huffman code");
            const unsigned s = symbol - 270;
            length = kLengthBase[s] + 3u;
            if (const unsigned n = kLengthBits[s]) length += bits.Read(n);
            // 57 bits: the distance code (15) and its extra bits (16).
            feed_.Fill(bits);
            const unsigned slot = dd_.Decode(bits);
            UNPACK_FAIL_IF(slot >= kDC, UnpackStatus::kDataError, "invalid Huffman code");
            distance = kDist.base[slot] + 1;
            if (const unsigned n = kDist.bits[slot]) distance += bits.Read(n);
            if (distance >= 0x2000) {
                length++;
                if (distance >= 0x40000) length++;
            }
        } else if (symbol == 269) {
            step = Step::kNewTables;
            goto out;
        } else if (symbol == 256) {
            length = last_length_;
            distance = last_dist_;
        } else if (symbol < 261) {
            distance = old_dist_[(old_dist_ptr_ - (symbol - 256)) & 3];
            const unsigned slot = rd_.Decode(bits);
            UNPACK_FAIL_IF(slot >= kRC, UnpackStatus::kDataError, "invalid Huffman code");
            length = kLengthBase[slot] + 2u;
            if (const unsigned n = kLengthBits[slot]) length += bits.Read(n);
            if (distance >= 0x101) {
                length++;
                if (distance >= 0x2000) {
                    length++;
                    if (distance >= 0x40000) length++;
                }
            }
        } else {
            const unsigned s = symbol - 261;
            distance = kShortBase[s] + 1u;
            if (const unsigned n = kShortBits[s]) distance += bits.Read(n);
            length = 2;
        }
        last_dist_ = old_dist_[old_dist_ptr_++ & 3] = distance;
        last_length_ = length;
        if (length == 0) continue;
        UNPACK_FAIL_IF(distance > at || distance > ring_size || distance == 0, UnpackStatus::kDataError,
                       "a match reaches before the start of the data");
        CopyMatch(ring, mask, at, distance, length);
        at += length;
    }
out:
    pos_ = at;
    bits_ = bits;
    if (status != UnpackStatus::kOk) {
        Fail(status, reason);
        return Step::kFailed;
    }
    return step;
}

UnpackResult Rar20Unpacker::Unpack(PackedSource &in, uint64_t unpacked_size, bool solid, UnpackedSink &out) {
    if (dictionary_size_ > kMaxDictionary) return {UnpackStatus::kDictionaryTooLarge, "dictionary too large"};
    if (!Begin(in, unpacked_size, solid, out, std::max<size_t>(RoundUpPow2(dictionary_size_), size_t{256} << 10),
               [this] { ResetStream(); }))
        return Finish(unpacked_size);

    bool ok = true;
    if (!solid || !tables_read_) ok = ReadTables();
    while (ok && pos_ < entry_end_) {
        const uint64_t room_end = written_ + ring_.size() - kMaxMatch;
        if (pos_ >= room_end) {
            ok = Flush();
            continue;
        }
        const Step step = Decode(std::min(room_end, entry_end_));
        if (step == Step::kNewTables) ok = ReadTables();
        if (step == Step::kFailed) ok = false;
    }
    if (ok) {
        // New tables may follow the entry's last byte: a solid archive's next entry uses
        // them. They are looked for, as the reference decoder does, only where at least
        // five bytes of data remain. Anything else there is not this entry's business.
        BitState probe = bits_;
        feed_.Fill(probe);
        const bool room = probe.MoreThan(32);
        const unsigned symbol = audio_ ? md_[channel_].Decode(probe) : ld_.Decode(probe);
        if (room && !probe.Overrun() && symbol == (audio_ ? 256u : 269u)) {
            bits_ = probe;
            if (!ReadTables()) {
                status_ = UnpackStatus::kOk;
                tables_read_ = false;
            }
        }
        Flush();
    }
    return Finish(unpacked_size);
}

}  // namespace

std::unique_ptr<Unpacker> MakeRar20Unpacker(uint64_t dictionary_size) {
    return std::make_unique<Rar20Unpacker>(dictionary_size);
}

}  // namespace unrar
