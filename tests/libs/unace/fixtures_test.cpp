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
