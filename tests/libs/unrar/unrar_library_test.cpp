// unrar_library_test.cpp: libunrar's entry points against hostile, damaged and misused input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>

#include "entry_path.h"
#include "rar_archive.h"
#include "rar4_writer.h"
#include "unrar.h"
#include "volume_set.h"
#include "support/sha256.h"

namespace fs = std::filesystem;
using unrar_test::Rar4Archive;
using unrar_test::StoredEntry;

namespace {

// The build's fixtures folder; ZELK_SHARED_FIXTURES in the environment points elsewhere
// (a worktree beside the main checkout, say).
const fs::path kFixtures =
    fs::path(getenv("ZELK_SHARED_FIXTURES") ? getenv("ZELK_SHARED_FIXTURES") : ZELK_SHARED_FIXTURES) / "rar";

std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
void WriteFile(const fs::path &p, const std::string &data) { std::ofstream(p, std::ios::binary) << data; }

class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "unrar-test-XXXXXX").string();
        path_ = mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// Names the library's temporary files would have: nothing of the kind may stay.
bool HasLeftovers(const fs::path &root) {
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().find(".unrar-") != std::string::npos) return true;
    return false;
}

struct Outcome {
    std::string name;
    int32_t code;
};

// Extracts every entry to `dest` + '/' + name, as the program does.
std::vector<Outcome> ExtractAll(const fs::path &archive, const fs::path &dest, int32_t op = RAR_EXTRACT) {
    std::vector<Outcome> out;
    RarOpenRecord open{};
    std::string name = archive.string();
    open.archive_name = name.c_str();
    open.open_mode = 1;
    RarHandle h = RAROpenArchive(&open);
    if (open.open_result != 0) return {{"<open>", int32_t(open.open_result)}};
    RarHeaderRecord header{};
    while (RARReadHeader(h, &header) == 0) {
        std::string target = dest.string() + "/" + header.file_name;
        out.push_back({header.file_name, RARProcessFile(h, op, "", target.c_str())});
    }
    EXPECT_EQ(RARCloseArchive(h), RAR_OK);
    return out;
}

// ---- names and link targets, checked before anything is created

struct NameCase {
    const char *what, *name;
    bool safe;
};
class EntryName : public ::testing::TestWithParam<NameCase> {};
TEST_P(EntryName, IsRefusedWhenItCanLeaveTheDestination) {
    std::vector<std::string> parts;
    EXPECT_EQ(unrar::SplitEntryName(GetParam().name, parts), GetParam().safe) << GetParam().name;
}
INSTANTIATE_TEST_SUITE_P(Table, EntryName,
                         ::testing::Values(NameCase{"plain", "a.txt", true}, NameCase{"nested", "a/b/c.txt", true},
                                           NameCase{"dot_parts", "./a//b/./c", true},
                                           NameCase{"dots_in_a_name", "a/..b/c..", true}, NameCase{"empty", "", false},
                                           NameCase{"only_dots", "./.", false},
                                           NameCase{"absolute", "/etc/passwd", false},
                                           NameCase{"parent_first", "../x", false},
                                           NameCase{"parent_inside", "a/../../x", false},
                                           NameCase{"parent_harmless_still_refused", "a/../b", false},
                                           NameCase{"parent_last", "a/..", false}),
                         [](const auto &info) { return std::string(info.param.what); });

struct LinkCase {
    const char *what, *link, *target;
    bool inside;
};
class LinkTarget : public ::testing::TestWithParam<LinkCase> {};
TEST_P(LinkTarget, StaysInsideTheDestination) {
    std::vector<std::string> parts;
    ASSERT_TRUE(unrar::SplitEntryName(GetParam().link, parts));
    EXPECT_EQ(unrar::LinkTargetStaysInside(parts, GetParam().target), GetParam().inside);
}
INSTANTIATE_TEST_SUITE_P(
    Table, LinkTarget,
    ::testing::Values(LinkCase{"sibling", "l", "f.txt", true}, LinkCase{"down", "l", "d/f.txt", true},
                      LinkCase{"up_within", "a/b/l", "../../f", true}, LinkCase{"self_folder", "l", ".", true},
                      LinkCase{"absolute", "l", "/etc/passwd", false}, LinkCase{"empty", "l", "", false},
                      LinkCase{"up_out", "a/l", "../../f", false}, LinkCase{"up_out_at_top", "l", "../f", false},
                      // "x" may be a link itself; the kernel would resolve the ".." from wherever it points.
                      LinkCase{"up_after_down", "a/l", "x/../f", false}),
    [](const auto &info) { return std::string(info.param.what); });

// ---- volume names

TEST(VolumeName, FollowsBothNamingStyles) {
    struct {
        const char *name, *first, *next;
    } cases[] = {
        {"a.part1.rar", "a.part1.rar", "a.part2.rar"},
        {"a.part09.rar", "a.part01.rar", "a.part10.rar"},
        {"a.part99.rar", "a.part01.rar", "a.part100.rar"},
        {"s.rar", "s.rar", "s.r00"},
        {"s.r00", "s.rar", "s.r01"},
        {"s.r99", "s.rar", "s.s00"},
        {"S.RAR", "S.RAR", "S.R00"},
        {"s.z99", "s.rar", ""},
        {"s.zip", "s.zip", ""},
    };
    for (auto &c : cases) EXPECT_EQ(unrar::NextVolumeName(c.name, c.first), c.next) << c.name;
}

// ---- hostile entries through the real library

class HostileArchive : public ::testing::Test {
protected:
    std::vector<Outcome> Run(const std::vector<StoredEntry> &entries) {
        WriteFile(dir.path() / "t.rar", Rar4Archive(entries));
        fs::create_directories(dest());
        return ExtractAll(dir.path() / "t.rar", dest());
    }
    fs::path dest() const { return dir.path() / "out"; }
    TempDir dir;
};

TEST_F(HostileArchive, StoredEntriesExtractAsWritten) {
    auto out = Run({{"d", "", StoredEntry::kFolder}, {"d/a.txt", "hello"}, {"d/l", "a.txt", StoredEntry::kSymlink}});
    ASSERT_EQ(out.size(), 3u);
    for (auto &o : out) EXPECT_EQ(o.code, RAR_OK) << o.name;
    EXPECT_EQ(ReadFile(dest() / "d/a.txt"), "hello");
    EXPECT_EQ(fs::read_symlink(dest() / "d/l"), "a.txt");
}

// Stored data is read straight from the archive file, in blocks; whichever way it is
// read, a flipped byte or an archive cut inside the data fails that entry alone, testing
// or extracting, with nothing left under its name.
struct StoredDamage {
    const char *what;
    size_t bad;                                            // the entry that fails
    void (*damage)(std::string &archive, size_t data_at);  // data_at: where entry `bad`'s data starts
};
class StoredData : public ::testing::TestWithParam<StoredDamage> {};
TEST_P(StoredData, DamageFailsTheEntryItHits) {
    std::vector<StoredEntry> entries;
    for (int i = 0; i < 3; ++i) {
        std::string data(300 * 1024 + size_t(i), '\0');
        for (size_t k = 0; k < data.size(); ++k) data[k] = char((k * 2654435761u + size_t(i)) >> 13);
        entries.push_back({"f" + std::to_string(i), data});
    }
    std::string archive = Rar4Archive(entries);
    const size_t bad = GetParam().bad;
    size_t data_at = archive.find(entries[bad].data);
    ASSERT_NE(data_at, std::string::npos);
    GetParam().damage(archive, data_at);
    for (int32_t op : {RAR_TEST, RAR_EXTRACT}) {
        TempDir dir;
        WriteFile(dir.path() / "t.rar", archive);
        auto out = ExtractAll(dir.path() / "t.rar", dir.path(), op);
        ASSERT_GE(out.size(), bad + 1);
        for (size_t i = 0; i < out.size(); ++i) {
            if (i == bad) {
                EXPECT_NE(out[i].code, RAR_OK) << out[i].name;
                EXPECT_FALSE(fs::exists(dir.path() / out[i].name)) << out[i].name;
            } else {
                EXPECT_EQ(out[i].code, RAR_OK) << out[i].name;
                if (op == RAR_EXTRACT) {
                    EXPECT_EQ(ReadFile(dir.path() / out[i].name), entries[i].data) << out[i].name;
                }
            }
        }
        EXPECT_FALSE(HasLeftovers(dir.path()));
    }
}
INSTANTIATE_TEST_SUITE_P(
    Table, StoredData,
    ::testing::Values(
        StoredDamage{"ByteFlippedInTheFirstBlock", 1,
                     [](std::string &a, size_t at) { a[at + 5] = char(a[at + 5] ^ 1); }},
        StoredDamage{"ByteFlippedInTheLastBlock", 0, [](std::string &a, size_t at) { a[at + 300 * 1024 - 1] ^= 0x40; }},
        StoredDamage{"CutInsideTheData", 2, [](std::string &a, size_t at) { a.resize(at + 200 * 1024); }}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(HostileArchive, NamesThatLeaveTheDestinationAreRefused) {
    auto out = Run(
        {{"../evil.txt", "x"}, {"a/../../evil2.txt", "x"}, {"/tmp/unrar-test-evil-abs.txt", "x"}, {"ok.txt", "fine"}});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].code, RAR_E_UNSAFE_NAME);
    EXPECT_EQ(out[1].code, RAR_E_UNSAFE_NAME);
    // libarchive may hand the absolute name on as it is or strip its '/': either way
    // nothing lands outside.
    if (out[2].name.front() == '/') {
        EXPECT_EQ(out[2].code, RAR_E_UNSAFE_NAME);
    }
    EXPECT_EQ(out[3].code, RAR_OK);
    EXPECT_FALSE(fs::exists(dir.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "evil2.txt"));
    EXPECT_FALSE(fs::exists("/tmp/unrar-test-evil-abs.txt"));
    EXPECT_EQ(ReadFile(dest() / "ok.txt"), "fine");
}

TEST_F(HostileArchive, LinksOutOfTheDestinationAreRefused) {
    auto out = Run({{"abs", "/etc/passwd", StoredEntry::kSymlink},
                    {"up", "../outside", StoredEntry::kSymlink},
                    {"d/up_inside", "../ok.txt", StoredEntry::kSymlink}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].code, RAR_E_UNSAFE_LINK);
    EXPECT_EQ(out[1].code, RAR_E_UNSAFE_LINK);
    EXPECT_EQ(out[2].code, RAR_OK);
    EXPECT_FALSE(fs::is_symlink(dest() / "abs"));
    EXPECT_FALSE(fs::is_symlink(dest() / "up"));
}

TEST_F(HostileArchive, NothingIsWrittenThroughALink) {
    // A link inside the destination, made by the archive, and one that was there before.
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directories(dest());
    fs::create_directory_symlink(dir.path() / "elsewhere", dest() / "pre");
    auto out = Run({{"real", "", StoredEntry::kFolder},
                    {"lnk", "real", StoredEntry::kSymlink},
                    {"lnk/f.txt", "through"},
                    {"pre/g.txt", "through"}});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].code, RAR_OK);
    EXPECT_EQ(out[2].code, RAR_E_UNSAFE_LINK);
    EXPECT_EQ(out[3].code, RAR_E_UNSAFE_LINK);
    EXPECT_TRUE(fs::is_empty(dest() / "real"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST_F(HostileArchive, WhatExistsAtTheFinalNameIsKeptAndNeverFollowed) {
    WriteFile(dir.path() / "victim.txt", "keep me");
    fs::create_directories(dest());
    fs::create_symlink(dir.path() / "victim.txt", dest() / "link.txt");
    WriteFile(dest() / "old.txt", "old content");
    auto out = Run({{"link.txt", "new"}, {"old.txt", "new"}, {"fresh.txt", "new"}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].code, RAR_E_EXISTS);
    EXPECT_EQ(out[1].code, RAR_E_EXISTS);
    EXPECT_EQ(out[2].code, RAR_OK);
    EXPECT_EQ(ReadFile(dir.path() / "victim.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(dest() / "link.txt"));
    EXPECT_EQ(ReadFile(dest() / "old.txt"), "old content");
    EXPECT_EQ(ReadFile(dest() / "fresh.txt"), "new");
    EXPECT_FALSE(HasLeftovers(dest()));
}

TEST_F(HostileArchive, HugeDeclaredSizesFailWithoutAFileLeft) {
    fs::create_directories(dest());
    WriteFile(dest() / "big.bin", "old content");
    auto out = Run({{"big.bin", "ten bytes!", StoredEntry::kFile, uint64_t(1) << 40},
                    {"big2.bin", "ten bytes!", StoredEntry::kFile, 0xffffffffu},
                    {"after.txt", "next"}});
    ASSERT_GE(out.size(), 2u);
    EXPECT_NE(out[0].code, RAR_OK);
    EXPECT_NE(out[1].code, RAR_OK);
    EXPECT_EQ(ReadFile(dest() / "big.bin"), "old content");
    EXPECT_FALSE(fs::exists(dest() / "big2.bin"));
    EXPECT_FALSE(HasLeftovers(dest()));
}

TEST_F(HostileArchive, ANameLongerThanTheHeaderRecordIsNotExtractedUnderACutName) {
    std::string fits = std::string(200, 'a') + "/" + std::string(58, 'b');  // 259 bytes
    std::string too_long = std::string(200, 'c') + "/" + std::string(100, 'd');
    auto out = Run({{fits, "fits"}, {too_long, "cut"}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].code, RAR_OK);
    EXPECT_EQ(out[1].code, RAR_E_NAME_TOO_LONG);
    EXPECT_EQ(out[1].name.size(), 259u);
    EXPECT_FALSE(fs::exists(dest() / std::string(200, 'c')));
}

TEST_F(HostileArchive, AFolderInTheWayFailsThatEntryAlone) {
    fs::create_directories(dest() / "x.txt");
    auto out = Run({{"x.txt", "data"}, {"y.txt", "data"}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].code, RAR_E_EXISTS);
    EXPECT_EQ(out[1].code, RAR_OK);
    EXPECT_FALSE(HasLeftovers(dest()));
}

TEST_F(HostileArchive, AFileWhereAFolderOfThePathIsNeededIsKeptAndSaidSo) {
    fs::create_directories(dest());
    WriteFile(dest() / "docs", "a file, not a folder");
    auto out = Run({{"docs/readme.txt", "data"}, {"other.txt", "data"}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].code, RAR_E_FILE_IN_PATH) << "not \"exists already\": nothing of that name is there";
    EXPECT_EQ(out[1].code, RAR_OK);
    EXPECT_EQ(ReadFile(dest() / "docs"), "a file, not a folder");
    EXPECT_FALSE(HasLeftovers(dest()));
}

// ---- misuse of the interface

TEST(Handles, WrongOrClosedHandlesGetACode) {
    TempDir dir;
    WriteFile(dir.path() / "t.rar", Rar4Archive({{"a.txt", "a"}}));
    std::string name = (dir.path() / "t.rar").string();
    RarOpenRecord open{};
    open.archive_name = name.c_str();
    open.open_mode = 1;
    RarHandle h = RAROpenArchive(&open);
    ASSERT_EQ(open.open_result, 0u);
    RarHeaderRecord header{};
    EXPECT_EQ(RARProcessFile(h, RAR_TEST, nullptr, nullptr), RAR_E_BAD_CALL) << "no header read yet";
    ASSERT_EQ(RARReadHeader(h, &header), RAR_OK);
    EXPECT_STREQ(header.file_name, "a.txt");
    EXPECT_EQ(RARReadHeader(h, nullptr), RAR_E_BAD_CALL);
    EXPECT_EQ(RARProcessFile(h, 7, nullptr, nullptr), RAR_E_BAD_CALL);
    EXPECT_EQ(RARProcessFile(h, RAR_TEST, nullptr, nullptr), RAR_OK);
    EXPECT_EQ(RARProcessFile(h, RAR_TEST, nullptr, nullptr), RAR_E_BAD_CALL) << "processed twice";
    EXPECT_EQ(RARReadHeader(h, &header), RAR_E_END_ARCHIVE);
    EXPECT_EQ(RARCloseArchive(h), RAR_OK);

    int not_a_handle = 0;
    for (RarHandle bad : {h, static_cast<RarHandle>(&not_a_handle), static_cast<RarHandle>(nullptr)}) {
        EXPECT_EQ(RARReadHeader(bad, &header), RAR_E_BAD_HANDLE);
        EXPECT_EQ(RARProcessFile(bad, RAR_SKIP, nullptr, nullptr), RAR_E_BAD_HANDLE);
        EXPECT_EQ(RARCloseArchive(bad), RAR_E_BAD_HANDLE);
        RARSetPassword(bad, "secret");
    }
    EXPECT_EQ(RAROpenArchive(nullptr), nullptr);
}

TEST(Handles, OpenFailuresSayWhy) {
    TempDir dir;
    WriteFile(dir.path() / "not.rar", "PK\x03\x04 this is no RAR archive");
    struct {
        std::string name;
        uint32_t mode, result;
    } cases[] = {
        {(dir.path() / "missing.rar").string(), 1, RAR_E_OPEN},
        {(dir.path() / "not.rar").string(), 1, RAR_E_BAD_ARCHIVE},
        {"", 1, RAR_E_BAD_CALL},
        {(dir.path() / "not.rar").string(), 9, RAR_E_BAD_CALL},
    };
    for (auto &c : cases) {
        RarOpenRecord open{};
        open.archive_name = c.name.c_str();
        open.open_mode = c.mode;
        EXPECT_EQ(RAROpenArchive(&open), nullptr) << c.name;
        EXPECT_EQ(open.open_result, c.result) << c.name;
    }
}

// A later volume opened on its own would start mid-entry; it is refused as such, and the
// first volume of the same set still opens. The last two copies have the new-numbering
// mark cleared, as archives of old versions have it: then only a first entry that goes on
// from before tells.
TEST(Handles, OnlyTheFirstVolumeOfASetOpens) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no shared fixtures at " << kFixtures;
    TempDir dir;
    auto without_new_numbering = [&](const char *volume, const char *copy) {
        std::string data = ReadFile(kFixtures / volume);
        data[7 + 3] = char(data[7 + 3] & ~0x10);  // the main header's flags, low byte
        // The main header's CRC16 again: the low half of the CRC-32 of its 11 bytes after it.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(data.data() + 9), 11);
        data[7] = char(crc & 0xff);
        data[8] = char((crc >> 8) & 0xff);
        WriteFile(dir.path() / copy, data);
        return dir.path() / copy;
    };
    struct {
        fs::path archive;
        uint32_t result;
    } cases[] = {
        {kFixtures / "test_read_format_rar_multivolume.part0001.rar", RAR_OK},
        {kFixtures / "test_read_format_rar_multivolume.part0002.rar", RAR_E_NOT_FIRST_VOLUME},
        {kFixtures / "test_read_format_rar_multivolume.part0004.rar", RAR_E_NOT_FIRST_VOLUME},
        {kFixtures / "test_rar_multivolume_multiple_files.part3.rar", RAR_E_NOT_FIRST_VOLUME},
        {kFixtures / "test_read_format_rar5_multiarchive.part01.rar", RAR_OK},
        {kFixtures / "test_read_format_rar5_multiarchive.part02.rar", RAR_E_NOT_FIRST_VOLUME},
        {kFixtures / "test_read_format_rar5_multiarchive.part08.rar", RAR_E_NOT_FIRST_VOLUME},
        {kFixtures / "test_read_format_rar.rar", RAR_OK},
        {without_new_numbering("test_rar_multivolume_single_file.part1.rar", "old.rar"), RAR_OK},
        {without_new_numbering("test_rar_multivolume_single_file.part2.rar", "old.r00"), RAR_E_NOT_FIRST_VOLUME},
    };
    for (auto &c : cases) {
        RarOpenRecord open{};
        std::string name = c.archive.string();
        open.archive_name = name.c_str();
        open.open_mode = RAR_OM_EXTRACT;
        RarHandle h = RAROpenArchive(&open);
        EXPECT_EQ(open.open_result, c.result) << name;
        EXPECT_EQ(h != nullptr, c.result == RAR_OK) << name;
        if (h) RARCloseArchive(h);
    }
}

// A set with a volume missing amid it: every entry gets its header, those whose data
// needs the missing volume fail as such (the ones after it included), nothing of them is
// left on disk, and what lies wholly in the volumes before the gap extracts.
struct GapCase {
    const char *what, *stem;
    int volumes, width, missing;
    std::vector<std::pair<std::string, int32_t>> outcomes;
};
class VolumeGap : public ::testing::TestWithParam<GapCase> {};
TEST_P(VolumeGap, EveryEntryGetsItsHeader) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no shared fixtures at " << kFixtures;
    const GapCase &c = GetParam();
    TempDir dir;
    auto volume = [&](int i) {
        std::string n = std::to_string(i);
        return std::string(c.stem) + ".part" + std::string(c.width - n.size(), '0') + n + ".rar";
    };
    for (int i = 1; i <= c.volumes; ++i)
        if (i != c.missing) fs::copy_file(kFixtures / volume(i), dir.path() / volume(i));
    fs::path out = dir.path() / "out";
    fs::create_directories(out);
    std::vector<std::pair<std::string, int32_t>> got;
    for (auto &o : ExtractAll(dir.path() / volume(1), out)) got.emplace_back(o.name, o.code);
    EXPECT_EQ(got, c.outcomes);
    for (auto &[name, code] : got)
        if (code != RAR_OK) {
            EXPECT_FALSE(fs::exists(out / name)) << name;
        }
    EXPECT_FALSE(HasLeftovers(out));
}
const std::string kBin = "home/antek/temp/build/unrar5/libarchive/bin/";
INSTANTIATE_TEST_SUITE_P(
    Fixtures, VolumeGap,
    ::testing::Values(
        GapCase{"rar4_third_of_six",
                "test_rar_multivolume_multiple_files",
                6,
                1,
                3,
                {{"LibarchiveAddingTest2.html", RAR_E_MISSING_VOLUME},
                 {"LibarchiveAddingTest.html", RAR_E_MISSING_VOLUME}}},
        GapCase{"rar4_fifth_of_six",
                "test_rar_multivolume_multiple_files",
                6,
                1,
                5,
                {{"LibarchiveAddingTest2.html", RAR_OK}, {"LibarchiveAddingTest.html", RAR_E_MISSING_VOLUME}}},
        GapCase{"rar4_second_of_four",
                "test_read_format_rar_multivolume",
                4,
                4,
                2,
                {{"ppmd_lzss_conversion_test.txt", RAR_E_MISSING_VOLUME},
                 {"LibarchiveAddingTest.html", RAR_E_MISSING_VOLUME},
                 {"testlink", RAR_E_MISSING_VOLUME},
                 {"testdir/test.txt", RAR_E_MISSING_VOLUME},
                 {"testdir/LibarchiveAddingTest.html", RAR_E_MISSING_VOLUME},
                 {"testdir", RAR_OK},
                 {"testemptydir", RAR_OK}}},
        GapCase{"rar5_second_of_eight",
                "test_read_format_rar5_multiarchive",
                8,
                2,
                2,
                {{kBin + "bsdcat_test", RAR_E_MISSING_VOLUME}, {kBin + "bsdtar_test", RAR_E_MISSING_VOLUME}}},
        GapCase{"rar5_fourth_of_eight",
                "test_read_format_rar5_multiarchive",
                8,
                2,
                4,
                {{kBin + "bsdcat_test", RAR_OK}, {kBin + "bsdtar_test", RAR_E_MISSING_VOLUME}}}),
    [](const auto &info) { return std::string(info.param.what); });

// Made here: the entry that runs into the missing second volume, its rest in the third,
// an entry wholly in the third whose name is not UTF-8 (read in the code page the names
// library picks, CP437 for this one name, as the header record must hold UTF-8), and a
// folder, which needs no data and is still created.
TEST(VolumeGapMadeHere, EntriesAfterTheGapKeepTheirOrderAndGetUtf8Names) {
    TempDir dir;
    auto part = [](const char *name, const char *data, uint16_t split) {
        StoredEntry e{name, data};
        e.split = split;
        return e;
    };
    WriteFile(dir.path() / "s.part1.rar",
              Rar4Archive({{"whole.txt", "in the first"}, part("cut.txt", "first half", 2)}, 0x0111, true));
    WriteFile(dir.path() / "s.part3.rar", Rar4Archive({part("cut.txt", "third part", 1),
                                                       {"caf\xe9.txt", "after the gap"},
                                                       {"dir", "", StoredEntry::kFolder}},
                                                      0x0011, false));
    fs::path out = dir.path() / "out";
    fs::create_directories(out);
    std::vector<std::pair<std::string, int32_t>> got;
    for (auto &o : ExtractAll(dir.path() / "s.part1.rar", out)) got.emplace_back(o.name, o.code);
    std::vector<std::pair<std::string, int32_t>> expected = {{"whole.txt", RAR_OK},
                                                             {"cut.txt", RAR_E_MISSING_VOLUME},
                                                             {"caf\u0398.txt", RAR_E_MISSING_VOLUME},
                                                             {"dir", RAR_OK}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ReadFile(out / "whole.txt"), "in the first");
    EXPECT_FALSE(fs::exists(out / "cut.txt"));
    EXPECT_TRUE(fs::is_directory(out / "dir"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

// ---- entries other readers get wrong (the library decoded them through libarchive and
// libunarr once; its own decoders must do as well)

// libarchive 3.6.2 reports a CRC error on this sound entry; the library decodes it, and the
// entry after it is read as usual.
TEST(DecoderChoice, AnEntryLibarchiveGetsWrongIsDecodedByLibunarr) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no shared fixtures at " << kFixtures;
    std::string archive = ReadFile(kFixtures / "test_read_format_rar_multi_lzss_blocks.rar");
    // The first file header follows the 7-byte marker and 13-byte main header; its FILE_CRC
    // sits 16 bytes in.
    uint32_t header_crc = 0;
    for (int i = 3; i >= 0; --i) header_crc = header_crc << 8 | static_cast<uint8_t>(archive[20 + 16 + i]);
    ASSERT_EQ(archive.substr(archive.size() - 5, 3), std::string("\x7b\x00\x40", 3)) << "ends with its end block";
    archive.resize(archive.size() - 7);
    archive += unrar_test::StoredBlock({"after.txt", "read after the bad one"}) + unrar_test::EndBlock();
    TempDir dir;
    WriteFile(dir.path() / "two.rar", archive);
    auto out = ExtractAll(dir.path() / "two.rar", dir.path());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].code, RAR_OK);
    EXPECT_EQ(out[1].code, RAR_OK);
    std::string text = ReadFile(dir.path() / "multi_lzss_blocks_test.txt");
    EXPECT_EQ(text.size(), 20131111u);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef *>(text.data()), uInt(text.size())), header_crc);
    EXPECT_EQ(ReadFile(dir.path() / "after.txt"), "read after the bad one");
}

// When such an entry's data is damaged, it fails as damaged with nothing left, testing or
// extracting.
TEST(DecoderChoice, DamageInAnEntryLibarchiveGetsWrongIsStillReported) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no shared fixtures at " << kFixtures;
    std::string archive = ReadFile(kFixtures / "test_read_format_rar_multi_lzss_blocks.rar");
    archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0x10);
    for (int32_t op : {RAR_TEST, RAR_EXTRACT}) {
        TempDir dir;
        WriteFile(dir.path() / "bad.rar", archive);
        ::testing::internal::CaptureStderr();  // libunarr's note of the failure
        auto out = ExtractAll(dir.path() / "bad.rar", dir.path(), op);
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].code, RAR_E_BAD_DATA);
        EXPECT_FALSE(fs::exists(dir.path() / "multi_lzss_blocks_test.txt"));
        EXPECT_FALSE(HasLeftovers(dir.path()));
    }
}

// In both fixtures a.txt and c.txt are stored in the clear (their data and header CRCs
// match the text below) and b.txt and d.txt are encrypted; without a password the two
// clear ones extract and the encrypted ones fail, testing or extracting, leaving nothing.
TEST(Encryption, OnlyTheEntriesInTheClearExtract) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no shared fixtures at " << kFixtures;
    for (const char *fixture : {"test_read_format_rar5_encrypted.rar", "test_read_format_rar4_encrypted.rar"}) {
        for (int32_t op : {RAR_TEST, RAR_EXTRACT}) {
            TempDir dir;
            auto out = ExtractAll(kFixtures / fixture, dir.path(), op);
            ASSERT_EQ(out.size(), 4u) << fixture;
            std::map<std::string, int32_t> codes;
            for (auto &o : out) codes[o.name] = o.code;
            EXPECT_EQ(codes["a.txt"], RAR_OK) << fixture;
            EXPECT_EQ(codes["b.txt"], RAR_E_ENCRYPTED) << fixture;
            EXPECT_EQ(codes["c.txt"], RAR_OK) << fixture;
            EXPECT_EQ(codes["d.txt"], RAR_E_ENCRYPTED) << fixture;
            EXPECT_FALSE(fs::exists(dir.path() / "b.txt")) << fixture;
            EXPECT_FALSE(fs::exists(dir.path() / "d.txt")) << fixture;
            EXPECT_FALSE(HasLeftovers(dir.path())) << fixture;
            if (op == RAR_EXTRACT) {
                EXPECT_EQ(ReadFile(dir.path() / "a.txt"), "This is from a.txt") << fixture;
                EXPECT_EQ(ReadFile(dir.path() / "c.txt"), "This is from c.txt") << fixture;
            }
        }
    }
}

// The library prints nothing: extracting archives with folders, encrypted entries or
// neither leaves standard error empty (libunarr, which it once used, could not be kept
// quiet).
TEST(DecoderChoice, SoundArchivesPrintNothingOnStandardError) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no shared fixtures at " << kFixtures;
    for (const char *fixture : {"test_read_format_rar.rar", "test_read_format_rar_compress_normal.rar",
                                "test_read_format_rar_unicode.rar", "test_read_format_rar4_encrypted.rar",
                                "test_read_format_rar_encryption_data.rar", "test_read_format_rar5_encrypted.rar"}) {
        TempDir dir;
        ::testing::internal::CaptureStderr();
        auto out = ExtractAll(kFixtures / fixture, dir.path());
        std::fflush(stderr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << fixture;
        EXPECT_FALSE(out.empty()) << fixture;
    }
}

// ---- damaged copies of real archives

std::map<std::string, std::string> Contents(const fs::path &root) {
    std::map<std::string, std::string> files;
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
    return files;
}

class Damaged : public ::testing::TestWithParam<const char *> {};
TEST_P(Damaged, TruncatedCopiesFailCleanlyAndKeepWhatVerified) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no shared fixtures at " << kFixtures;
    TempDir dir;
    std::string whole = ReadFile(kFixtures / GetParam());
    fs::path good = dir.path() / "good";
    fs::create_directories(good);
    ExtractAll(kFixtures / GetParam(), good);
    auto expected = Contents(good);
    // Cut points every few dozen bytes, and a flipped byte in the data at each of them.
    size_t step = std::max<size_t>(whole.size() / 40, 1);
    for (size_t cut = 1; cut < whole.size(); cut += step) {
        for (bool flip : {false, true}) {
            std::string copy = flip ? whole : whole.substr(0, cut);
            if (flip) copy[cut] = char(copy[cut] ^ 0x55);
            WriteFile(dir.path() / "d.rar", copy);
            fs::path out = dir.path() / "out";
            fs::remove_all(out);
            fs::create_directories(out);
            for (auto &o : ExtractAll(dir.path() / "d.rar", out)) (void)o;
            for (auto &[name, data] : Contents(out)) {
                ASSERT_TRUE(expected.count(name)) << "cut " << cut << ": unexpected " << name;
                EXPECT_EQ(data, expected[name]) << "cut " << cut << " flip " << flip << ": " << name;
            }
            EXPECT_FALSE(HasLeftovers(out)) << "cut " << cut;
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Fixtures, Damaged,
                         ::testing::Values("test_read_format_rar_compress_normal.rar",
                                           "test_read_format_rar5_win32.rar",
                                           "test_read_format_rar5_multiple_files_solid.rar",
                                           "test_read_format_rar.rar"),
                         [](const auto &info) {
                             std::string n = info.param;
                             n = n.substr(0, n.find('.'));
                             for (auto &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
