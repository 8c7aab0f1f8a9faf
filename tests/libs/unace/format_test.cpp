// format_test.cpp: the building blocks against the format's published test vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bit_reader.h"
#include "cipher.h"
#include "crc32.h"
#include "huffman.h"
#include "names.h"
#include "volume_set.h"

namespace {

using unace::Status;

// Hands out at most `piece` bytes a call, as a volume set does at a volume's end.
class PieceSource : public unace::ByteSource {
public:
    PieceSource(std::vector<uint8_t> bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
    size_t Read(uint8_t *out, size_t size) override {
        const size_t take = std::min({size, piece_, bytes_.size() - at_});
        std::memcpy(out, bytes_.data() + at_, take);
        at_ += take;
        return take;
    }
    Status Error() const override { return ACE_OK; }

private:
    std::vector<uint8_t> bytes_;
    size_t piece_, at_ = 0;
};

// All the bytes a call asks for, while they last.
class MemorySource : public PieceSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : PieceSource(std::move(bytes), SIZE_MAX) {}
};

// One code as the stream carries it: left-aligned in the first 32-bit little-endian word.
std::vector<uint8_t> CodeBytes(const std::string &bits) {
    uint32_t word = 0;
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') word |= 1u << (31 - i);
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
            static_cast<uint8_t>(word >> 24)};
}

TEST(AceCrc, MatchesTheFormatsVectors) {
    const char *digits = "123456789";
    EXPECT_EQ(unace::AceCrc32(unace::kAceCrcStart, digits, 9), 0x340BC6D9u);
    EXPECT_EQ(unace::AceCrc16(digits, 9), 0xC6D9u);
    EXPECT_EQ(unace::AceCrc32(unace::kAceCrcStart, digits, 0), 0xFFFFFFFFu);
    // Fed in pieces, the register carries over.
    EXPECT_EQ(unace::AceCrc32(unace::AceCrc32(unace::kAceCrcStart, digits, 4), digits + 4, 5), 0x340BC6D9u);
}

struct CodeCase {
    const char *label;
    std::vector<uint8_t> widths;
    unsigned max_width;
    std::vector<std::pair<int, std::string>> codes;  // symbol, code
};

class HuffmanCodes : public testing::TestWithParam<CodeCase> {};

// Ties among equal widths follow ACE's sort, not symbol order: a canonical (deflate-style)
// construction would give other codes for the first case.
TEST_P(HuffmanCodes, FollowAcesOwnOrderOfEqualWidths) {
    const CodeCase &c = GetParam();
    for (const auto &[symbol, code] : c.codes) {
        unace::HuffmanTable table;
        ASSERT_EQ(table.Build(c.widths.data(), static_cast<unsigned>(c.widths.size()), c.max_width), ACE_OK);
        MemorySource source(CodeBytes(code + "1"));
        unace::BitReader bits(source);
        EXPECT_EQ(table.Decode(bits), symbol) << "code " << code;
        EXPECT_EQ(bits.Read(1), 1u) << "exactly the code's bits are consumed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, HuffmanCodes,
    testing::Values(
        CodeCase{"six_symbols", {3, 2, 0, 3, 2, 2}, 3, {{5, "00"}, {1, "01"}, {4, "10"}, {0, "110"}, {3, "111"}}},
        CodeCase{"ten_symbols",
                 {4, 4, 3, 3, 0, 2, 4, 4, 0, 2},
                 4,
                 {{5, "00"}, {9, "01"}, {3, "100"}, {2, "101"}, {1, "1100"}, {0, "1101"}, {7, "1110"}, {6, "1111"}}},
        CodeCase{"lone_symbol_reads_one_bit", {0, 0, 1}, 11, {{2, "0"}}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(HuffmanCodes, RejectsAnOverSubscribedCode) {
    const uint8_t widths[] = {1, 1, 1};
    unace::HuffmanTable table;
    EXPECT_EQ(table.Build(widths, 3, 11), ACE_ERROR_CORRUPT);
}

TEST(HuffmanCodes, ReportsAPatternNoCodeCovers) {
    const uint8_t widths[] = {2, 2, 2};  // 11 is unused
    unace::HuffmanTable table;
    ASSERT_EQ(table.Build(widths, 3, 11), ACE_OK);
    MemorySource source(CodeBytes("11"));
    unace::BitReader bits(source);
    EXPECT_EQ(table.Decode(bits), -1);
}

TEST(BitReader, ReadsWordsFromTheirTopBitAndNoticesReadsPastTheEnd) {
    MemorySource source({0xC9, 0xB4, 0x89, 0x82, 0x01});  // 0x8289B4C9, then a partial word
    unace::BitReader bits(source);
    EXPECT_EQ(bits.Read(9), 261u);
    EXPECT_EQ(bits.Read(23), 0x89B4C9u & 0x7FFFFF);
    EXPECT_EQ(bits.Read(32), 0x01u);  // a partial last word: its missing high bytes read as zero
    EXPECT_FALSE(bits.Overrun());
    bits.Read(1);
    EXPECT_TRUE(bits.Overrun());
}

// Bit `i` of the stream as the format defines it: 32-bit little-endian words, each from
// its top bit; a partial last word has its missing high bytes as zeros.
int ReferenceBit(const std::vector<uint8_t> &bytes, uint64_t i) {
    const uint64_t word = i / 32;
    if (word * 4 >= bytes.size()) return 0;
    uint32_t value = 0;
    for (unsigned k = 0; k < 4 && word * 4 + k < bytes.size(); ++k) value |= uint32_t{bytes[word * 4 + k]} << (8 * k);
    return (value >> (31 - i % 32)) & 1;
}

// Sizes around the reader's 64 KiB buffer and around a word, read through the reader and
// through a cursor by turns, in widths that cross every word and buffer boundary: every
// value matches the format's definition, and Overrun() turns true exactly one bit past the
// data (a partial last word counts whole).
TEST(BitReader, MatchesTheWordStreamAcrossBufferEndsAndPartialWords) {
    for (size_t size : {size_t{1}, size_t{3}, size_t{8}, size_t{9}, size_t{65535}, size_t{65536}, size_t{65537},
                        size_t{65543}, size_t{131075}}) {
        for (size_t piece : {size_t{1000}, size_t{1} << 20}) {
            std::vector<uint8_t> bytes(size);
            uint32_t x = static_cast<uint32_t>(size * 31 + piece);
            for (auto &b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
            const uint64_t real_bits = (size + 3) / 4 * 32;
            PieceSource source(bytes, piece);
            unace::BitReader bits(source);
            uint64_t at = 0;
            unsigned turn = 0;
            while (at <= real_bits + 40) {
                const unsigned width = 1 + (turn * 7) % 32;
                uint32_t expected = 0;
                for (unsigned k = 0; k < width; ++k) expected = expected << 1 | ReferenceBit(bytes, at + k);
                uint32_t got;
                bool overrun;
                if (turn % 3 == 2) {
                    unace::BitCursor cursor(bits);
                    cursor.Ensure();
                    got = cursor.Read(width);
                    overrun = cursor.Overrun();
                } else {
                    got = bits.Read(width);
                    overrun = bits.Overrun();
                }
                ASSERT_EQ(got, expected) << "size " << size << ", piece " << piece << ", bit " << at;
                at += width;
                ASSERT_EQ(overrun, at > real_bits) << "size " << size << ", piece " << piece << ", bit " << at;
                ++turn;
            }
        }
    }
}

TEST(AceCipher, DerivesTheKeyOfTheFormatsVector) {
    const unace::AceKey key = unace::DeriveAceKey("123456789");
    const uint32_t expected[5] = {0xB70ECB9C, 0xC63C99E5, 0xF1E50085, 0x4E0246FE, 0x3571369E};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(key.word[i], expected[i]) << i;
}

TEST(AceCipher, EncryptsAndDecryptsTheFormatsVectors) {
    const unace::Blowfish cipher(unace::DeriveAceKey("123456789"));
    uint32_t l = 0, r = 0;
    cipher.Encrypt(l, r);
    EXPECT_EQ(l, 0xFD5BA263u);  // bytes 63 A2 5B FD
    EXPECT_EQ(r, 0x956C8B6Au);  // bytes 6A 8B 6C 95
    l = r = 0xFFFFFFFF;
    cipher.Decrypt(l, r);
    EXPECT_EQ(l, 0x404677B7u);  // bytes B7 77 46 40
    EXPECT_EQ(r, 0x72652E35u);  // bytes 35 2E 65 72

    // CBC from a zero IV, decrypted through the entry source.
    MemorySource source(
        {0xD4, 0xF1, 0xF8, 0x47, 0xBB, 0x94, 0x84, 0x5E, 0xAA, 0xA0, 0x50, 0x63, 0xCC, 0xA4, 0x21, 0x99});
    unace::DecryptingSource plain(source, cipher);
    uint8_t out[16];
    ASSERT_EQ(plain.Read(out, 5), 5u);  // a read across a block boundary
    ASSERT_EQ(plain.Read(out + 5, 11), 11u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 16), "ACE testACE test");
    EXPECT_EQ(plain.Error(), ACE_OK);
}

TEST(AceCipher, ACiphertextOfPartialBlocksIsDamaged) {
    const unace::Blowfish cipher(unace::DeriveAceKey("x"));
    MemorySource source(std::vector<uint8_t>(12, 0));
    unace::DecryptingSource plain(source, cipher);
    uint8_t out[16];
    plain.Read(out, 16);
    EXPECT_EQ(plain.Error(), ACE_ERROR_CORRUPT);
}

struct NameCase {
    const char *label;
    const char *stored;
    bool safe;
};
class EntryNames : public testing::TestWithParam<NameCase> {};

TEST_P(EntryNames, OnlyNamesThatStayInsideAreSafe) {
    const NameCase &c = GetParam();
    EXPECT_EQ(unace::IsSafeEntryName(unace::ConvertEntryName(c.stored, archive_names::CodePage::cp437())), c.safe)
        << c.stored;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryNames,
    testing::Values(NameCase{"plain", "a.txt", true}, NameCase{"nested", "docs\\deep\\a.txt", true},
                    NameCase{"dots_inside_a_name", "a..b\\..c", true},
                    NameCase{"colon_later_in_a_part", "Re: notes.txt", true}, NameCase{"drive", "C:\\x.txt", false},
                    NameCase{"drive_without_separator", "C:x.txt", false},
                    NameCase{"drive_repeated_deeper", "C:C:\\..\\x.txt", false},
                    NameCase{"drive_in_a_later_part", "a\\d:\\x", false}, NameCase{"parent", "..\\x.txt", false},
                    NameCase{"parent_deeper", "docs\\..\\..\\x.txt", false},
                    NameCase{"parent_inside", "a\\..\\b.txt", false}, NameCase{"absolute", "\\etc\\x", false},
                    NameCase{"unc", "\\\\server\\share\\x", false}, NameCase{"forward_slash_absolute", "/etc/x", false},
                    NameCase{"empty", "", false}, NameCase{"only_dots", ".\\.", false}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace

namespace {

TEST(VolumeNames, FollowTheFirstVolumesStem) {
    using unace::VolumeSet;
    EXPECT_EQ(VolumeSet::VolumeName("/in/set.ace", 0, false), "/in/set.ace");
    EXPECT_EQ(VolumeSet::VolumeName("/in/set.ace", 1, false), "/in/set.c00");
    EXPECT_EQ(VolumeSet::VolumeName("/in/set.ace", 100, false), "/in/set.c99");
    EXPECT_EQ(VolumeSet::VolumeName("/in/set.ace", 101, false), "/in/set.c100");
    EXPECT_EQ(VolumeSet::VolumeName("/in/SET.ACE", 2, true), "/in/SET.C01");
    EXPECT_EQ(VolumeSet::VolumeName("/in.d/set", 1, false), "/in.d/set.c00") << "a dot in a folder is no extension";
}

}  // namespace
