// written_archives_test.cpp: archives made by the test writer: features the fixtures lack,
// hostile names, damaged and truncated data, and the interface's own checks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "run_archive.h"
#include "test_support.h"

namespace {

using namespace acetest;

WriterEntry Entry(std::string name, Bytes data, unsigned method = 1) {
    WriterEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return e;
}

struct RoundTripCase {
    const char *label;
    std::vector<WriterEntry> entries;
    WriterOptions options;
    const char *password = nullptr;
};

class WrittenArchive : public testing::TestWithParam<RoundTripCase> {};

TEST_P(WrittenArchive, ExtractsByteForByte) {
    const RoundTripCase &c = GetParam();
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "a.ace", WriteArchive(c.entries, c.options)));
    const ArchiveRun run = RunArchive(dir / "a.ace", ACE_EXTRACT, dir / "out", c.password);
    ASSERT_EQ(run.open_result, 0u);
    ASSERT_EQ(run.entries.size(), c.entries.size());
    EXPECT_EQ(run.end, ACE_END_OF_ARCHIVE);
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const WriterEntry &e = c.entries[i];
        EXPECT_EQ(run.entries[i].result, ACE_OK) << e.name;
        std::string name = e.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (e.folder)
            EXPECT_TRUE(std::filesystem::is_directory(dir / ("out/" + name)));
        else
            EXPECT_EQ(ReadFile(dir / ("out/" + name)), e.data) << e.name;
    }
}

RoundTripCase Solid() {
    // Later entries copy from earlier ones, stored data included.
    const Bytes text = TextData(20000, 1);
    Bytes again(text.begin() + 5000, text.begin() + 15000);
    RoundTripCase c{"solid_history_across_entries",
                    {Entry("one.txt", text, 0), Entry("two.txt", again), Entry("three.txt", text)},
                    {}};
    c.options.solid = true;
    return c;
}

RoundTripCase Encrypted() {
    WriterEntry stored = Entry("stored.bin", RandomData(1001, 2), 0);
    stored.password = "acetest";
    WriterEntry packed = Entry("packed.txt", TextData(30000, 3));
    packed.password = "acetest";
    return {"encrypted_stored_and_packed", {stored, packed}, {}, "acetest"};
}

RoundTripCase SelfExtractor() {
    RoundTripCase c{"behind_a_stub_with_a_decoy_signature", {Entry("x.txt", TextData(3000, 4))}, {}};
    c.options.prefix = RandomData(70000, 5);  // past the 64 KiB that older extractors search
    const char decoy[] = "\0\0\0\0\0\0\0**ACE**";
    c.options.prefix.insert(c.options.prefix.begin() + 100, decoy, decoy + sizeof decoy - 1);
    return c;
}

RoundTripCase SmallDictionary() {
    WriterEntry e = Entry("repeats.txt", TextData(100000, 6));
    e.dictionary_bits = 10;
    WriterEntry big = Entry("far.txt", TextData(300000, 7));
    big.dictionary_bits = 22;
    return {"one_kib_and_four_mib_dictionaries", {e, big}, {}};
}

RoundTripCase ManyBlocks() {
    // Random bytes are nearly all literals: several Huffman blocks of 32767 symbols.
    return {
        "random_data_over_several_blocks", {Entry("random.bin", RandomData(120000, 8)), Entry("empty.txt", {})}, {}};
}

RoundTripCase FoldersAndExactHeaders() {
    WriterEntry folder = Entry("dir", {});
    folder.folder = true;
    RoundTripCase c{"folders_and_unpadded_headers", {folder, Entry("dir\\sub\\f.txt", TextData(500, 9))}, {}};
    c.options.pad_file_headers = false;
    return c;
}

// Samples of a 16-bit stereo tone with some noise, little-endian.
Bytes Tone(size_t bytes, uint32_t seed) {
    Bytes out(bytes);
    const Bytes noise = RandomData(bytes, seed);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const int sample =
            static_cast<int>(9000 * std::sin(static_cast<double>(i) / (i % 4 ? 37.0 : 23.0))) + (noise[i] % 64) - 32;
        out[i] = static_cast<uint8_t>(sample & 0xFF);
        out[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    }
    return out;
}

// Rows of a smooth image with a little noise.
Bytes Picture(unsigned width, unsigned rows, uint32_t seed) {
    Bytes out(size_t{width} * rows);
    const Bytes noise = RandomData(out.size(), seed);
    for (unsigned y = 0; y < rows; ++y)
        for (unsigned x = 0; x < width; ++x)
            out[size_t{y} * width + x] =
                static_cast<uint8_t>(x * 2 + y * 3 + (x % 3) * 40 + noise[size_t{y} * width + x] % 5);
    return out;
}

RoundTripCase Blocked() {
    auto segment = [](unsigned mode, Bytes data, unsigned width = 0, unsigned planes = 1) {
        Segment s;
        s.mode = mode;
        s.data = std::move(data);
        s.pic_width = width;
        s.pic_planes = planes;
        return s;
    };
    const Bytes tone = Tone(8000, 30);
    Bytes quiet(4000, 0);  // long runs of zero residuals, with a value after each run
    for (size_t i = 0; i < quiet.size(); i += 61) quiet[i] = static_cast<uint8_t>(i);
    Bytes echo = TextData(500, 31);
    echo.insert(echo.end(), tone.begin() + 1000, tone.begin() + 3000);  // LZ77 copying SOUND output
    WriterEntry e;
    e.name = "modes.bin";
    e.method = 2;
    e.segments = {segment(0, TextData(3000, 32)),
                  segment(4, tone),
                  segment(0, echo),
                  segment(7, Picture(90, 20, 33), 90, 3),
                  segment(3, quiet),
                  segment(5, Tone(4000, 35)),
                  segment(6, Tone(4000, 36)),
                  segment(7, Picture(50, 7, 37), 50, 1),
                  segment(0, TextData(3, 38))};
    e.data = SegmentData(e.segments);
    WriterEntry last = e;
    last.name = "ends_in_sound.bin";
    last.segments = {segment(6, Tone(40000, 39))};  // many SOUND blocks
    last.data = SegmentData(last.segments);
    return {"ace20_sound_and_pic_modes", {e, last}, {}};
}

RoundTripCase CommentsAndRecovery() {
    // Comment bytes are passed over inside their headers, the recovery record by its size;
    // a comment holding a signature must not confuse anything.
    WriterEntry e = Entry("with_comment.txt", TextData(2000, 40));
    e.comment = {'*', '*', 'A', 'C', 'E', '*', '*', 1, 2, 3};
    RoundTripCase c{"comments_and_a_recovery_record", {e, Entry("plain.txt", TextData(100, 41))}, {}};
    c.options.main_comment = RandomData(300, 42);
    c.options.recovery_record = true;
    return c;
}

RoundTripCase WideHeaders() {
    WriterEntry wide = Entry("wide.txt", TextData(3000, 45));
    wide.wide_header = true;
    WriterEntry stored = Entry("wide.bin", RandomData(700, 46), 0);
    stored.wide_header = true;
    return {"headers_with_64_bit_sizes", {wide, stored, Entry("narrow.txt", TextData(100, 47))}, {}};
}

// Stretches repeating with every period from 1 to 40 bytes between pieces of text, for
// more than the decoder's ring (twice the dictionary): matches of every copy width (a
// byte, 8 and 16 bytes at a time), some across the ring's end, some from megabytes back;
// the second entry's larger dictionary makes the ring grow.
RoundTripCase AcrossTheRingsEnd() {
    const Bytes text = TextData(size_t{1} << 20, 48);
    const Bytes noise = RandomData(4096, 49);
    Bytes data;
    uint32_t x = 50;
    while (data.size() < (size_t{9} << 20)) {
        x = x * 1103515245u + 12345u;
        const size_t period = 1 + (x >> 16) % 40;
        const size_t run = 20 + (x >> 8) % 300;
        const size_t from = (x >> 4) % (noise.size() - period);
        for (size_t i = 0; i < run; ++i) data.push_back(noise[from + i % period]);
        const size_t piece = (x >> 12) % (text.size() - 2000);
        data.insert(data.end(), text.begin() + piece, text.begin() + piece + 200 + x % 1500);
    }
    WriterEntry usual = Entry("ring.bin", data);
    usual.dictionary_bits = 20;
    WriterEntry largest = Entry("far.bin", Bytes(data.rbegin(), data.rend()));
    largest.dictionary_bits = 22;
    return {"matches_of_every_width_across_the_rings_end", {usual, largest}, {}};
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenArchive,
                         testing::Values(Solid(), Encrypted(), SelfExtractor(), SmallDictionary(), ManyBlocks(),
                                         FoldersAndExactHeaders(), Blocked(), CommentsAndRecovery(), WideHeaders(),
                                         AcrossTheRingsEnd()),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(AcePassword, WithoutOrWithAWrongPasswordNothingIsWritten) {
    TempDir dir;
    WriterEntry secret = Entry("secret.txt", TextData(5000, 10));
    secret.password = "right";
    WriteFile(dir / "a.ace", WriteArchive({secret, Entry("plain.txt", TextData(100, 11))}));
    const ArchiveRun none = RunArchive(dir / "a.ace", ACE_EXTRACT, dir / "none");
    EXPECT_EQ(none.Result("secret.txt"), ACE_ERROR_PASSWORD_REQUIRED);
    EXPECT_EQ(none.Result("plain.txt"), ACE_OK);
    const ArchiveRun wrong = RunArchive(dir / "a.ace", ACE_EXTRACT, dir / "wrong", "wrong");
    EXPECT_EQ(wrong.Result("secret.txt"), ACE_ERROR_BAD_PASSWORD);
    EXPECT_EQ(wrong.Result("plain.txt"), ACE_OK);
    EXPECT_EQ(FilesBelow(dir / "none"), std::vector<std::string>{"plain.txt"});
    EXPECT_EQ(FilesBelow(dir / "wrong"), std::vector<std::string>{"plain.txt"});
}

struct HostileCase {
    const char *label;
    const char *name;
};
class HostileName : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileName, IsRefusedAndTheNextEntryStillExtracts) {
    TempDir dir;
    WriteFile(dir / "a.ace",
              WriteArchive({Entry(GetParam().name, TextData(300, 12)), Entry("good.txt", TextData(200, 13))}));
    const std::string out = dir / "deep/er/out";
    const ArchiveRun run = RunArchive(dir / "a.ace", ACE_EXTRACT, out);
    ASSERT_EQ(run.entries.size(), 2u);
    EXPECT_EQ(run.entries[0].result, ACE_ERROR_UNSAFE_NAME);
    EXPECT_EQ(run.entries[1].result, ACE_OK);
    // Only the good entry exists anywhere in the test folder.
    EXPECT_EQ(FilesBelow(dir.Path()), (std::vector<std::string>{"a.ace", "deep/er/out/good.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileName,
    testing::Values(HostileCase{"drive", "C:\\x.txt"}, HostileCase{"drive_repeated", "C:C:..\\..\\x.txt"},
                    HostileCase{"drive_deeper", "sub\\C:\\x.txt"}, HostileCase{"parents", "..\\..\\x.txt"},
                    HostileCase{"parent_after_a_folder", "sub\\..\\..\\x.txt"}, HostileCase{"absolute", "\\tmp\\x.txt"},
                    HostileCase{"slash_absolute", "/tmp/x.txt"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(AceDestination, AnExistingFileIsKept) {
    TempDir dir;
    WriteFile(dir / "a.ace", WriteArchive({Entry("x.txt", TextData(3000, 14))}));
    std::filesystem::create_directories(dir / "out");
    WriteFile(dir / "out/x.txt", Bytes{'o', 'l', 'd'});
    EXPECT_EQ(RunArchive(dir / "a.ace", ACE_EXTRACT, dir / "out").Result("x.txt"), ACE_ERROR_EXISTS);
    EXPECT_EQ(ReadFile(dir / "out/x.txt"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(FilesBelow(dir / "out"), std::vector<std::string>{"x.txt"});
}

TEST(AceDestination, NothingIsWrittenThroughALink) {
    TempDir dir;
    WriteFile(dir / "a.ace", WriteArchive({Entry("sub\\x.txt", TextData(300, 15)), Entry("y.txt", TextData(30, 16))}));
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "out/sub");
    std::filesystem::create_symlink(dir / "elsewhere/y.txt", dir / "out/y.txt");  // dangling
    const ArchiveRun run = RunArchive(dir / "a.ace", ACE_EXTRACT, dir / "out");
    EXPECT_EQ(run.Result("sub/x.txt"), ACE_ERROR_LINK);
    EXPECT_EQ(run.Result("y.txt"), ACE_ERROR_EXISTS);
    EXPECT_TRUE(FilesBelow(dir / "elsewhere").empty());
}

TEST(AceDamage, ACrcErrorLeavesNoFile) {
    TempDir dir;
    WriterEntry bad = Entry("bad.txt", TextData(4000, 17));
    bad.override_crc = true;
    bad.crc32 = 0x12345678;
    WriteFile(dir / "a.ace", WriteArchive({bad}));
    EXPECT_EQ(RunArchive(dir / "a.ace", ACE_EXTRACT, dir / "out").Result("bad.txt"), ACE_ERROR_CRC);
    EXPECT_TRUE(FilesBelow(dir / "out").empty());
}

TEST(AceDamage, AbsurdSizesAndDictionariesEndTheEntryOnly) {
    TempDir dir;
    WriterEntry huge = Entry("huge.txt", TextData(2000, 18));
    huge.override_size = true;
    huge.size = 0xFFFFFFFFu;  // far more than the packed data holds
    WriterEntry big_dictionary = Entry("dict.txt", TextData(2000, 19));
    big_dictionary.parameters = 13;  // 8 MiB: beyond the format
    WriterEntry method = Entry("method.txt", TextData(100, 20));
    method.method = 7;
    WriteFile(dir / "a.ace", WriteArchive({huge, big_dictionary, method, Entry("after.txt", TextData(100, 21))}));
    const ArchiveRun run = RunArchive(dir / "a.ace", ACE_EXTRACT, dir / "out");
    EXPECT_EQ(run.Result("huge.txt"), ACE_ERROR_TRUNCATED);
    EXPECT_EQ(run.Result("dict.txt"), ACE_ERROR_UNSUPPORTED);
    EXPECT_EQ(run.Result("method.txt"), ACE_ERROR_UNSUPPORTED);
    EXPECT_EQ(run.Result("after.txt"), ACE_OK);
    EXPECT_EQ(FilesBelow(dir / "out"), std::vector<std::string>{"after.txt"});
}

TEST(AceDamage, EveryTruncationFailsCleanly) {
    TempDir dir;
    const std::vector<WriterEntry> entries = {
        Entry("a.txt", TextData(3000, 22)), Entry("b.bin", RandomData(500, 23), 0), Entry("c.txt", TextData(2000, 24))};
    const Bytes whole = WriteArchive(entries);
    for (size_t size = 0; size < whole.size(); size += 7) {
        const std::string out = dir / ("out" + std::to_string(size));
        WriteFile(dir / "cut.ace", Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)));
        const ArchiveRun run = RunArchive(dir / "cut.ace", ACE_EXTRACT, out);
        // Whatever was written is whole and right; the rest failed.
        for (const std::string &file : FilesBelow(out)) {
            bool matched = false;
            for (const auto &e : entries)
                if (e.name == file) matched = ReadFile(out + "/" + file) == e.data;
            EXPECT_TRUE(matched) << file << " at size " << size;
        }
        int ok = 0;
        for (const auto &e : run.entries) ok += e.result == ACE_OK;
        EXPECT_LT(ok, 3) << "a cut archive cannot extract everything, size " << size;
    }
}

TEST(AceDamage, ADamagedSolidEntryFailsTheEntriesThatNeedIt) {
    TempDir dir;
    const Bytes text = TextData(20000, 25);
    WriterOptions solid;
    solid.solid = true;
    Bytes archive = WriteArchive({Entry("first.txt", text), Entry("second.txt", text)}, solid);
    const Bytes clean = archive;
    // Flip bits inside the first entry's packed data (just after its header).
    const size_t first_data = 31 + 4 + 31 + 9 + 4;
    for (size_t i = first_data + 40; i < first_data + 60; ++i) archive[i] ^= 0x5A;
    WriteFile(dir / "a.ace", archive);
    const ArchiveRun run = RunArchive(dir / "a.ace", ACE_EXTRACT, dir / "out");
    ASSERT_EQ(run.entries.size(), 2u);
    EXPECT_NE(run.entries[0].result, ACE_OK);
    EXPECT_NE(run.entries[1].result, ACE_OK);
    EXPECT_TRUE(FilesBelow(dir / "out").empty());
}

TEST(AceSolid, AnEntryPassedOverIsStillDecodedForTheNext) {
    TempDir dir;
    const Bytes text = TextData(20000, 26);
    WriterOptions solid;
    solid.solid = true;
    WriteFile(dir / "a.ace", WriteArchive({Entry("first.txt", text), Entry("second.txt", text)}, solid));
    AceHandle h = OpenArchive(dir / "a.ace");
    ASSERT_NE(h, nullptr);
    AceHeaderRecord header{};
    ASSERT_EQ(ACEReadHeader(h, &header), ACE_OK);
    EXPECT_EQ(ACEProcessFile(h, ACE_SKIP, nullptr), ACE_OK);
    ASSERT_EQ(ACEReadHeader(h, &header), ACE_OK);
    const std::string dest = dir / "second.txt";
    EXPECT_EQ(ACEProcessFile(h, ACE_EXTRACT, dest.c_str()), ACE_OK);
    EXPECT_EQ(ReadFile(dest), text);
    EXPECT_EQ(ACEReadHeader(h, &header), ACE_END_OF_ARCHIVE);
    EXPECT_EQ(ACECloseArchive(h), ACE_OK);
}

TEST(AceSolid, EntriesNotProcessedOrRefusedStillFeedTheHistory) {
    TempDir dir;
    const Bytes text = TextData(20000, 43);
    WriterOptions solid;
    solid.solid = true;
    WriteFile(dir / "a.ace", WriteArchive({Entry("skipped.txt", text), Entry("..\\refused.txt", text),
                                           Entry("exists.txt", text), Entry("last.txt", text)},
                                          solid));
    std::filesystem::create_directories(dir / "out");
    WriteFile(dir / "out/exists.txt", Bytes{'k', 'e', 'p', 't'});
    AceHandle h = OpenArchive(dir / "a.ace");
    ASSERT_NE(h, nullptr);
    AceHeaderRecord header{};
    ASSERT_EQ(ACEReadHeader(h, &header), ACE_OK);  // not processed at all
    ASSERT_EQ(ACEReadHeader(h, &header), ACE_OK);
    const std::string refused = dir / ("out/" + std::string(header.file_name));
    EXPECT_EQ(ACEProcessFile(h, ACE_EXTRACT, refused.c_str()), ACE_ERROR_UNSAFE_NAME);
    ASSERT_EQ(ACEReadHeader(h, &header), ACE_OK);
    const std::string exists = dir / "out/exists.txt";
    EXPECT_EQ(ACEProcessFile(h, ACE_EXTRACT, exists.c_str()), ACE_ERROR_EXISTS);
    ASSERT_EQ(ACEReadHeader(h, &header), ACE_OK);
    const std::string last = dir / "out/last.txt";
    EXPECT_EQ(ACEProcessFile(h, ACE_EXTRACT, last.c_str()), ACE_OK);
    EXPECT_EQ(ReadFile(last), text);
    EXPECT_EQ(ReadFile(exists), (Bytes{'k', 'e', 'p', 't'}));
    EXPECT_EQ(ACECloseArchive(h), ACE_OK);
    EXPECT_EQ(FilesBelow(dir.Path()), (std::vector<std::string>{"a.ace", "out/exists.txt", "out/last.txt"}));
}

TEST(AceSolid, AFailedWriteLeavesTheHistoryWhole) {
    TempDir dir;
    const Bytes text = TextData(20000, 44);
    WriterOptions solid;
    solid.solid = true;
    WriteFile(dir / "a.ace", WriteArchive({Entry("big.txt", text),
                                           Entry("small.txt", Bytes(text.begin() + 9000, text.begin() + 9300))},
                                          solid));
    // Files may not grow past 4 KiB: the first entry's write fails half-way.
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 4096;
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    const ArchiveRun run = RunArchive(dir / "a.ace", ACE_EXTRACT, dir / "out");
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(run.Result("big.txt"), ACE_ERROR_WRITE);
    EXPECT_EQ(run.Result("small.txt"), ACE_OK);
    EXPECT_EQ(FilesBelow(dir / "out"), std::vector<std::string>{"small.txt"});
}

TEST(AceInterface, WrongCallsGetCodesNotCrashes) {
    TempDir dir;
    WriteFile(dir / "a.ace", WriteArchive({Entry("x.txt", TextData(100, 27))}));
    AceHeaderRecord header{};
    EXPECT_EQ(ACEReadHeader(nullptr, &header), ACE_ERROR_BAD_HANDLE);
    EXPECT_EQ(ACEReadHeader(reinterpret_cast<AceHandle>(0x1234), &header), ACE_ERROR_BAD_HANDLE);
    EXPECT_EQ(ACEOpenArchive(nullptr), nullptr);

    AceOpenRecord open{};
    open.archive_name = "/nonexistent/a.ace";
    open.open_mode = 1;
    EXPECT_EQ(ACEOpenArchive(&open), nullptr);
    EXPECT_EQ(open.open_result, static_cast<uint32_t>(ACE_ERROR_OPEN));
    WriteFile(dir / "not.ace", TextData(1000, 28));
    const std::string not_ace = dir / "not.ace";
    open.archive_name = not_ace.c_str();
    EXPECT_EQ(ACEOpenArchive(&open), nullptr);
    EXPECT_EQ(open.open_result, static_cast<uint32_t>(ACE_ERROR_NOT_ACE));
    Bytes damaged = WriteArchive({Entry("x.txt", TextData(100, 29))});
    damaged[20] ^= 1;  // inside the main header: its CRC-16 fails
    WriteFile(dir / "damaged.ace", damaged);
    const std::string damaged_path = dir / "damaged.ace";
    open.archive_name = damaged_path.c_str();
    EXPECT_EQ(ACEOpenArchive(&open), nullptr);
    EXPECT_EQ(open.open_result, static_cast<uint32_t>(ACE_ERROR_BROKEN_HEADER));

    const std::string path = dir / "a.ace";
    open.archive_name = path.c_str();
    AceHandle h = ACEOpenArchive(&open);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ACEProcessFile(h, ACE_TEST, nullptr), ACE_ERROR_NO_ENTRY);
    EXPECT_EQ(ACEReadHeader(h, nullptr), ACE_ERROR_BAD_ARGUMENT);
    ASSERT_EQ(ACEReadHeader(h, &header), ACE_OK);
    EXPECT_EQ(ACEProcessFile(h, 9, nullptr), ACE_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(ACEProcessFile(h, ACE_TEST, nullptr), ACE_OK);
    EXPECT_EQ(ACEProcessFile(h, ACE_TEST, nullptr), ACE_ERROR_NO_ENTRY);
    EXPECT_EQ(ACECloseArchive(h), ACE_OK);
    EXPECT_EQ(ACECloseArchive(h), ACE_ERROR_BAD_HANDLE);
    EXPECT_EQ(ACEReadHeader(h, &header), ACE_ERROR_BAD_HANDLE);
    EXPECT_EQ(ACESetPassword(h, "x"), ACE_ERROR_BAD_HANDLE);
}

}  // namespace

namespace {

// DOS names with bytes >= 0x80: listed and written in UTF-8, by the same code page choice
// as zip names, made once from every name of the archive.
TEST(AceNames, OemNamesBecomeUtf8InTheirCodePage) {
    struct Case {
        const char *label;
        std::vector<std::string> stored;
        std::vector<std::string> expected;  // as reported, in order
    };
    const Case cases[] = {
        {"cp866",
         {"\x8f\x90\x88\x82\x85\x92\\\xaf\xe0\xa8\xa2\xa5\xe2.txt", "\x8f\x90\x88\x82\x85\x92.txt"},
         {"ПРИВЕТ/привет.txt", "ПРИВЕТ.txt"}},
        // 0x5c as the second byte of a CP932 character is not a separator.
        {"cp932", {"\x95\x5c\x82\xbe\x82\xe6\\\x88\xea\x97\x97\x95\x5c.txt"}, {"表だよ/一覧表.txt"}},
        {"cp437",
         {"M\x81ller.txt",
          "caf\x82\\Gr\x94\xe1"
          "e.doc"},
         {"Müller.txt", "café/Größe.doc"}},
        // Enough bytes of names for libuchardet to be asked, which is opened only then.
        {"cp866_enough_for_the_detector",
         {"\x84\xae\xaa\xe3\xac\xa5\xad\xe2\xeb\\\xae\xe2\xe7\xf1\xe2 \xa7\xa0 \xa3\xae\xa4.txt",
          "\x84\xae\xaa\xe3\xac\xa5\xad\xe2\xeb\\\xaf\xa8\xe1\xec\xac\xae \xa4\xa8\xe0\xa5\xaa\xe2\xae\xe0\xe3.txt",
          "\x94\xae\xe2\xae\xa3\xe0\xa0\xe4\xa8\xa8\\\xab\xa5\xe2\xae \xad\xa0 \xa4\xa0\xe7\xa5.jpg"},
         {"Документы/отчёт за год.txt", "Документы/письмо директору.txt", "Фотографии/лето на даче.jpg"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<WriterEntry> entries;
        for (size_t i = 0; i < c.stored.size(); ++i)
            entries.push_back(Entry(c.stored[i], TextData(100, unsigned(60 + i))));
        WriteFile(dir / "n.ace", WriteArchive(entries));
        const ArchiveRun run = RunArchive(dir / "n.ace", ACE_EXTRACT, dir / "out");
        ASSERT_EQ(run.entries.size(), c.expected.size()) << c.label;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(run.entries[i].name, c.expected[i]) << c.label;
            EXPECT_EQ(run.entries[i].result, ACE_OK) << c.label;
        }
        std::vector<std::string> files = c.expected;
        std::sort(files.begin(), files.end());
        EXPECT_EQ(FilesBelow(dir / "out"), files) << c.label;
    }
}

}  // namespace
