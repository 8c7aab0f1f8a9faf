// rar15.cpp: the RAR 1.5 decoder (unpack version 15). No Huffman tables travel in the
// stream: literals, match lengths and distances are coded by fixed prefix codes whose
// choice follows running averages, with adaptive move-to-front lists of bytes, distances
// and flag bytes. Format facts as unar's reader documents them (libarchive and libunarr
// have no RAR 1.5 decoder).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "old_lz.h"
#include "unpack.h"

namespace unrar {

namespace {

// The fixed codes: DecodeNumber's limits (left-aligned 16-bit patterns) and the first value
// of each code length.
constexpr unsigned kStartL1 = 2;
constexpr uint32_t kDecL1[] = {0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf200, 0xffff};
constexpr uint32_t kPosL1[] = {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32};
constexpr unsigned kStartL2 = 3;
constexpr uint32_t kDecL2[] = {0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf240, 0xffff};
constexpr uint32_t kPosL2[] = {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36};
constexpr unsigned kStartHf0 = 4;
constexpr uint32_t kDecHf0[] = {0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff};
constexpr uint32_t kPosHf0[] = {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33};
constexpr unsigned kStartHf1 = 5;
constexpr uint32_t kDecHf1[] = {0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff};
constexpr uint32_t kPosHf1[] = {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127};
constexpr unsigned kStartHf2 = 5;
constexpr uint32_t kDecHf2[] = {0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf2[] = {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0};
constexpr unsigned kStartHf3 = 6;
constexpr uint32_t kDecHf3[] = {0x800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf3[] = {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0};
constexpr unsigned kStartHf4 = 8;
constexpr uint32_t kDecHf4[] = {0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf4[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};

constexpr unsigned kShortLen1[16] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4, 0};
constexpr unsigned kShortXor1[16] = {0,    0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe,
                                     0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};
constexpr unsigned kShortLen2[16] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 0};
constexpr unsigned kShortXor2[16] = {0,    0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8,
                                     0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};

constexpr uint64_t kMaxMatch = 512;  // the longest: 255 + 3 + 1 + 8
constexpr size_t kWindow = size_t{256} << 10;

class Rar15Unpacker final : public OldDecoder {
public:
    UnpackResult Unpack(PackedSource &in, uint64_t unpacked_size, bool solid, UnpackedSink &out) override;

private:
    void ResetStream();
    unsigned DecodeNum(uint32_t num, unsigned start, const uint32_t *limits, const uint32_t *first) {
        num &= 0xfff0;
        unsigned i = 0;
        for (; limits[i] <= num; ++i) start++;
        bits_.Skip(start);
        return ((num - (i ? limits[i - 1] : 0)) >> (16 - start)) + first[start];
    }
    static void CorrectHuffman(uint16_t *set, uint8_t *place);
    void InitHuffman();
    bool Copy(uint32_t distance, uint32_t length);
    bool GetFlags();
    bool ShortLz();
    bool LongLz();
    bool HuffDecode();

    uint16_t ch_set_[256] = {}, ch_set_a_[256] = {}, ch_set_b_[256] = {}, ch_set_c_[256] = {};
    uint8_t place_[256] = {}, place_b_[256] = {}, place_c_[256] = {};
    uint32_t avr_plc_ = 0, avr_plc_b_ = 0, avr_ln1_ = 0, avr_ln2_ = 0, avr_ln3_ = 0;
    uint32_t num_huf_ = 0, buf60_ = 0, max_dist3_ = 0, nhfb_ = 0, nlzb_ = 0;
    int flags_count_ = 0;
    uint32_t flag_buf_ = 0;
    bool st_mode_ = false;
    unsigned l_count_ = 0;
    uint32_t old_dist_[4] = {};
    unsigned old_dist_ptr_ = 0;
    uint32_t last_dist_ = 0, last_length_ = 0;
};

void Rar15Unpacker::CorrectHuffman(uint16_t *set, uint8_t *place) {
    for (int i = 7, k = 0; i >= 0; --i)
        for (int j = 0; j < 32; ++j, ++k) set[k] = uint16_t((set[k] & ~0xff) | i);
    std::memset(place, 0, 256);
    for (int i = 6; i >= 0; --i) place[i] = uint8_t((7 - i) * 32);
}

void Rar15Unpacker::InitHuffman() {
    for (unsigned i = 0; i < 256; ++i) {
        ch_set_[i] = ch_set_b_[i] = uint16_t(i << 8);
        ch_set_a_[i] = uint16_t(i);
        ch_set_c_[i] = uint16_t(((~i + 1) & 0xff) << 8);
    }
    std::memset(place_, 0, sizeof place_);
    std::memset(place_b_, 0, sizeof place_b_);
    std::memset(place_c_, 0, sizeof place_c_);
    CorrectHuffman(ch_set_b_, place_b_);
}

void Rar15Unpacker::ResetStream() {
    avr_plc_b_ = avr_ln1_ = avr_ln2_ = avr_ln3_ = num_huf_ = buf60_ = 0;
    avr_plc_ = 0x3500;
    max_dist3_ = 0x2001;
    nhfb_ = nlzb_ = 0x80;
    std::fill(std::begin(old_dist_), std::end(old_dist_), 0u);
    old_dist_ptr_ = 0;
    last_dist_ = last_length_ = 0;
    InitHuffman();
}

bool Rar15Unpacker::Copy(uint32_t distance, uint32_t length) {
    if (UNPACK_UNLIKELY(distance == 0 || distance > pos_))
        return Fail(UnpackStatus::kDataError, "a match reaches before the start of the data");
    CopyMatch(ring_.data(), ring_.mask(), pos_, distance, length);
    pos_ += length;
    return true;
}

bool Rar15Unpacker::GetFlags() {
    feed_.Fill(bits_);
    const unsigned place = DecodeNum(bits_.Peek16(), kStartHf2, kDecHf2, kPosHf2);
    // The code's last value is never a flags byte.
    if (place >= 256) return Fail(UnpackStatus::kDataError, "invalid flags code");
    uint32_t flags;
    for (;;) {
        flags = ch_set_c_[place];
        flag_buf_ = flags >> 8;
        const unsigned new_place = place_c_[flags++ & 0xff]++;
        if ((flags & 0xff) != 0) {
            ch_set_c_[place] = ch_set_c_[new_place];
            ch_set_c_[new_place] = uint16_t(flags);
            return true;
        }
        CorrectHuffman(ch_set_c_, place_c_);
    }
}

bool Rar15Unpacker::ShortLz() {
    feed_.Fill(bits_);
    num_huf_ = 0;
    uint32_t field = bits_.Peek16();
    if (l_count_ == 2) {
        bits_.Skip(1);
        if (field >= 0x8000) return Copy(last_dist_, last_length_);
        field <<= 1;
        l_count_ = 0;
    }
    field >>= 8;
    const unsigned *lens = avr_ln1_ < 37 ? kShortLen1 : kShortLen2;
    const unsigned *xors = avr_ln1_ < 37 ? kShortXor1 : kShortXor2;
    const unsigned variable = avr_ln1_ < 37 ? 1 : 3;  // the code whose length follows buf60
    unsigned length = 0, bits = 0;
    for (;; ++length) {
        bits = length == variable ? buf60_ + 3 : lens[length];
        if (((field ^ xors[length]) & (~(0xffu >> bits) & 0xff)) == 0) break;
    }
    if (length == 15) return Fail(UnpackStatus::kDataError, "invalid length code");
    bits_.Skip(bits);
    uint32_t distance;
    if (length >= 9) {
        if (length == 9) {
            l_count_++;
            return Copy(last_dist_, last_length_);
        }
        if (length == 14) {
            l_count_ = 0;
            length = DecodeNum(bits_.Peek16(), kStartL2, kDecL2, kPosL2) + 5;
            distance = (bits_.Peek16() >> 1) | 0x8000;
            bits_.Skip(15);
            last_length_ = length;
            last_dist_ = distance;
            return Copy(distance, length);
        }
        l_count_ = 0;
        const unsigned saved = length;
        distance = old_dist_[(old_dist_ptr_ - (length - 9)) & 3];
        length = DecodeNum(bits_.Peek16(), kStartL1, kDecL1, kPosL1) + 2;
        if (length == 0x101 && saved == 10) {
            buf60_ ^= 1;
            return true;
        }
        if (distance > 256) length++;
        if (distance >= max_dist3_) length++;
        old_dist_[old_dist_ptr_++] = distance;
        old_dist_ptr_ &= 3;
        last_length_ = length;
        last_dist_ = distance;
        return Copy(distance, length);
    }
    l_count_ = 0;
    avr_ln1_ += length;
    avr_ln1_ -= avr_ln1_ >> 4;
    int place = int(DecodeNum(bits_.Peek16(), kStartHf2, kDecHf2, kPosHf2) & 0xff);
    distance = ch_set_a_[place];
    if (--place != -1) {
        ch_set_a_[place + 1] = ch_set_a_[place];
        ch_set_a_[place] = uint16_t(distance);
    }
    length += 2;
    old_dist_[old_dist_ptr_++] = ++distance;
    old_dist_ptr_ &= 3;
    last_length_ = length;
    last_dist_ = distance;
    return Copy(distance, length);
}

bool Rar15Unpacker::LongLz() {
    feed_.Fill(bits_);
    num_huf_ = 0;
    nlzb_ += 16;
    if (nlzb_ > 0xff) {
        nlzb_ = 0x90;
        nhfb_ >>= 1;
    }
    const uint32_t old_avr2 = avr_ln2_;
    uint32_t field = bits_.Peek16(), length;
    if (avr_ln2_ >= 122) {
        length = DecodeNum(field, kStartL2, kDecL2, kPosL2);
    } else if (avr_ln2_ >= 64) {
        length = DecodeNum(field, kStartL1, kDecL1, kPosL1);
    } else if (field < 0x100) {
        length = field;
        bits_.Skip(16);
    } else {
        for (length = 0; ((field << length) & 0x8000) == 0; ++length) {
        }
        bits_.Skip(length + 1);
    }
    avr_ln2_ += length;
    avr_ln2_ -= avr_ln2_ >> 5;
    field = bits_.Peek16();
    unsigned place;
    if (avr_plc_b_ > 0x28ff)
        place = DecodeNum(field, kStartHf2, kDecHf2, kPosHf2);
    else if (avr_plc_b_ > 0x6ff)
        place = DecodeNum(field, kStartHf1, kDecHf1, kPosHf1);
    else
        place = DecodeNum(field, kStartHf0, kDecHf0, kPosHf0);
    avr_plc_b_ += place;
    avr_plc_b_ -= avr_plc_b_ >> 8;
    uint32_t distance, new_place;
    for (;;) {
        distance = ch_set_b_[place & 0xff];
        new_place = place_b_[distance++ & 0xff]++;
        if (distance & 0xff) break;
        CorrectHuffman(ch_set_b_, place_b_);
    }
    ch_set_b_[place & 0xff] = ch_set_b_[new_place];
    ch_set_b_[new_place] = uint16_t(distance);
    distance = ((distance & 0xff00) | (bits_.Peek16() >> 8)) >> 1;
    bits_.Skip(7);
    const uint32_t old_avr3 = avr_ln3_;
    if (length != 1 && length != 4) {
        if (length == 0 && distance <= max_dist3_) {
            avr_ln3_++;
            avr_ln3_ -= avr_ln3_ >> 8;
        } else if (avr_ln3_ > 0) {
            avr_ln3_--;
        }
    }
    length += 3;
    if (distance >= max_dist3_) length++;
    if (distance <= 256) length += 8;
    max_dist3_ = old_avr3 > 0xb0 || (avr_plc_ >= 0x2a00 && old_avr2 < 0x40) ? 0x7f00 : 0x2001;
    old_dist_[old_dist_ptr_++] = distance;
    old_dist_ptr_ &= 3;
    last_length_ = length;
    last_dist_ = distance;
    return Copy(distance, length);
}

bool Rar15Unpacker::HuffDecode() {
    feed_.Fill(bits_);
    const uint32_t field = bits_.Peek16();
    int place;
    if (avr_plc_ > 0x75ff)
        place = int(DecodeNum(field, kStartHf4, kDecHf4, kPosHf4));
    else if (avr_plc_ > 0x5dff)
        place = int(DecodeNum(field, kStartHf3, kDecHf3, kPosHf3));
    else if (avr_plc_ > 0x35ff)
        place = int(DecodeNum(field, kStartHf2, kDecHf2, kPosHf2));
    else if (avr_plc_ > 0x0dff)
        place = int(DecodeNum(field, kStartHf1, kDecHf1, kPosHf1));
    else
        place = int(DecodeNum(field, kStartHf0, kDecHf0, kPosHf0));
    place &= 0xff;
    if (st_mode_) {
        if (place == 0 && field > 0xfff) place = 0x100;
        if (--place == -1) {
            const uint32_t f = bits_.Peek16();
            bits_.Skip(1);
            if (f & 0x8000) {
                num_huf_ = 0;
                st_mode_ = false;
                return true;
            }
            const uint32_t length = (f & 0x4000) ? 4 : 3;
            bits_.Skip(1);
            uint32_t distance = DecodeNum(bits_.Peek16(), kStartHf2, kDecHf2, kPosHf2);
            distance = (distance << 5) | (bits_.Peek16() >> 11);
            bits_.Skip(5);
            return Copy(distance, length);
        }
    } else if (num_huf_++ >= 16 && flags_count_ == 0) {
        st_mode_ = true;
    }
    avr_plc_ += uint32_t(place);
    avr_plc_ -= avr_plc_ >> 8;
    nhfb_ += 16;
    if (nhfb_ > 0xff) {
        nhfb_ = 0x90;
        nlzb_ >>= 1;
    }
    ring_.data()[pos_++ & ring_.mask()] = uint8_t(ch_set_[place] >> 8);
    uint32_t byte, new_place;
    for (;;) {
        byte = ch_set_[place];
        new_place = place_[byte++ & 0xff]++;
        if ((byte & 0xff) <= 0xa1) break;
        CorrectHuffman(ch_set_, place_);
    }
    ch_set_[place] = ch_set_[new_place];
    ch_set_[new_place] = uint16_t(byte);
    return true;
}

UnpackResult Rar15Unpacker::Unpack(PackedSource &in, uint64_t unpacked_size, bool solid, UnpackedSink &out) {
    if (!Begin(in, unpacked_size, solid, out, kWindow, [this] { ResetStream(); })) return Finish(unpacked_size);
    flags_count_ = 0;
    flag_buf_ = 0;
    st_mode_ = false;
    l_count_ = 0;

    bool ok = true;
    if (unpacked_size > 0) {
        ok = GetFlags();
        flags_count_ = 8;
    }
    // Invariant: pos_ < written_ + ring size - kMaxMatch before each step, and a step
    // writes at most kMaxMatch bytes.
    while (ok && pos_ < entry_end_) {
        if (pos_ >= written_ + kWindow - kMaxMatch) {
            ok = Flush();
            continue;
        }
        if (UNPACK_UNLIKELY(bits_.Overrun())) {
            ok = Fail(UnpackStatus::kTruncated, "the packed data ends early");
            break;
        }
        if (st_mode_) {
            ok = HuffDecode();
            continue;
        }
        if (--flags_count_ < 0) {
            if (!(ok = GetFlags())) break;
            flags_count_ = 7;
        }
        if (flag_buf_ & 0x80) {
            flag_buf_ <<= 1;
            ok = nlzb_ > nhfb_ ? LongLz() : HuffDecode();
        } else {
            flag_buf_ <<= 1;
            if (--flags_count_ < 0) {
                if (!(ok = GetFlags())) break;
                flags_count_ = 7;
            }
            if (flag_buf_ & 0x80) {
                flag_buf_ <<= 1;
                ok = nlzb_ > nhfb_ ? HuffDecode() : LongLz();
            } else {
                flag_buf_ <<= 1;
                ok = ShortLz();
            }
        }
    }
    if (ok) Flush();
    return Finish(unpacked_size);
}

}  // namespace

std::unique_ptr<Unpacker> MakeRar15Unpacker() { return std::make_unique<Rar15Unpacker>(); }

}  // namespace unrar
