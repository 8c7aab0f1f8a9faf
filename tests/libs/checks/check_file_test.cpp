// Check files read line by line and bounded, names found through the folder index, and
// every file read once for all the digests wanted of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "checks/check_file.h"
#include "checks/folder_index.h"
#include "checks/verify.h"
#include "crc32.h"
#include "peak_rss.h"
#include "support/run_program.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace checks {
namespace {

using zelk::testing::ReadFile;
using zelk::testing::RunProgram;
using zelk::testing::TempDir;
using zelk::testing::WriteFile;

std::string Hex(const std::string &hex) { return *FromHex(hex); }

// The lines of check file `c` of the report with their results, as CheckLines gives them.
struct Checked {
    std::vector<CheckLine> lines;
    std::vector<LineResult> results;
};
Checked LinesOf(FolderReport &report, size_t c) {
    Checked checked;
    EXPECT_TRUE(report.CheckLines(c, [&](const CheckLine &line, const LineResult &result) {
        checked.lines.push_back(line);
        checked.results.push_back(result);
    }));
    return checked;
}

TEST(CheckFileTest, KindsAreKnownByName) {
    struct Case {
        const char *name;
        std::optional<CheckKind> kind;
        Algorithm algorithm;
    };
    const Case cases[] = {
        {"set.sfv", CheckKind::kSfv, Algorithm::kCrc32},
        {"SET.SFV", CheckKind::kSfv, Algorithm::kCrc32},
        {"set.md5", CheckKind::kDigest, Algorithm::kMd5},
        {"set.sha1", CheckKind::kDigest, Algorithm::kSha1},
        {"a.SHA256", CheckKind::kDigest, Algorithm::kSha256},
        {"set.sha512", CheckKind::kDigest, Algorithm::kSha512},
        {"SHA256SUMS", CheckKind::kDigest, Algorithm::kSha256},
        {"md5sums", CheckKind::kDigest, Algorithm::kMd5},
        {".md5", std::nullopt, Algorithm::kMd5},
        {"set.zip", std::nullopt, Algorithm::kMd5},
        {"set.par2", std::nullopt, Algorithm::kMd5},
    };
    for (const Case &c : cases) {
        std::optional<CheckFileKind> kind = KindOfCheckFile(c.name);
        ASSERT_EQ(kind.has_value(), c.kind.has_value()) << c.name;
        if (!kind) continue;
        EXPECT_EQ(kind->kind, *c.kind) << c.name;
        EXPECT_EQ(kind->algorithm, c.algorithm) << c.name;
    }
}

TEST(CheckFileTest, LinesOfEveryFormReadAndTheRestCounted) {
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string text = "\xEF\xBB\xBF" + md5 +
                             "  text.zip\n" +  // a byte order mark first                     // 1 GNU, text marker
                             md5 + " *binary.zip\r\n" +                 // 2 binary marker, CR LF
                             "\\" + md5 + "  back\\\\slash\\nline\n" +  // 3 escaped name
                             "# a comment\n\n" +                        // 4, 5
                             "MD5 (bsd name.zip) = " + md5 + "\n" +     // 6 BSD tag
                             "SHA256 (sha.zip) = " + sha256 + "\n" +    // 7 BSD of another algorithm
                             "MD5   (rhash.zip) = " + md5 + "\n" +      // 8 rhash --bsd spacing
                             md5 + " one-blank.zip\n" +                 // 9 bad: one blank
                             md5.substr(1) + "  short.zip\n" +          // 10 bad: short digest
                             std::string("nul\0line", 8) + "\n" +       // 11 bad: NUL
                             "SHA256 (x) = " + md5 + "\n" +             // 12 bad: wrong length
                             md5 + "  last.zip";                        // 13 no line end
    const CheckFile file = ParseCheckFile(text, {CheckKind::kDigest, Algorithm::kMd5});
    struct Expected {
        const char *name;
        Algorithm algorithm;
        uint64_t line;
    };
    const Expected expected[] = {{"text.zip", Algorithm::kMd5, 1},          {"binary.zip", Algorithm::kMd5, 2},
                                 {"back\\slash\nline", Algorithm::kMd5, 3}, {"bsd name.zip", Algorithm::kMd5, 6},
                                 {"sha.zip", Algorithm::kSha256, 7},        {"rhash.zip", Algorithm::kMd5, 8},
                                 {"last.zip", Algorithm::kMd5, 13}};
    ASSERT_EQ(file.lines.size(), std::size(expected));
    for (size_t i = 0; i < file.lines.size(); ++i) {
        EXPECT_EQ(file.lines[i].name, expected[i].name);
        EXPECT_EQ(file.lines[i].algorithm, expected[i].algorithm) << expected[i].name;
        EXPECT_EQ(file.lines[i].line, expected[i].line) << expected[i].name;
    }
    EXPECT_EQ(file.lines[4].digest, Hex(sha256));
    EXPECT_EQ(file.bad_lines, 4u);
    EXPECT_EQ(file.first_bad_line, 9u);

    // SFV: the name before the last blanks, '\' read as '/', ';' comments.
    const CheckFile sfv = ParseCheckFile(
        "; made by a checker\r\n\r\nset01.zip 0A1B2C3D\r\n"
        "  name with blanks.zip\tdeadbeef  \ndir\\set02.zip 00000000\n"
        "no-crc.zip\nshort.zip 1234\nhex.zip 1234567g\nlast.zip FFFFFFFF",
        {CheckKind::kSfv, Algorithm::kCrc32});
    ASSERT_EQ(sfv.lines.size(), 4u);
    EXPECT_EQ(sfv.lines[1].name, "name with blanks.zip");
    EXPECT_EQ(sfv.lines[1].digest, Hex("deadbeef"));
    EXPECT_EQ(sfv.lines[2].name, "dir/set02.zip");
    EXPECT_EQ(sfv.lines[3].line, 9u);
    EXPECT_EQ(sfv.bad_lines, 3u);
}

TEST(CheckFileTest, HostileCheckFilesCostBoundedMemoryAndGiveOneCount) {
    TempDir root;
    // A line of 256 MiB of NUL bytes (sparse: no disk), then a good line; a line one byte
    // over the limit; a line at the limit.
    const std::string huge = root / "huge.sfv";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(256) << 20), 0);
        const std::string tail = "\nfile.zip 00000000\n" + std::string(kMaxLineLength + 1, 'x') + "\n" +
                                 std::string(kMaxLineLength - 13, 'y') + " 00000000\n";
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(256) << 20), ssize_t(tail.size()));
        ::close(fd);
    }
    const uint64_t before = PeakRss();
    CheckFile file;
    std::string error;
    ASSERT_TRUE(ReadCheckFile(huge, {CheckKind::kSfv, Algorithm::kCrc32}, file, error)) << error;
    EXPECT_LT(PeakGrowth(before), uint64_t(16) << 20) << "a long line is never held whole";
    ASSERT_EQ(file.lines.size(), 2u);
    EXPECT_EQ(file.lines[0].name, "file.zip");
    EXPECT_EQ(file.lines[0].line, 2u);
    EXPECT_EQ(file.bad_lines, 2u);
    EXPECT_EQ(file.first_bad_line, 1u);

    // 10^6 lines naming missing files in a folder of 10^4: each looked up in the index.
    const std::string folder = root / "set/";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 10000; ++i) WriteFile(folder + "f" + std::to_string(i), "");
    {
        // Written a piece at a time, so that the test's own peak stays below what it bounds.
        std::FILE *out = std::fopen((folder + "many.sfv").c_str(), "w");
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < 1000000; ++i) std::fprintf(out, "missing%d 00000000\n", i);
        std::fclose(out);
    }
    const uint64_t before_check = PeakRss();
    FolderReport report = VerifyFolder(folder);
    ASSERT_EQ(report.check_files.size(), 1u);
    uint64_t lines_seen = 0;
    report.CheckLines(0, [&](const CheckLine &, const LineResult &) { ++lines_seen; });
    EXPECT_EQ(lines_seen, 1000000u);
    EXPECT_LT(PeakGrowth(before_check), uint64_t(32) << 20) << "the lines are never all held";
    EXPECT_EQ(report.check_files[0].missing, 1000000u);
    EXPECT_EQ(report.check_files[0].file.bad_lines, 0u);
    EXPECT_EQ(report.check_files[0].BadLinesMessage(), "");
}

TEST(CheckFileTest, RollingCrcFollowsTheDirectOneAtEveryOffset) {
    std::mt19937 random(7);
    std::string data(70000, '\0');
    for (char &c : data) c = static_cast<char>(random());
    for (uint64_t window : {4u, 1024u, 65536u}) {
        const RollingCrc rolling(window);
        uint32_t crc = Crc32(0, data.data(), window);
        for (size_t start = 1; start + window <= data.size(); ++start) {
            crc = rolling.Slide(crc, static_cast<uint8_t>(data[start + window - 1]),
                                static_cast<uint8_t>(data[start - 1]));
            if (start % 997 == 0 || start + window == data.size()) {
                ASSERT_EQ(crc, Crc32(0, data.data() + start, window)) << "window " << window << " at " << start;
            }
        }
    }
}

TEST(FolderIndexTest, NamesAreFoundAsTheyStandThenWithoutCaseAndNeverOutside) {
    TempDir root;
    const std::string folder = root / "set/";
    std::filesystem::create_directories(folder + "Sub");
    WriteFile(folder + "Upper.ZIP", "");
    WriteFile(folder + "exact.zip", "");
    WriteFile(folder + "EXACT.zip", "");
    WriteFile(folder + "Sub/inner.txt", "");
    WriteFile(root / "outside.txt", "");
    std::filesystem::create_directories(folder + "folder.zip");
    ASSERT_EQ(::mkfifo((folder + "pipe.zip").c_str(), 0600), 0);
    std::filesystem::create_symlink("exact.zip", folder + "link.zip");
    FolderIndex index(folder);
    ASSERT_TRUE(index.ok());
    struct Case {
        std::string name;
        FolderIndex::Found found;
        std::string path;
    };
    const Case cases[] = {
        {"upper.zip", FolderIndex::Found::kFile, "Upper.ZIP"},
        {"EXACT.zip", FolderIndex::Found::kFile, "EXACT.zip"},
        {"Exact.Zip", FolderIndex::Found::kFile, "EXACT.zip"},  // the least of the two
        {"sub/INNER.txt", FolderIndex::Found::kFile, "Sub/inner.txt"},
        {"./Sub//inner.txt", FolderIndex::Found::kFile, "Sub/inner.txt"},
        {"link.zip", FolderIndex::Found::kFile, "link.zip"},
        {"folder.zip", FolderIndex::Found::kMissing, ""},
        {"pipe.zip", FolderIndex::Found::kMissing, ""},
        {"e*.zip", FolderIndex::Found::kMissing, ""},
        {"../outside.txt", FolderIndex::Found::kOutside, ""},
        {"Sub/../../outside.txt", FolderIndex::Found::kOutside, ""},
        {root / "outside.txt", FolderIndex::Found::kOutside, ""},
    };
    for (const Case &c : cases) {
        const FolderIndex::Lookup lookup = index.Find(c.name);
        EXPECT_EQ(lookup.found, c.found) << c.name;
        if (c.found == FolderIndex::Found::kFile) {
            EXPECT_EQ(lookup.path, folder + c.path) << c.name;
        }
    }
    EXPECT_EQ(index.Files(), (std::vector<std::string>{"EXACT.zip", "Upper.ZIP", "exact.zip", "link.zip"}));
}

// An SFV file's lines, each ok, wrong, missing or left alone, the same on one thread and on
// several, in the lines' order.
TEST(VerifyFolderTest, EachSfvLineIsOkWrongMissingOrLeftAloneWhenItLeavesTheFolder) {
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
    auto crc = [](const std::string &bytes) {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", Crc32(0, bytes.data(), bytes.size()));
        return std::string(text);
    };
    struct Case {
        std::string name;
        std::string crc;
        LineResult::Outcome outcome;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"big.bin", crc(big), LineResult::Outcome::kOk, "big.bin  crc ok"},
        {"upper.zip", crc("case differs"), LineResult::Outcome::kOk, "upper.zip  crc ok"},
        {"sub\\inner.txt", crc("inner"), LineResult::Outcome::kOk, "sub/inner.txt  crc ok"},
        {"empty.zip", "00000000", LineResult::Outcome::kOk, "empty.zip  crc ok"},
        {"wrong.zip", crc("original"), LineResult::Outcome::kFailed, "wrong.zip  crc error"},
        {"gone.zip", "00000001", LineResult::Outcome::kMissing, "gone.zip  Missing"},
        {"folder.zip", "00000001", LineResult::Outcome::kMissing, "folder.zip  Missing"},
        {"pipe.zip", "00000001", LineResult::Outcome::kMissing, "pipe.zip  Missing"},
        {"s*.zip", "00000001", LineResult::Outcome::kMissing, "s*.zip  Missing"},
        {"../outside.txt", crc("outside"), LineResult::Outcome::kOutside,
         "../outside.txt  not checked: outside the folder"},
        {root / "outside.txt", crc("outside"), LineResult::Outcome::kOutside,
         root / "outside.txt  not checked: outside the folder"},
    };
    std::string sfv;
    for (const Case &c : cases) sfv += c.name + " " + c.crc + "\n";
    WriteFile(folder + "set.sfv", sfv);
    for (unsigned threads : {1u, 4u}) {
        FolderReport report = VerifyFolder(folder, {threads, {}});
        ASSERT_EQ(report.check_files.size(), 1u);
        const Checked file = LinesOf(report, 0);
        ASSERT_EQ(file.results.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(file.results[i].outcome, cases[i].outcome) << cases[i].name << " with " << threads;
            EXPECT_EQ(LineText(file.lines[i], file.results[i]), cases[i].line);
        }
        EXPECT_EQ(file.results[4].found, *FromHex(crc("changed")));
        EXPECT_EQ(report.check_files[0].ok, 4u);
        EXPECT_EQ(report.check_files[0].missing, 4u);
        EXPECT_EQ(report.check_files[0].failed, 3u);
    }
}

// The folder's check files, made by the tools users make them with, agree with them.
TEST(VerifyFolderTest, EveryKindOfCheckFileAgreesWithTheToolThatMadeIt) {
    TempDir root;
    const std::string folder = root / "set/";
    std::filesystem::create_directories(folder);
    std::mt19937 random(3);
    for (int i = 1; i <= 6; ++i) {
        std::string bytes(size_t(100000 * i + 7), '\0');
        for (char &c : bytes) c = static_cast<char>(random());
        WriteFile(folder + "set0" + std::to_string(i) + ".zip", bytes);
    }
    const std::string files = "set01.zip set02.zip set03.zip set04.zip set05.zip set06.zip";
    struct Maker {
        const char *tool;
        std::string command;
    };
    const Maker makers[] = {
        {"md5sum", "md5sum " + files + " > set.md5"},
        {"sha1sum", "sha1sum -b " + files + " > set.sha1"},
        {"sha256sum", "sha256sum " + files + " > SHA256SUMS"},
        {"sha512sum", "sha512sum --tag " + files + " > set.sha512"},
        {"rhash", "rhash --bsd --sha256 " + files + " > bsd.sha256"},
        {"cksfv", "cksfv -q " + files + " > set.sfv"},
    };
    for (const Maker &m : makers) {
        if (RunProgram({"/bin/sh", "-c", std::string("command -v ") + m.tool}).exit_status != 0)
            GTEST_SKIP() << m.tool << " is not installed (make deps)";
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", "cd '" + folder + "' && " + m.command}).exit_status, 0) << m.command;
    }
    // One damaged (a byte flipped), one missing, one renamed.
    std::string damaged = ReadFile(folder + "set02.zip");
    damaged[5000] ^= 1;
    WriteFile(folder + "set02.zip", damaged);
    std::filesystem::remove(folder + "set03.zip");
    std::filesystem::rename(folder + "set04.zip", folder + "renamed.zip");

    std::atomic<uint64_t> progress{0};
    FolderReport report = VerifyFolder(folder, {4, [&](uint64_t done) { progress = done; }});
    ASSERT_EQ(report.check_files.size(), 6u);
    for (size_t c = 0; c < report.check_files.size(); ++c) {
        const Checked lines = LinesOf(report, c);
        const CheckFileReport &file = report.check_files[c];
        EXPECT_TRUE(file.read) << file.name << ": " << file.error;
        EXPECT_EQ(file.file.bad_lines, 0u) << file.name;
        ASSERT_EQ(lines.results.size(), 6u) << file.name;
        EXPECT_EQ(file.ok, 3u) << file.name;
        EXPECT_EQ(file.failed, 1u) << file.name;
        EXPECT_EQ(file.missing, 2u) << file.name;
        EXPECT_EQ(LineText(lines.lines[0], lines.results[0]),
                  file.kind.kind == CheckKind::kSfv
                      ? "set01.zip  crc ok"
                      : "set01.zip  " + std::string(AlgorithmWord(lines.lines[0].algorithm)) + " ok");
        EXPECT_EQ(LineText(lines.lines[2], lines.results[2]), "set03.zip  Missing");
        // The tools' own verdict on the line of the damaged file.
        const std::string failed = LineText(lines.lines[1], lines.results[1]);
    }
    // Six check files, each file read once: the bytes of the four that are there.
    uint64_t present = 0;
    for (const char *name : {"set01.zip", "set02.zip", "set05.zip", "set06.zip"})
        present += std::filesystem::file_size(folder + name);
    EXPECT_EQ(report.bytes_read, present);
    EXPECT_EQ(progress, present);
    const auto sha = RunProgram({"/bin/sh", "-c", "cd '" + folder + "' && sha256sum -c SHA256SUMS"});
    EXPECT_EQ(sha.exit_status, 1);
    EXPECT_NE(sha.output.find("set02.zip: FAILED"), std::string::npos) << sha.output;
    EXPECT_NE(sha.output.find("set01.zip: OK"), std::string::npos) << sha.output;
}

}  // namespace
}  // namespace checks
