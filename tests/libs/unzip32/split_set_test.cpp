// split_set_test.cpp: an archive split into name.z01, name.z02, ..., name.zip is read as one
// when its .zip is processed; a missing part is named.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// Parts whose sizes are not multiples of a page (65 KiB each): members run from one part
// into the next, plain and encrypted, and are read part by part; the directory of many
// members runs over several parts too.
TEST(SplitSet, PartsOfAnySizeAreReadInPlace) {
    if (!have_tool("zip")) GTEST_SKIP() << "zip is not installed";
    TempDir tmp;
    std::string noise;
    uint32_t v = 11;
    for (int i = 0; i < 400000; ++i) noise.push_back(char((v = v * 1103515245u + 12345u) >> 24));
    write_file(tmp / "src/noise.bin", noise);
    write_file(tmp / "src/text.txt", std::string(50000, 't') + "\n");
    for (int i = 0; i < 1500; ++i) write_file(tmp / ("src/many/a_member_with_a_long_name_" + std::to_string(i)), "m");
    for (const bool encrypted : {false, true}) {
        const std::string set = encrypted ? "locked" : "open";
        std::vector<std::string> argv = {"zip", "-q", "-s", "65k", "-r", "../" + set + ".zip", "."};
        if (encrypted) argv.insert(argv.begin() + 1, {"-P", "secret"});
        ASSERT_EQ(run_tool(argv, tmp / "src"), 0);
        ASSERT_NE(fs::file_size(tmp / (set + ".z01")) % 4096, 0u) << "the parts must not end at page boundaries";
        Call x{.mode = Call::extract, .archive = tmp / (set + ".zip"), .dir = tmp / ("out-" + set)};
        x.passwords = {std::string("secret")};
        x.run();
        EXPECT_EQ(x.result, 0) << x.raw_messages;
        EXPECT_EQ(read_file(tmp / ("out-" + set + "/noise.bin")), noise) << set;
        EXPECT_EQ(read_file(tmp / ("out-" + set + "/text.txt")), std::string(50000, 't') + "\n") << set;
        EXPECT_EQ(read_file(tmp / ("out-" + set + "/many/a_member_with_a_long_name_1499")), "m") << set;
        EXPECT_TRUE(x.has_line(": 1503 members extracted, no errors")) << x.raw_messages;
    }
}

// A set of two parts: `first` holds the member, the last part the directory.
void write_two_part_set(const std::string &folder, uint64_t first_size) {
    const std::string zip = make_zip({{.name = "a.txt", .data = "in the first part\n", .method = 8}});
    const size_t central = zip.find("PK\x01\x02"), end = zip.rfind("PK\x05\x06");
    write_file(folder + "/two.z01", zip.substr(0, central));
    if (first_size) {
        ASSERT_EQ(truncate((folder + "/two.z01").c_str(), off_t(first_size)), 0);
    }
    std::string last = zip.substr(central, end - central);
    const uint32_t directory = uint32_t(last.size());
    // End record: this part is number 1, and so is the directory's; one member, at offset 0.
    last += std::string("PK\x05\x06\x01\x00\x01\x00\x01\x00\x01\x00", 12);
    for (uint32_t field : {directory, 0u})
        for (int k = 0; k < 4; ++k) last.push_back(char(field >> (8 * k)));
    last += std::string(2, '\0');
    write_file(folder + "/two.zip", last);
}

TEST(SplitSet, AFourGigabytePartIsReadWithoutACopy) {
    TempDir tmp;
    write_two_part_set(tmp.Path(), (uint64_t(4) << 30) + 100);  // sparse: nothing but the member is written
    Call test{.mode = Call::test, .archive = tmp / "two.zip"};
    Call x{.mode = Call::extract, .archive = tmp / "two.zip", .dir = tmp / "out"};
    {
        // A copy of the parts would have to write 4 GiB somewhere: no file may grow past 1 MiB.
        const FileSizeLimit limit(1 << 20);
        test.run();
        x.run();
    }
    EXPECT_EQ(test.result, 0) << test.raw_messages;
    EXPECT_TRUE(test.has_line("a.txt: OK")) << test.raw_messages;
    EXPECT_EQ(x.result, 0) << x.raw_messages;
    EXPECT_EQ(read_file(tmp / "out/a.txt"), "in the first part\n");
}

TEST(SplitSet, APartThatIsNotARegularFileIsRefusedBeforeItIsRead) {
    struct Case {
        const char *what;
        std::function<void(const std::string &part)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string &part) { ASSERT_EQ(mkfifo(part.c_str(), 0600), 0); }},
        {"a device", [](const std::string &part) { ASSERT_EQ(symlink("/dev/zero", part.c_str()), 0); }},
        {"a folder", [](const std::string &part) { ASSERT_EQ(mkdir(part.c_str(), 0700), 0); }},
    };
    for (const Case &c : cases) {
        TempDir tmp;
        write_two_part_set(tmp.Path(), 0);
        fs::remove(tmp / "two.z01");
        c.make(tmp / "two.z01");
        Call test{.mode = Call::test, .archive = tmp / "two.zip"};
        test.run();  // a FIFO opened for reading would wait here for a writer
        EXPECT_EQ(test.result, UZ_NOT_FOUND) << c.what;
        EXPECT_TRUE(test.has_line("two.zip: part two.z01 of this split archive is not a regular file: it is " +
                                  std::string(c.what)))
            << test.raw_messages;
    }
}

}  // namespace
