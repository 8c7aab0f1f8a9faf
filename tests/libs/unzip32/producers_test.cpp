// producers_test.cpp: archives written by independent tools test, list and extract faithfully.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "support.h"

using namespace unzip32_test;

namespace {

// A small source tree: text that compresses, bytes that do not, a nested and an empty folder.
void make_sources(const std::string &root) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of some text\n";
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 70000; ++i) noise.push_back(char((x = x * 1103515245u + 12345u) >> 24));
    write_file(root + "/text.txt", text);
    write_file(root + "/sub/deeper/noise.bin", noise);
    write_file(root + "/sub/small.txt", "small\n");
    write_file(root + "/file_id.diz", "");
    mkdir((root + "/empty").c_str(), 0755);
}

struct Producer {
    const char *label;
    const char *tool;
    std::vector<std::string> argv;  // run in the source folder; writes ../a.zip
    const char *password;           // answered to the password callback
};

const Producer kProducers[] = {
    {"zip_deflate", "zip", {"zip", "-qr", "../a.zip", "."}, nullptr},
    {"zip_stored", "zip", {"zip", "-qr0", "../a.zip", "."}, nullptr},
    {"zip_zipcrypto", "zip", {"zip", "-qr", "-P", "s3cret", "../a.zip", "."}, "s3cret"},
    {"zip_streamed_descriptors", "sh", {"sh", "-c", "zip -qr - . > ../a.zip"}, nullptr},
    // Streamed and encrypted: the password check byte comes from the time, not the CRC.
    {"zip_streamed_zipcrypto", "sh", {"sh", "-c", "zip -qr -P s3cret - . > ../a.zip"}, "s3cret"},
    {"7zz_bzip2", "7zz", {"7zz", "a", "-tzip", "-mm=BZip2", "../a.zip", "."}, nullptr},
    {"7zz_lzma", "7zz", {"7zz", "a", "-tzip", "-mm=LZMA", "../a.zip", "."}, nullptr},
    {"7zz_xz", "7zz", {"7zz", "a", "-tzip", "-mm=XZ", "../a.zip", "."}, nullptr},
    {"7zz_aes256", "7zz", {"7zz", "a", "-tzip", "-mem=AES256", "-ps3cret", "../a.zip", "."}, "s3cret"},
    {"7zz_aes192_bzip2",
     "7zz",
     {"7zz", "a", "-tzip", "-mem=AES192", "-mm=BZip2", "-ps3cret", "../a.zip", "."},
     "s3cret"},
    {"7zz_aes128_deflate", "7zz", {"7zz", "a", "-tzip", "-mem=AES128", "-ps3cret", "../a.zip", "."}, "s3cret"},
    // Tar-style archivers start from "." and store the root as "./" and members as "./name".
    {"bsdtar_deflate", "bsdtar", {"bsdtar", "-c", "--format", "zip", "-f", "../a.zip", "."}, nullptr},
    {"bsdtar_stored",
     "bsdtar",
     {"bsdtar", "-c", "--format", "zip", "--options", "zip:compression=store", "-f", "../a.zip", "."},
     nullptr},
    {"python_zip64",
     "python3",
     {"python3", "-c",
      "import zipfile,os\n"
      "with zipfile.ZipFile('../a.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
      " for d,ds,fs in os.walk('.'):\n"
      "  for f in fs:\n"
      "   p=os.path.join(d,f)[2:]\n"
      "   with open(p,'rb') as i, z.open(p,'w',force_zip64=True) as o: o.write(i.read())\n"
      "  for s in ds: z.mkdir(os.path.join(d,s)[2:]) if not os.listdir(os.path.join(d,s)) else None\n"},
     nullptr},
    {"python_lzma",
     "python3",
     {"python3", "-c",
      "import zipfile,os\n"
      "with zipfile.ZipFile('../a.zip','w',zipfile.ZIP_LZMA) as z:\n"
      " for d,ds,fs in os.walk('.'):\n"
      "  for f in fs: z.write(os.path.join(d,f))\n"
      "  for s in ds: z.write(os.path.join(d,s))\n"},
     nullptr},
};

void PrintTo(const Producer &p, std::ostream *os) { *os << p.label; }

class Producers : public ::testing::TestWithParam<Producer> {};

TEST_P(Producers, TestsListsAndExtractsEveryFileUnchanged) {
    const Producer &p = GetParam();
    if (!have_tool(p.tool)) GTEST_SKIP() << p.tool << " is not installed";
    TempDir tmp;
    make_sources(tmp / "src");
    ASSERT_EQ(run_tool(p.argv, tmp / "src"), 0);

    Call list;
    list.mode = Call::list;
    list.archive = tmp / "a.zip";
    list.run();
    EXPECT_EQ(list.result, 0) << list.raw_messages;
    bool found_text = false;
    for (const Listed &l : list.listed) {
        if (l.name != "text.txt") continue;
        found_text = true;
        EXPECT_EQ(l.usize, int64_t(read_file(tmp / "src/text.txt").size()));
        EXPECT_EQ(l.flag, '-');
        EXPECT_EQ(l.encrypted, p.password != nullptr);
        EXPECT_GE(l.year, 1980);
    }
    EXPECT_TRUE(found_text);

    Call test;
    test.archive = tmp / "a.zip";
    if (p.password) test.passwords = {p.password};
    test.run();
    EXPECT_EQ(test.result, 0) << test.raw_messages;
    EXPECT_TRUE(test.has_line("text.txt: OK")) << test.raw_messages;
    EXPECT_TRUE(test.has_line("sub/deeper/noise.bin: OK"));
    EXPECT_EQ(test.password_prompts.size(), p.password ? 1u : 0u);  // one good answer serves them all

    Call ex;
    ex.mode = Call::extract;
    ex.archive = tmp / "a.zip";
    ex.dir = tmp / "out/";
    if (p.password) ex.passwords = {p.password};
    ex.run();
    EXPECT_EQ(ex.result, 0) << ex.raw_messages;
    for (const char *f : {"text.txt", "sub/deeper/noise.bin", "sub/small.txt", "file_id.diz"})
        EXPECT_EQ(read_file(tmp / ("out/" + std::string(f))), read_file(tmp / ("src/" + std::string(f)))) << f;
    std::vector<std::string> files = tree(tmp / "out");
    for (const auto &f : files) EXPECT_EQ(f.find(".unzip32-"), std::string::npos) << "temporary file left: " << f;

    // The same files as an independent extractor gives.
    if (have_tool("7zz")) {
        std::vector<std::string> argv = {"7zz", "x", "-y", "-bd", "-o" + (tmp / "oracle"), tmp / "a.zip"};
        if (p.password) argv.insert(argv.begin() + 2, std::string("-p") + p.password);
        ASSERT_EQ(run_tool(argv, tmp.Path()), 0);
        std::vector<std::string> expected = tree(tmp / "oracle");
        EXPECT_EQ(files, expected);
        for (const auto &f : expected) {
            if (f.back() == '/') continue;
            EXPECT_EQ(read_file(tmp / ("out/" + f)), read_file(tmp / ("oracle/" + f))) << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, Producers, ::testing::ValuesIn(kProducers),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Producers, ZipWithStubInFrontAndCommentIsRead) {
    if (!have_tool("zip")) GTEST_SKIP() << "zip is not installed";
    TempDir tmp;
    make_sources(tmp / "src");
    ASSERT_EQ(run_tool({"zip", "-qr", "../a.zip", "."}, tmp / "src"), 0);
    ASSERT_EQ(run_tool({"sh", "-c", "echo 'an archive comment' | zip -qz a.zip"}, tmp.Path()), 0);
    // A self-extracting stub: offsets in the archive do not count it.
    write_file(tmp / "sfx.zip", std::string(5000, '\x7f') + read_file(tmp / "a.zip"));
    Call test;
    test.archive = tmp / "sfx.zip";
    test.run();
    EXPECT_EQ(test.result, 0) << test.raw_messages;
    EXPECT_TRUE(test.has_line("sub/small.txt: OK"));
}

// A DOS time is a local time: the file gets the moment it names in the zone the program runs
// in, summer or winter, as mktime reads it.
TEST(Producers, DosTimesAreReadInTheLocalZone) {
    TempDir tmp;
    struct Stamp {
        uint16_t date, time;
    };
    // 2020-01-01 12:00, 2021-07-15 23:58:30, 1999-03-28 01:30 (a night of changing clocks).
    const Stamp stamps[] = {{0x5021, 0x6000}, {0x52ef, 0xbf4f}, {0x267c, 0x0bc0}};
    const char *old_tz = getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        setenv("TZ", zone, 1);
        tzset();
        std::vector<Entry> entries;
        for (size_t i = 0; i < std::size(stamps); ++i)
            entries.push_back(
                {.name = "t" + std::to_string(i), .data = "x", .dos_time = stamps[i].time, .dos_date = stamps[i].date});
        const std::string archive = tmp / "times.zip";
        write_file(archive, make_zip(entries));
        Call ex;
        ex.mode = Call::extract;
        ex.archive = archive;
        ex.dir = tmp / (std::string("out-") + (strchr(zone, '/') ? strchr(zone, '/') + 1 : zone));
        ex.run();
        ASSERT_EQ(ex.result, 0) << ex.raw_messages;
        for (size_t i = 0; i < std::size(stamps); ++i) {
            struct tm tm {};
            tm.tm_year = 80 + (stamps[i].date >> 9);
            tm.tm_mon = ((stamps[i].date >> 5) & 15) - 1;
            tm.tm_mday = stamps[i].date & 31;
            tm.tm_hour = stamps[i].time >> 11;
            tm.tm_min = (stamps[i].time >> 5) & 63;
            tm.tm_sec = (stamps[i].time & 31) * 2;
            tm.tm_isdst = -1;
            struct stat st;
            ASSERT_EQ(stat((ex.dir + "/t" + std::to_string(i)).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, mktime(&tm)) << zone << " " << i;
        }
    }
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Producers, SymlinksFoldersTimesAndPermissionsAreRestored) {
    if (!have_tool("zip")) GTEST_SKIP() << "zip is not installed";
    TempDir tmp;
    make_sources(tmp / "src");
    ASSERT_EQ(symlink("sub/small.txt", (tmp / "src/link").c_str()), 0);
    chmod((tmp / "src/text.txt").c_str(), 06755);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    utimensat(AT_FDCWD, (tmp / "src/text.txt").c_str(), times, 0);
    utimensat(AT_FDCWD, (tmp / "src/sub").c_str(), times, 0);
    ASSERT_EQ(run_tool({"zip", "-qry", "../a.zip", "."}, tmp / "src"), 0);
    Call ex;
    ex.mode = Call::extract;
    ex.archive = tmp / "a.zip";
    ex.dir = tmp / "out";
    ex.run();
    ASSERT_EQ(ex.result, 0) << ex.raw_messages;
    struct stat st;
    ASSERT_EQ(stat((tmp / "out/text.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // set-user-ID and set-group-ID are never restored
    EXPECT_EQ(st.st_mtime, 1234567890);
    char target[64] = {};
    ASSERT_GT(readlink((tmp / "out/link").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "sub/small.txt");
    EXPECT_TRUE(exists(tmp / "out/empty"));
    ASSERT_EQ(stat((tmp / "out/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);  // set after the files inside it were written

    // Without honor_dirs every file lands in the extraction folder itself.
    Call flat;
    flat.mode = Call::extract;
    flat.archive = tmp / "a.zip";
    flat.dir = tmp / "flat";
    flat.honor_dirs = false;
    flat.run();
    EXPECT_EQ(flat.result, 0) << flat.raw_messages;
    EXPECT_TRUE(exists(tmp / "flat/noise.bin"));
    EXPECT_FALSE(exists(tmp / "flat/sub"));
    EXPECT_FALSE(exists(tmp / "flat/empty"));
}

}  // namespace

namespace {

TEST(Producers, Zip64ArchiveOfMoreThan65535Members) {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir tmp;
    ASSERT_EQ(run_tool({"python3", "-c",
                        "import zipfile\n"
                        "with zipfile.ZipFile('many.zip','w') as z:\n"
                        " for i in range(65600): z.writestr('d/%d' % i, b'')\n"},
                       tmp.Path()),
              0);
    Call call;
    call.mode = Call::list;
    call.archive = tmp / "many.zip";
    call.run();
    EXPECT_EQ(call.result, 0) << call.lines.back();
    ASSERT_EQ(call.listed.size(), 65600u);
    EXPECT_EQ(call.listed.back().name, "d/65599");
}

TEST(Producers, Deflate64AndPpmdMembersExtractBesideStoredOnes) {
    if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
    TempDir tmp;
    write_file(tmp / "src/a.txt", std::string(10000, 'a'));
    write_file(tmp / "src/b.txt", "plain");
    ASSERT_EQ(run_tool({"7zz", "a", "-tzip", "-mm=Deflate64", "../a.zip", "a.txt"}, tmp / "src"), 0);
    ASSERT_EQ(run_tool({"7zz", "a", "-tzip", "-mm=PPMd", "../p.zip", "a.txt"}, tmp / "src"), 0);
    ASSERT_EQ(run_tool({"7zz", "a", "-tzip", "-mm=Copy", "../a.zip", "b.txt"}, tmp / "src"), 0);
    for (const char *zip : {"a.zip", "p.zip"}) {
        Call call;
        call.mode = Call::extract;
        call.archive = tmp / zip;
        call.dir = tmp / "out";
        call.overwrite = true;
        call.run();
        EXPECT_EQ(call.result, UZ_OK) << call.raw_messages;
        EXPECT_EQ(read_file(tmp / "out/a.txt"), std::string(10000, 'a')) << zip;
    }
    EXPECT_EQ(read_file(tmp / "out/b.txt"), "plain");
}

}  // namespace
