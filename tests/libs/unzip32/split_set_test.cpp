// split_set_test.cpp: an archive split into name.z01, name.z02, ..., name.zip is read as one
// when its .zip is processed; a missing part is named.
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

using namespace unzip32_test;
namespace fs = std::filesystem;

namespace {

const char *kSet = "split_zip_created_by_zip";

// The fixture's parts copied to `to`, under names changed by `rename` ("" leaves a part out).
void copy_parts(const std::string &from, const std::string &to, const std::function<std::string(std::string)> &rename) {
    fs::create_directories(to);
    for (const char *ext : {".z01", ".z02", ".zip"}) {
        std::string name = rename(std::string(kSet) + ext);
        if (!name.empty()) fs::copy_file(from + "/" + kSet + ext, to + "/" + name);
    }
}

std::string upper(std::string s) {
    for (char &c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(SplitSet, ExtractsByteIdenticalToItsManifestWhateverTheCaseOfItsParts) {
    const std::string folder = zip_fixtures_folder();
    if (!exists(folder + "/MANIFEST.txt")) GTEST_SKIP() << "the shared zip fixtures (" << folder << ") are absent";
    const auto members = read_manifest(folder).at(std::string(kSet) + ".zip");
    TempDir tmp;
    // The earlier parts in upper case beside a lower-case last part, as copies from DOS media are.
    copy_parts(folder, tmp / "in", [](std::string n) { return n.ends_with(".zip") ? n : upper(n); });

    Call test{.mode = Call::test, .archive = tmp / ("in/" + std::string(kSet) + ".zip")};
    test.run();
    EXPECT_EQ(test.result, 0) << test.raw_messages;

    Call x{.mode = Call::extract, .archive = tmp / ("in/" + std::string(kSet) + ".zip"), .dir = tmp / "out"};
    x.run();
    ASSERT_EQ(x.result, 0) << x.raw_messages;
    size_t files = 0;
    for (const auto &f : tree(tmp / "out")) {
        if (f.back() == '/') continue;
        ++files;
        ASSERT_TRUE(members.count(f)) << "not in the manifest: " << f;
        EXPECT_EQ(sha256_hex(read_file(tmp / ("out/" + f))), members.at(f)) << f;
    }
    EXPECT_EQ(files, members.size());
}

TEST(SplitSet, MissingPartIsNamedAndNothingIsWritten) {
    const std::string folder = zip_fixtures_folder();
    if (!exists(folder + "/MANIFEST.txt")) GTEST_SKIP() << "the shared zip fixtures (" << folder << ") are absent";
    TempDir tmp;
    copy_parts(folder, tmp / "in", [](std::string n) { return n.ends_with(".z02") ? std::string() : n; });
    Call x{.mode = Call::extract, .archive = tmp / ("in/" + std::string(kSet) + ".zip"), .dir = tmp / "out"};
    x.run();
    EXPECT_NE(x.result, 0);
    EXPECT_NE(x.result, UZ_UNSUPPORTED);
    EXPECT_TRUE(x.has_line(std::string(kSet) + ".z02")) << x.raw_messages;
    EXPECT_TRUE(tree(tmp / "out").empty());
}

TEST(SplitSet, SetMadeByZipIsReadAsOne) {
    if (!have_tool("zip")) GTEST_SKIP() << "zip is not installed";
    TempDir tmp;
    std::string noise;
    uint32_t v = 7;
    for (int i = 0; i < 300000; ++i) noise.push_back(char((v = v * 1103515245u + 12345u) >> 24));
    write_file(tmp / "src/noise.bin", noise);
    write_file(tmp / "src/small.txt", "small\n");
    ASSERT_EQ(run_tool({"zip", "-q", "-s", "64k", "-r", "../set.zip", "."}, tmp / "src"), 0);
    ASSERT_TRUE(exists(tmp / "set.z04"));
    Call x{.mode = Call::extract, .archive = tmp / "set.zip", .dir = tmp / "out"};
    x.run();
    EXPECT_EQ(x.result, 0) << x.raw_messages;
    EXPECT_EQ(read_file(tmp / "out/noise.bin"), noise);
    EXPECT_EQ(read_file(tmp / "out/small.txt"), "small\n");
}

}  // namespace
