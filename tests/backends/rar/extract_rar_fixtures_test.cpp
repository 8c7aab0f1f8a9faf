// extract_rar_fixtures_test.cpp: ExtractRar with the real libunrar.so over the shared RAR
// fixtures, checked against the manifest that an independent extractor wrote.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "backends/rar/mod_unrar.h"
#include "backends/rar/rar_library.h"
#include "toolkit/headless_ui.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace zelk {
namespace {

// ZELK_SHARED_FIXTURES in the environment overrides the build's folder (a worktree
// beside the main checkout, say).
fs::path FixtureFolder() {
    const char *env = getenv("ZELK_SHARED_FIXTURES");
    return fs::path(env ? env : ZELK_SHARED_FIXTURES) / "rar";
}

#define REQUIRE_FIXTURES() \
    if (!fs::exists(FixtureFolder() / "MANIFEST.txt")) GTEST_SKIP() << "no shared RAR fixtures at " << FixtureFolder()

std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Sha256(const std::string &data) { return zelk::testing::Sha256Hex(data); }

struct ManifestEntry {
    std::string name, size, sha256;
};
struct ManifestArchive {
    bool ok = false;
    std::vector<ManifestEntry> entries;
};

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::map<std::string, ManifestArchive> ReadManifest() {
    std::map<std::string, ManifestArchive> archives;
    std::ifstream in(FixtureFolder() / "MANIFEST.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        std::stringstream s(line);
        for (std::string col; std::getline(s, col, '|');) cols.push_back(Trim(col));
        if (cols.size() != 5) continue;
        auto &a = archives[cols[0]];
        a.ok = cols[1] == "ok";
        a.entries.push_back({cols[2], cols[3], cols[4]});
    }
    return archives;
}

class RealLibrary : public ::testing::Test {
protected:
    int16_t Extract(const fs::path &archive, const std::string &dest) {
        fs::create_directories(dest);
        return ExtractRar(archive.string(), dest, "", info, ui);
    }
    ListBox info{"IhM_info", nullptr, {}};
    HeadlessUi ui{ZELK_PROGRAM_DIR};
};

// Every archive that the independent extractor read without fault.
class GoodFixture : public RealLibrary, public ::testing::WithParamInterface<std::string> {};

TEST_P(GoodFixture, ExtractsByteIdentical) {
    REQUIRE_FIXTURES();
    auto manifest = ReadManifest();
    ASSERT_TRUE(manifest.count(GetParam())) << GetParam() << " is not in the manifest";
    const auto &expected = manifest[GetParam()];
    ASSERT_TRUE(expected.ok);
    testing::TempDir dir;
    int16_t n = Extract(FixtureFolder() / GetParam(), dir.Folder().string() + "/out/");
    EXPECT_EQ(n, info.ListCount()) << "every entry extracted";
    EXPECT_GE(n, static_cast<int>(expected.entries.size()));
    EXPECT_TRUE(ui.messages.empty());
    for (const auto &e : expected.entries) {
        fs::path p = fs::path(dir.Folder().string() + "/out/") / e.name;
        if (e.size.rfind("symlink -> ", 0) == 0) {
            std::string target = e.size.substr(11);
            // A hard link of a RAR 5 archive is listed as a link too; it must be the same file.
            if (fs::is_symlink(p)) {
                EXPECT_EQ(fs::read_symlink(p).string(), target) << e.name;
            } else {
                EXPECT_TRUE(fs::equivalent(p, p.parent_path() / target)) << e.name;
            }
            continue;
        }
        ASSERT_TRUE(fs::is_regular_file(p)) << e.name;
        EXPECT_EQ(std::to_string(fs::file_size(p)), e.size) << e.name;
        EXPECT_EQ(Sha256(ReadFile(p)), e.sha256) << e.name;
    }
    for (auto &f : fs::recursive_directory_iterator(dir.Folder()))
        EXPECT_EQ(f.path().filename().string().find(".unrar-"), std::string::npos) << f.path();
}

std::vector<std::string> GoodArchives() {
    // Listed here rather than read from the manifest, so that a missing fixtures folder
    // still gives named cases that skip.
    return {"test_rar_multivolume_multiple_files.part1.rar",
            "test_rar_multivolume_single_file.part1.rar",
            "test_read_format_rar.rar",
            "test_read_format_rar5_blake2.rar",
            "test_read_format_rar5_compressed.rar",
            "test_read_format_rar5_multiarchive.part01.rar",
            "test_read_format_rar5_multiple_files.rar",
            "test_read_format_rar5_multiple_files_solid.rar",
            "test_read_format_rar5_stored.rar",
            "test_read_format_rar5_symlink.rar",
            "test_read_format_rar5_unicode.rar",
            "test_read_format_rar5_win32.rar",
            "test_read_format_rar_binary_data.rar",
            "test_read_format_rar_compress_normal.rar",
            "test_read_format_rar_multi_lzss_blocks.rar",
            "test_read_format_rar_multivolume.part0001.rar",
            "test_read_format_rar_noeof.rar",
            "test_read_format_rar_unicode.rar",
            "test_read_format_rar_windows.rar"};
}

INSTANTIATE_TEST_SUITE_P(Manifest, GoodFixture, ::testing::ValuesIn(GoodArchives()), [](const auto &info) {
    std::string n = info.param.substr(0, info.param.size() - 4);
    for (auto &c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST_F(RealLibrary, TheManifestMarksNoOtherArchiveOk) {
    REQUIRE_FIXTURES();
    auto good = GoodArchives();
    for (auto &[name, archive] : ReadManifest())
        if (archive.ok) {
            EXPECT_NE(std::find(good.begin(), good.end(), name), good.end()) << name;
        }
}

// Archives whose entries fail one by one, with the count and the lines that follow.
struct FailingCase {
    const char *what, *archive;
    int16_t extracted;
    std::vector<std::string> lines;
};
class FailingFixture : public RealLibrary, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FailingFixture, FailsEntryByEntry) {
    REQUIRE_FIXTURES();
    testing::TempDir dir;
    EXPECT_EQ(Extract(FixtureFolder() / GetParam().archive, dir.Folder().string() + "/out/"), GetParam().extracted);
    EXPECT_EQ(info.Lines(), GetParam().lines);
}

const char kEncrypted[] = "  (password needed)";
INSTANTIATE_TEST_SUITE_P(
    Manifest, FailingFixture,
    ::testing::Values(FailingCase{"rar4_some_entries_encrypted",
                                  "test_read_format_rar4_encrypted.rar",
                                  2,
                                  {"processing a.txt", std::string("processing b.txt") + kEncrypted, "processing c.txt",
                                   std::string("processing d.txt") + kEncrypted}},
                      FailingCase{"rar5_some_entries_encrypted",
                                  "test_read_format_rar5_encrypted.rar",
                                  2,
                                  {"processing a.txt", std::string("processing b.txt") + kEncrypted, "processing c.txt",
                                   std::string("processing d.txt") + kEncrypted}},
                      FailingCase{"rar4_all_encrypted",
                                  "test_read_format_rar_encryption_data.rar",
                                  0,
                                  {std::string("processing foo.txt") + kEncrypted,
                                   std::string("processing bar.txt") + kEncrypted}},
                      // The first header cannot be read: nothing is extracted, and the list says why.
                      FailingCase{"rar5_damaged_tables",
                                  "test_read_format_rar5_truncated_huff.rar",
                                  0,
                                  {"cannot read the next entry  (damaged archive)"}},
                      FailingCase{"not_an_archive", "MANIFEST.txt", -1, {}},
                      FailingCase{"no_such_file", "no-such-archive.rar", -1, {}}),
    [](const auto &info) { return std::string(info.param.what); });

// A set with its last volumes gone, and a set named in the older style, made by copying.
struct VolumeCase {
    const char *what, *first;
    int volumes, copied;
    const char *style;  // "part": name.partN.rar; "old": set.rar, set.r00, ...
    int16_t extracted;
    std::vector<std::string> lines;
};
class VolumeSet : public RealLibrary, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeSet, IsFoundBesideTheFirstVolume) {
    REQUIRE_FIXTURES();
    const auto &c = GetParam();
    testing::TempDir dir;
    std::string stem = std::string(c.first).substr(0, std::string(c.first).find(".part"));
    int width = std::string(c.first).find(".part01") != std::string::npos ? 2 : 1;
    fs::path first;
    for (int i = 1; i <= c.copied; ++i) {
        std::string number = std::to_string(i);
        if (static_cast<int>(number.size()) < width) number.insert(0, width - number.size(), '0');
        fs::path from = FixtureFolder() / (stem + ".part" + number + ".rar");
        std::string to_name =
            std::string(c.style) == "old"
                ? (i == 1 ? "set.rar" : "set.r" + std::string(i - 2 < 10 ? "0" : "") + std::to_string(i - 2))
                : from.filename().string();
        fs::copy_file(from, dir.Folder() / to_name);
        if (i == 1) first = dir.Folder() / to_name;
    }
    EXPECT_EQ(Extract(first, dir.Folder().string() + "/out/"), c.extracted);
    EXPECT_EQ(info.Lines(), c.lines);
    for (auto &f : fs::recursive_directory_iterator(dir.Folder()))
        EXPECT_EQ(f.path().filename().string().find(".unrar-"), std::string::npos) << f.path();
}

const char kMissing[] = "  (goes on in a missing volume)";
const std::string kBin = "home/antek/temp/build/unrar5/libarchive/bin/";
INSTANTIATE_TEST_SUITE_P(Copies, VolumeSet,
                         ::testing::Values(VolumeCase{"rar4_old_naming",
                                                      "test_rar_multivolume_multiple_files.part1.rar",
                                                      6,
                                                      6,
                                                      "old",
                                                      2,
                                                      {"processing LibarchiveAddingTest2.html",
                                                       "processing LibarchiveAddingTest.html"}},
                                           VolumeCase{"rar4_last_volumes_missing",
                                                      "test_rar_multivolume_multiple_files.part1.rar",
                                                      6,
                                                      3,
                                                      "part",
                                                      1,
                                                      {"processing LibarchiveAddingTest2.html",
                                                       std::string("processing LibarchiveAddingTest.html") + kMissing}},
                                           VolumeCase{"rar4_single_file_second_volume_missing",
                                                      "test_rar_multivolume_single_file.part1.rar",
                                                      3,
                                                      1,
                                                      "part",
                                                      0,
                                                      {std::string("processing LibarchiveAddingTest.html") + kMissing}},
                                           VolumeCase{"rar5_last_volumes_missing",
                                                      "test_read_format_rar5_multiarchive.part01.rar",
                                                      8,
                                                      3,
                                                      "part",
                                                      1,
                                                      {"processing " + kBin + "bsdcat_test",
                                                       "processing " + kBin + "bsdtar_test" + kMissing}}),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
}  // namespace zelk
