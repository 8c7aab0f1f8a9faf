// fixtures_test.cpp: the shared ACE fixtures, each tested and extracted through the C interface
// and compared with its manifest.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_archive.h"
#include "test_support.h"

namespace {

using namespace acetest;

class AceFixture : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        folder_ = AceFixtures();
        if (folder_.empty()) GTEST_SKIP() << "the shared ACE fixtures (" ZELK_SHARED_FIXTURES "/ace) are absent";
        manifest_ = ReadManifest(folder_);
        ASSERT_TRUE(manifest_.count(GetParam())) << GetParam() << " not in the manifest";
    }
    std::string folder_;
    std::map<std::string, ManifestArchive> manifest_;
};

// Entries that the manifest expects to fail, with the result the library must give.
int32_t ExpectedResult(const std::string &archive, const std::string &entry) {
    if (archive == "crc_error.ace" && entry == "bad.txt") return ACE_ERROR_CRC;
    return ACE_OK;
}

TEST_P(AceFixture, TestsAndExtractsAsTheManifestSays) {
    const ManifestArchive &expected = manifest_[GetParam()];
    const std::string archive = folder_ + "/" + GetParam();

    const ArchiveRun tested = RunArchive(archive, ACE_TEST);
    ASSERT_EQ(tested.open_result, 0u);
    EXPECT_EQ(tested.end, ACE_END_OF_ARCHIVE);
    ASSERT_EQ(tested.entries.size(), expected.entries.size());

    TempDir out;
    const ArchiveRun extracted = RunArchive(archive, ACE_EXTRACT, out.Path());
    ASSERT_EQ(extracted.entries.size(), expected.entries.size());
    std::vector<std::string> want_files;
    for (size_t i = 0; i < expected.entries.size(); ++i) {
        const ManifestEntry &entry = expected.entries[i];
        const int32_t want = ExpectedResult(GetParam(), entry.name);
        EXPECT_EQ(extracted.entries[i].name, entry.name);
        EXPECT_EQ(tested.entries[i].result, want) << entry.name;
        EXPECT_EQ(extracted.entries[i].result, want) << entry.name;
        const std::string path = out / entry.name;
        if (entry.folder) {
            EXPECT_TRUE(std::filesystem::is_directory(path)) << entry.name;
        } else if (want == ACE_OK) {
            EXPECT_EQ(Sha256(ReadFile(path)), entry.sha256) << entry.name;
            want_files.push_back(entry.name);
        }
    }
    // Nothing else: no failed entry under its name, no temporary file left.
    std::sort(want_files.begin(), want_files.end());
    EXPECT_EQ(FilesBelow(out.Path()), want_files);
}

INSTANTIATE_TEST_SUITE_P(Manifest, AceFixture,
                         testing::Values("tiny.ace", "stored.ace", "lz77_text.ace", "folders.ace", "crc_error.ace",
                                         "multivol.ace", "exact_headers.ace", "v20_blocked.ace"),
                         [](const auto &info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             return name;
                         });

TEST(AceVolumes, ALaterVolumeAloneIsRefused) {
    const std::string folder = AceFixtures();
    if (folder.empty()) GTEST_SKIP() << "the shared ACE fixtures are absent";
    EXPECT_EQ(RunArchive(folder + "/multivol.c00", ACE_TEST).open_result,
              static_cast<uint32_t>(ACE_ERROR_FIRST_VOLUME_REQUIRED));
}

TEST(AceVolumes, AMissingVolumeFailsTheSplitEntryOnly) {
    const std::string folder = AceFixtures();
    if (folder.empty()) GTEST_SKIP() << "the shared ACE fixtures are absent";
    TempDir dir, out;
    std::filesystem::copy_file(folder + "/multivol.ace", dir / "multivol.ace");
    std::filesystem::copy_file(folder + "/multivol.c00", dir / "multivol.c00");
    const ArchiveRun run = RunArchive(dir / "multivol.ace", ACE_EXTRACT, out.Path());
    EXPECT_EQ(run.Result("first.txt"), ACE_OK);
    EXPECT_EQ(run.Result("spanned.dat"), ACE_ERROR_VOLUME_MISSING);
    EXPECT_NE(run.end, ACE_OK);
    EXPECT_EQ(FilesBelow(out.Path()), std::vector<std::string>{"first.txt"});
}

// Changes byte `at` of the header that starts at `header` and mends its CRC-16.
void PatchHeader(Bytes &volume, size_t header, size_t at, uint8_t value) {
    volume[at] = value;
    const size_t size = volume[header + 2] | volume[header + 3] << 8;
    const uint32_t crc = AceCrc32(volume.data() + header + 4, size) & 0xFFFF;
    volume[header] = static_cast<uint8_t>(crc);
    volume[header + 1] = static_cast<uint8_t>(crc >> 8);
}

struct VolumeDamage {
    const char *label;
    size_t offset;  // from the start of multivol.c00 (its main header is 31 bytes)
    uint8_t value;
};
class AceVolumeDamage : public testing::TestWithParam<VolumeDamage> {};

// A next volume that does not go on with the split entry fails that entry and ends the
// archive; what came before is extracted.
TEST_P(AceVolumeDamage, FailsTheSplitEntryOnly) {
    const std::string folder = AceFixtures();
    if (folder.empty()) GTEST_SKIP() << "the shared ACE fixtures are absent";
    TempDir dir, out;
    std::filesystem::copy_file(folder + "/multivol.ace", dir / "multivol.ace");
    std::filesystem::copy_file(folder + "/multivol.c01", dir / "multivol.c01");
    Bytes second = ReadFile(folder + "/multivol.c00");
    const VolumeDamage &d = GetParam();
    PatchHeader(second, d.offset < 31 ? 0 : 31, d.offset, d.value);
    WriteFile(dir / "multivol.c00", second);
    const ArchiveRun run = RunArchive(dir / "multivol.ace", ACE_EXTRACT, out.Path());
    EXPECT_EQ(run.Result("first.txt"), ACE_OK);
    EXPECT_EQ(run.Result("spanned.dat"), ACE_ERROR_BROKEN_HEADER);
    EXPECT_EQ(FilesBelow(out.Path()), std::vector<std::string>{"first.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, AceVolumeDamage,
                         testing::Values(VolumeDamage{"wrong_volume_number", 17, 2},
                                         VolumeDamage{"continuation_of_another_entry", 31 + 35, 'X'},
                                         VolumeDamage{"continuation_without_its_flag", 31 + 6, 0x00}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(AceVolumes, UpperCaseVolumeNamesAreFound) {
    const std::string folder = AceFixtures();
    if (folder.empty()) GTEST_SKIP() << "the shared ACE fixtures are absent";
    TempDir dir;
    std::filesystem::copy_file(folder + "/multivol.ace", dir / "multivol.ace");
    std::filesystem::copy_file(folder + "/multivol.c00", dir / "multivol.C00");
    std::filesystem::copy_file(folder + "/multivol.c01", dir / "multivol.C01");
    const ArchiveRun run = RunArchive(dir / "multivol.ace", ACE_TEST);
    ASSERT_EQ(run.entries.size(), 3u);
    for (const auto &e : run.entries) EXPECT_EQ(e.result, ACE_OK) << e.name;
}

}  // namespace
