// The routines under the count and the description: names and masks, the number of files,
// the count a description states, and the text as its author drew it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "set_check/description.h"
#include "set_check/set_count.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

TEST(SetNamesTest, MasksAndPrefixesNeverReachPastAShortName) {
    struct Case {
        const char *archive, *mask, *prefix;
    };
    for (const Case &c : {Case{"set01.zip", "set##.zip", "set"}, Case{"set.zip", "s##.zip", "s"},
                          Case{"a.zip", "##.zip", ""}, Case{"", "##.zip", ""}, Case{"été01.zip", "été##.zip", "été"}}) {
        EXPECT_EQ(MaskFromArchiveName(c.archive), c.mask) << c.archive;
        EXPECT_EQ(MaskPrefix(c.mask), c.prefix) << c.mask;
    }
    EXPECT_EQ(MaskPrefix("ab"), "");
    EXPECT_EQ(DropLastCharacters("x€€", 2), "x") << "a UTF-8 sequence is one character";
    EXPECT_EQ(NumberedName("set", 3), "set03.zip");
    EXPECT_EQ(NumberedName("set", 100), "set100.zip");
}

TEST(SetNamesTest, TheNumberOfFilesReadsAsA16BitNumberRoundedHalfToEven) {
    struct Case {
        const char *text;
        FileCount::Reading reading;
        int count;
    };
    using R = FileCount::Reading;
    for (const Case &c :
         {Case{"12", R::kNumber, 12}, Case{"+7", R::kNumber, 7}, Case{"0.5", R::kNumber, 0}, Case{"1.5", R::kNumber, 2},
          Case{"2.5", R::kNumber, 2}, Case{"2.51", R::kNumber, 3}, Case{"1e2", R::kNumber, 100},
          Case{".5e1", R::kNumber, 5}, Case{"32767", R::kNumber, 32767}, Case{"32767.5", R::kTooLarge, 0},
          Case{"1e400", R::kTooLarge, 0}, Case{"-40000", R::kNumber, 0}, Case{"12 file(s)", R::kNotANumber, 0},
          Case{".", R::kNotANumber, 0}, Case{"1e", R::kNotANumber, 0}, Case{"inf", R::kNotANumber, 0},
          Case{"nan", R::kNotANumber, 0}, Case{"1,5", R::kNotANumber, 0}}) {
        FileCount read = ReadFileCount(c.text);
        EXPECT_EQ(read.reading, c.reading) << c.text;
        EXPECT_EQ(read.count, c.count) << c.text;
    }
}

TEST(SetNamesTest, TheLookupIgnoresCaseTakesWildcardsAndFindsOnlyFiles) {
    TempDir dir;
    for (const char *name : {"set01.zip", "SET02.ZIP", ".set03.zip"}) WriteFile(dir / name, "PK");
    std::filesystem::create_directory(dir / "set04.zip");
    std::filesystem::create_directory(dir / "sub");
    WriteFile(dir / "sub/set05.zip", "PK");
    NumberedLookup lookup(dir.Path() + "/");
    std::vector<CountedName> counted = CountSet(lookup, "set##.zip", 4);
    std::vector<std::string> lines;
    for (const CountedName &c : counted) lines.push_back(ResultLine(c));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"set01.zip  OK", "set02.zip  OK", "set03.zip  Missing", "set04.zip  Missing"}))
        << "hidden files and folders do not count";
    EXPECT_TRUE(lookup.Exists("s*02.zip"));
    EXPECT_FALSE(lookup.Exists("s*09.zip"));
    EXPECT_TRUE(lookup.Exists("sub/set05.zip"));
}

TEST(SetNamesTest, TheHighestNumberPresentFollowsTheMask) {
    std::vector<std::string> names = {"set01.zip", "set07.zip", "SET12.ZIP", "set100.zip", "other99.zip", "set7.zip"};
    EXPECT_EQ(HighestNumberPresent(names, "set##.zip"), 100);
    EXPECT_EQ(HighestNumberPresent({"set01.zip", "set7.zip"}, "set##.zip"), 1) << "set7 is not a name of the set";
    EXPECT_EQ(HighestNumberPresent({"cd1_01.zip", "cd1_12.zip"}, "cd1_##.zip"), 12) << "a prefix ending in digits";
    EXPECT_EQ(HighestNumberPresent({"x.zip"}, "set##.zip"), 0);
}

TEST(SetNamesTest, TheCountADescriptionStates) {
    struct Case {
        const char *text;
        int count;
        const char *form;
    };
    for (const Case &c :
         {Case{"GREAT.RELEASE [01/12]", 12, "[01/12]"}, Case{"disk [ 3 / 40 ]", 40, "[ 3 / 40 ]"},
          Case{"Released 05/17/2024, disk 1/12", 12, "1/12"}, Case{"12 disks", 12, "12 disks"},
          Case{"on 3 DISK(S)", 3, "3 disk(s)"}, Case{"disk x of 15", 15, "x of 15"}, Case{"?? of 8", 8, "?? of 8"},
          Case{"part 2 of 9", 9, "2 of 9"}, Case{"made 05/17/2024", 0, ""}, Case{"12/3", 0, ""},
          Case{"box of 12 apples", 0, ""}, Case{"plain text", 0, ""}}) {
        std::optional<StatedCount> stated = CountStatedIn(c.text);
        if (c.count == 0) {
            EXPECT_FALSE(stated) << c.text;
            continue;
        }
        ASSERT_TRUE(stated) << c.text;
        EXPECT_EQ(stated->count, c.count) << c.text;
        EXPECT_EQ(stated->form, c.form) << c.text;
    }
}

TEST(DescriptionTest, ShownAsUtf8WhenItIsElseAsCodePage437) {
    EXPECT_EQ(DecodeDescription("\xc9\xcd\xbb\r\n\xba\xb0\xb1\xb2\xdb\xba"), "╔═╗\r\n║░▒▓█║");
    EXPECT_EQ(DecodeDescription("déjà ╔═╗"), "déjà ╔═╗") << "valid UTF-8 stays";
    EXPECT_EQ(DecodeDescription("caf\xe9"), "caf\u0398") << "one stray byte: the whole text is CP437";
    EXPECT_EQ(DecodeDescription("text\x1a\xff\xfe"), "text") << "Ctrl-Z ends a DOS text";
    EXPECT_EQ(DecodeDescription(std::string("a\0b", 3)), "a b");
}

TEST(DescriptionTest, ReadLineByLineEachLineEndingInCrLf) {
    TempDir dir;
    WriteFile(dir / "a.diz", "one\r\ntwo\rthree\nfour");
    std::string error;
    EXPECT_EQ(ReadDescription(dir / "a.diz", error), "one\r\ntwo\r\nthree\r\nfour\r\n");
    WriteFile(dir / "empty.diz", "");
    EXPECT_EQ(ReadDescription(dir / "empty.diz", error), "");
    EXPECT_FALSE(ReadDescription(dir / "missing.diz", error));
    EXPECT_FALSE(error.empty());

    // A member picked by mistake may be huge: only the start of it is shown.
    WriteFile(dir / "big.bin", std::string(kDescriptionDisplayLimit + 10, 'x'));
    std::optional<std::string> big = ReadDescription(dir / "big.bin", error);
    ASSERT_TRUE(big);
    EXPECT_LT(big->size(), kDescriptionDisplayLimit + 100);
    EXPECT_TRUE(big->ends_with("[... only the first 1 MiB is shown]\r\n"));
}

// What a set maker's folder may hold under a description's name: each one is refused with
// its reason, without being opened (a FIFO would hold the read forever) and without
// showing what a link points to.
TEST(DescriptionTest, ALinkAFifoOrAnythingButARegularFileIsRefusedWithItsReason) {
    TempDir dir;
    WriteFile(dir / "secret.txt", "secret");
    fs::create_directories(dir / "real");
    WriteFile(dir / "real/file_id.diz", "secret");
    fs::create_symlink(dir / "secret.txt", dir / "link.diz");
    fs::create_symlink(dir / "nowhere", dir / "dangling.diz");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    ASSERT_EQ(::mkfifo((dir / "fifo.diz").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.diz");
    struct Case {
        std::string folder, name, reason;
    };
    for (const Case &c :
         {Case{dir.Path(), "link.diz", kDescriptionIsALink}, Case{dir.Path(), "dangling.diz", kDescriptionIsALink},
          Case{dir.Path(), "linked/file_id.diz", kDescriptionIsALink},
          Case{dir.Path(), "fifo.diz", kDescriptionNotARegularFile},
          Case{dir.Path(), "folder.diz", kDescriptionNotARegularFile},
          Case{"/dev", "zero", kDescriptionNotARegularFile}}) {
        std::string error;
        EXPECT_FALSE(ReadDescriptionIn(c.folder, c.name, error)) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
    }
    std::string error;
    EXPECT_EQ(ReadDescription(dir / "link.diz", error), std::nullopt);
    EXPECT_EQ(error, kDescriptionIsALink);
    EXPECT_EQ(ReadDescriptionIn(dir.Path(), "real/file_id.diz", error), "secret\r\n") << "a real folder is fine";
    // The folder itself is the user's pick and may be reached through a link.
    EXPECT_EQ(ReadDescriptionIn(dir / "linked", "file_id.diz", error), "secret\r\n");
}

// A huge description costs what is shown, not its size: a sparse 4 GiB file reads as its
// first MiB (the test would run out of memory or time otherwise).
TEST(DescriptionTest, AHugeFileIsReadOnlyAsFarAsItIsShown) {
    TempDir dir;
    WriteFile(dir / "huge.diz", "HUGE [01/40]\n");
    fs::resize_file(dir / "huge.diz", uint64_t(4) << 30);
    std::string error;
    std::optional<std::string> text = ReadDescription(dir / "huge.diz", error);
    ASSERT_TRUE(text) << error;
    EXPECT_TRUE(text->starts_with("HUGE [01/40]\r\n"));
    EXPECT_LT(text->size(), kDescriptionDisplayLimit + 100);
    EXPECT_TRUE(text->ends_with("[... only the first 1 MiB is shown]\r\n"));
}

TEST(DescriptionTest, MemberNamesThatLeaveTheFolderAreNotFollowed) {
    for (const char *inside : {"file_id.diz", "info/file_id.diz", "a..b/c", "..."})
        EXPECT_TRUE(StaysInside(inside)) << inside;
    for (const char *outside : {"../x.diz", "a/../../x", "..", "a\\..\\x"})
        EXPECT_FALSE(StaysInside(outside)) << outside;
}

}  // namespace
}  // namespace zelk::testing
