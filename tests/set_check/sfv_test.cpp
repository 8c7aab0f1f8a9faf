// Reading SFV files and checking the files they list against their CRC-32.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>

#include "set_check/sfv.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

uint32_t ZlibCrc(const std::string &bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(SfvTest, ReadsNamesAndCrcsSkipsCommentsAndKeepsWhatItCannotRead) {
    TempDir root;
    WriteFile(root / "set.sfv",
              "; made by a checker\r\n"
              "\r\n"
              "set01.zip 0A1B2C3D\r\n"
              "  name with blanks.zip\tdeadbeef  \n"
              "dir\\set02.zip 00000000\n"
              "no-crc.zip\n"
              "short.zip 1234\n"
              "hex.zip 1234567g\n"
              "last.zip FFFFFFFF");  // no line end
    SfvFile sfv;
    std::string error;
    ASSERT_TRUE(ReadSfv(root / "set.sfv", sfv, error)) << error;
    ASSERT_EQ(sfv.entries.size(), 4u);
    struct Expected {
        const char *name;
        uint32_t crc;
        int line;
    };
    const Expected expected[] = {{"set01.zip", 0x0a1b2c3d, 3},
                                 {"name with blanks.zip", 0xdeadbeef, 4},
                                 {"dir/set02.zip", 0, 5},
                                 {"last.zip", 0xffffffff, 9}};
    for (size_t i = 0; i < sfv.entries.size(); ++i) {
        EXPECT_EQ(sfv.entries[i].name, expected[i].name);
        EXPECT_EQ(sfv.entries[i].crc, expected[i].crc) << expected[i].name;
        EXPECT_EQ(sfv.entries[i].line, expected[i].line) << expected[i].name;
    }
    EXPECT_EQ(sfv.bad_lines, (std::vector<std::string>{"no-crc.zip", "short.zip 1234", "hex.zip 1234567g"}));

    EXPECT_FALSE(ReadSfv(root / "absent.sfv", sfv, error));
    EXPECT_FALSE(error.empty());
}

TEST(SfvTest, EachFileIsOkWrongMissingOrLeftAloneWhenItLeavesTheFolder) {
    TempDir root;
    const std::string folder = root / "set/";
    std::filesystem::create_directories(folder + "sub");
    std::string big(3 * 1024 * 1024 + 17, '\0');  // more than one read block
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
    WriteFile(folder + "big.bin", big);
    WriteFile(folder + "Upper.ZIP", "case differs");
    WriteFile(folder + "sub/inner.txt", "inner");
    WriteFile(folder + "wrong.zip", "changed");
    WriteFile(folder + "empty.zip", "");
    WriteFile(root / "outside.txt", "outside");
    std::filesystem::create_directories(folder + "folder.zip");
    ASSERT_EQ(::mkfifo((folder + "Pipe.zip").c_str(), 0600), 0) << "a pipe would hold the reader forever";

    struct Case {
        std::string name;
        uint32_t crc;
        SfvResult::Outcome outcome;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"big.bin", ZlibCrc(big), SfvResult::Outcome::kOk, "big.bin  crc ok"},
        {"upper.zip", ZlibCrc("case differs"), SfvResult::Outcome::kOk, "upper.zip  crc ok"},
        {"sub/inner.txt", ZlibCrc("inner"), SfvResult::Outcome::kOk, "sub/inner.txt  crc ok"},
        {"empty.zip", 0, SfvResult::Outcome::kOk, "empty.zip  crc ok"},
        {"wrong.zip", ZlibCrc("original"), SfvResult::Outcome::kCrcError, "wrong.zip  crc error"},
        {"gone.zip", 1, SfvResult::Outcome::kMissing, "gone.zip  Missing"},
        {"folder.zip", 1, SfvResult::Outcome::kMissing, "folder.zip  Missing"},
        {"pipe.zip", 1, SfvResult::Outcome::kMissing, "pipe.zip  Missing"},
        {"s*.zip", 1, SfvResult::Outcome::kMissing, "s*.zip  Missing"},
        {"../outside.txt", ZlibCrc("outside"), SfvResult::Outcome::kOutside,
         "../outside.txt  not checked: outside the folder"},
        {root / "outside.txt", ZlibCrc("outside"), SfvResult::Outcome::kOutside,
         root / "outside.txt  not checked: outside the folder"},
    };
    std::vector<SfvEntry> entries;
    for (const Case &c : cases) entries.push_back({c.name, c.crc, 0});
    // One thread and several give the same results, in the entries' order.
    for (unsigned threads : {1u, 4u}) {
        std::vector<SfvResult> results = CheckSfv(folder, entries, threads);
        ASSERT_EQ(results.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(results[i].outcome, cases[i].outcome) << cases[i].name << " with " << threads;
            EXPECT_EQ(SfvResultLine(entries[i], results[i]), cases[i].line);
        }
        EXPECT_EQ(results[4].crc_found, ZlibCrc("changed"));
    }
}

}  // namespace
}  // namespace zelk::testing
