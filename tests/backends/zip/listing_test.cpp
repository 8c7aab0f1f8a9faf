// listing_test.cpp: the member listing's 80 columns and the list callback's bookkeeping.
#include <gtest/gtest.h>

#include "backends/zip/mod_unzip.h"
#include "backends/zip/unzip_callbacks.h"
#include "fake_unzip_library.h"

namespace zelk {
namespace {

const std::string kHeader = "Filename:" + std::string(43, ' ') + "Size" + std::string(5, ' ') + "Date" +
                            std::string(5, ' ') + "Time" + std::string(6, ' ');

struct LineCase {
    const char *situation;
    std::string name;
    int64_t size;
    int16_t month, day, year, hour, minute;
    std::string expected;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const LineCase &c, std::ostream *out) { *out << c.situation; }

std::string Pad(const std::string &name, std::size_t blanks) { return name + std::string(blanks, ' '); }

const std::string kSixty =
    "abcdefghij"
    "klmnopqrst"
    "uvwxyzABCD"
    "EFGHIJKLMN"
    "OPQRSTUVWX"
    "YZ01234567";
std::string Repeat(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

class ListingLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListingLine, FillsTheColumns) {
    const LineCase &c = GetParam();
    const std::string line = UnzipListingLine(c.name, c.size, c.month, c.day, c.year, c.hour, c.minute);
    EXPECT_EQ(line, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ListingLine,
    ::testing::Values(LineCase{"four_digit_size_nine_o_five_year_1999", "short.txt", 1234, 5, 7, 1999, 9, 5,
                               Pad("short.txt", 41) + "   1234  05/07/99   9:05      "},
                      LineCase{"sixty_char_name_eight_digit_size_half_past_two", kSixty, 12345678, 12, 31, 2005, 14, 30,
                               kSixty.substr(0, 50) + "2345678  12/31/05  14:30      "},
                      LineCase{"zero_size_midnight", "a", 0, 1, 1, 2000, 0, 0,
                               Pad("a", 49) + "      0  01/01/00   0:00      "},
                      LineCase{"size_beyond_32_bits_keeps_last_seven_digits", "big.bin", 123456789012LL, 6, 15, 2024,
                               23, 59, Pad("big.bin", 43) + "6789012  06/15/24  23:59      "},
                      LineCase{"utf8_name_counted_in_characters", Repeat("\xc3\xa9", 55), 7, 2, 3, 2010, 10, 1,
                               Repeat("\xc3\xa9", 50) + "      7  02/03/10  10:01      "},
                      LineCase{"bytes_that_are_not_utf8_count_one_column_each",
                               "\xff\xfe"
                               "x",
                               7, 2, 3, 2010, 10, 1,
                               Pad("\xff\xfe"
                                   "x",
                                   47) +
                                   "      7  02/03/10  10:01      "}),
    [](const auto &info) { return std::string(info.param.situation); });

TEST(ListingHeader, NamesTheFourColumns) {
    EXPECT_EQ(UnzipListingHeader(), kHeader);
    EXPECT_EQ(kHeader.size(), 80u);
}

void Report(const std::string &name, int64_t size = 10) {
    UnzipListCallback(size, 5, 50, 3, 4, 2021, 8, 9, ' ', name.c_str(), "Stored", 0, 0);
}

class ListCallback : public ::testing::Test {
protected:
    void SetUp() override { ResetUnzipModuleState(); }
    void TearDown() override { ResetUnzipModuleState(); }
};

TEST_F(ListCallback, FirstMemberAfterACountOfZeroReplacesTheListing) {
    UnzipOutcome.listing = "what an earlier archive left\r\n";
    UnzipOutcome.entry_names = {"", "stale1", "stale2", "stale3"};
    Report("one.txt");
    Report("two.txt");
    const std::string line_one = UnzipListingLine("one.txt", 10, 3, 4, 2021, 8, 9);
    const std::string line_two = UnzipListingLine("two.txt", 10, 3, 4, 2021, 8, 9);
    EXPECT_EQ(UnzipOutcome.listing, kHeader + "\r\n" + line_one + "\r\n" + line_two + "\r\n");
    EXPECT_EQ(UnzipOutcome.entry_count, 2);
    ASSERT_EQ(UnzipOutcome.entry_names.size(), 3u);
    EXPECT_EQ(UnzipOutcome.entry_names[1], "one.txt");
    EXPECT_EQ(UnzipOutcome.entry_names[2], "two.txt");
}

TEST_F(ListCallback, ACountLeftByAnEarlierCallAppendsWithoutAHeader) {
    UnzipOutcome.listing = "kept\r\n";
    UnzipOutcome.entry_count = 2;
    UnzipOutcome.entry_names = {"", "a", "b"};
    Report("c");
    EXPECT_EQ(UnzipOutcome.listing, "kept\r\n" + UnzipListingLine("c", 10, 3, 4, 2021, 8, 9) + "\r\n");
    EXPECT_EQ(UnzipOutcome.entry_count, 3);
    EXPECT_EQ(UnzipOutcome.entry_names[3], "c");
}

TEST_F(ListCallback, KeepsEveryNameWholeUpTo256Bytes) {
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) names.push_back("member" + std::to_string(i));
    names.push_back(kSixty);
    names.push_back(std::string(300, 'n'));
    for (const auto &name : names) Report(name);

    ASSERT_EQ(UnzipOutcome.entry_count, 14);
    ASSERT_EQ(UnzipOutcome.entry_names.size(), 15u);
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(UnzipOutcome.entry_names[i], names[i - 1]);
    EXPECT_EQ(UnzipOutcome.entry_names[13], kSixty);
    EXPECT_EQ(UnzipOutcome.entry_names[14], std::string(256, 'n'));
    // Header and 14 lines of 80 columns, each with CR LF.
    EXPECT_EQ(UnzipOutcome.listing.size(), 15u * 82u);
}

TEST_F(ListCallback, ANullNameIsAnEmptyOne) {
    UnzipListCallback(1, 1, 0, 1, 1, 2000, 0, 0, ' ', nullptr, nullptr, 0, 0);
    EXPECT_EQ(UnzipOutcome.entry_count, 1);
    EXPECT_EQ(UnzipOutcome.entry_names.at(1), "");
}

}  // namespace
}  // namespace zelk
