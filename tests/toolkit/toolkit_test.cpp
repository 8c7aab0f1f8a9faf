// The toolkit's models as forms rely on them: folder listing, drives, folder list, options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "toolkit/controls.h"
#include "toolkit/drives.h"
#include "toolkit/folder_listing.h"
#include "toolkit/list_box.h"

namespace zelk {
namespace {

using testing::TempDir;
using testing::WriteFile;
namespace fs = std::filesystem;

struct MatchCase {
    const char *name;
    const char *pattern;
    bool matches;
};

class Wildcards : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Wildcards, MatchWithoutRegardToCase) {
    EXPECT_EQ(FolderListing::Matches(GetParam().name, GetParam().pattern), GetParam().matches)
        << GetParam().name << " ~ " << GetParam().pattern;
}

INSTANTIATE_TEST_SUITE_P(Table, Wildcards,
                         ::testing::Values(MatchCase{"set01.zip", "*.zip", true}, MatchCase{"SET01.ZIP", "*.zip", true},
                                           MatchCase{"set01.zipx", "*.zip", false}, MatchCase{"zip", "*.zip", false},
                                           MatchCase{".zip", "*.zip", true}, MatchCase{"set07.zip", "set??.zip", true},
                                           MatchCase{"set7.zip", "set??.zip", false},
                                           MatchCase{"s\xc3\xa9t1.zip", "s?t1.zip", true},  // one UTF-8 character
                                           MatchCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
                                           MatchCase{"anything", "*", true}, MatchCase{"", "*", true}),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir / "b.zip", "");
        WriteFile(dir / "A.ZIP", "");
        WriteFile(dir / "readme.txt", "");
        WriteFile(dir / ".hidden.zip", "");
        WriteFile(dir / "bad\xff\xfe.zip", "");  // not valid UTF-8: listed byte for byte
        fs::create_directory(dir / "old.zip");
        fs::create_symlink(dir / "b.zip", dir / "link.zip");
        fs::create_symlink(dir / "missing", dir / "broken.zip");
        mkfifo((dir / "pipe.zip").c_str(), 0600);
    }
    std::vector<std::string> All(const std::string &pattern, FolderListing::Kinds kinds) {
        FolderListing listing;
        std::vector<std::string> names;
        for (std::string name = listing.First(pattern, kinds); !name.empty(); name = listing.Next())
            names.push_back(name);
        return names;
    }
    TempDir dir;
};

TEST_F(Listing, FilesAndFoldersInStableOrder) {
    EXPECT_EQ(All(dir / "*.zip", FolderListing::Kinds::kFilesAndFolders),
              (std::vector<std::string>{"A.ZIP", "b.zip", "bad\xff\xfe.zip", "link.zip", "old.zip"}));
    EXPECT_EQ(All(dir / "*.zip", FolderListing::Kinds::kFiles),
              (std::vector<std::string>{"A.ZIP", "b.zip", "bad\xff\xfe.zip", "link.zip"}));
}

TEST_F(Listing, WholeFolderStartsWithDotEntries) {
    auto names = All(dir.Path() + "/", FolderListing::Kinds::kFiles);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
}

TEST_F(Listing, NamedFolderOrFileIsFoundAndAMissingOneIsNot) {
    EXPECT_EQ(All(dir / "old.zip", FolderListing::Kinds::kFilesAndFolders), std::vector<std::string>{"old.zip"});
    EXPECT_TRUE(All(dir / "old.zip", FolderListing::Kinds::kFiles).empty());
    FolderListing listing;
    EXPECT_EQ(listing.First(dir / "nothing/", FolderListing::Kinds::kFiles), "");
    EXPECT_TRUE(listing.Failed());
    EXPECT_EQ(listing.First(dir / "nothing", FolderListing::Kinds::kFiles), "");
    EXPECT_FALSE(listing.Failed());
}

TEST(MountPoints, RealFileSystemsRootFirstWithEscapesDecoded) {
    TempDir dir;
    WriteFile(dir / "mounts",
              "proc /proc proc rw 0 0\n"
              "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
              "overlay / overlay rw 0 0\n"
              "tmpfs /dev/shm tmpfs rw 0 0\n"
              "/dev/sda2 /home ext4 rw 0 0\n"
              "sysfs /sys sysfs rw 0 0\n");
    auto drives = ReadMountPoints(dir / "mounts");
    EXPECT_EQ(drives, (std::vector<std::string>{"/", "/home", "/media/usb stick"}));
    EXPECT_EQ(DriveOfPath(drives, "/home/me/zips"), "/home");
    EXPECT_EQ(DriveOfPath(drives, "/homework"), "/");
    EXPECT_EQ(DriveOfPath(drives, "/media/usb stick"), "/media/usb stick");
}

TEST(NormalizePath, CleansDotsAndSlashes) {
    EXPECT_EQ(NormalizePath("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(NormalizePath("/"), "/");
    EXPECT_EQ(NormalizePath("/.."), "/");
}

TEST(FolderList, ShowsAncestorsThenSubFoldersAndFiresOnChange) {
    TempDir dir;
    fs::create_directories(dir / "in/sub2");
    fs::create_directories(dir / "in/Sub1");
    fs::create_directories(dir / "in/.git");
    WriteFile(dir / "in/file.zip", "");
    FolderList list("dir", nullptr, {});
    int changes = 0;
    list.on_change = [&] { ++changes; };
    ASSERT_TRUE(list.SetPath(dir / "in/"));
    EXPECT_EQ(list.Path(), dir / "in");
    EXPECT_EQ(changes, 1);
    const auto &entries = list.Entries();
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries.front().label, "/");
    EXPECT_EQ(entries[static_cast<size_t>(list.CurrentIndex())].path, dir / "in");
    EXPECT_EQ(entries[entries.size() - 2].label, "Sub1");
    EXPECT_EQ(entries.back().label, "sub2");
    EXPECT_TRUE(list.SetPath(dir / "in"));
    EXPECT_EQ(changes, 1) << "the same folder again is no change";
    EXPECT_TRUE(list.DoubleClickEntry(static_cast<int>(entries.size()) - 1));
    EXPECT_EQ(list.Path(), dir / "in/sub2");
    EXPECT_EQ(changes, 2);
}

TEST(FolderList, FolderThatCannotBeListedChangesNothing) {
    TempDir dir;
    FolderList list("dir", nullptr, {});
    ASSERT_TRUE(list.SetPath(dir.Path()));
    int changes = 0;
    list.on_change = [&] { ++changes; };
    EXPECT_FALSE(list.SetPath(dir / "missing"));
    EXPECT_EQ(list.Path(), dir.Path());
    EXPECT_EQ(changes, 0);
}

TEST(DriveList, SetFromAnyPathTakesItsDriveAndFiresOnlyOnChange) {
    DriveList drives("drive", nullptr, {});
    drives.SetDrives({"/", "/media/usb"});
    int changes = 0;
    drives.on_change = [&] { ++changes; };
    drives.SetDrive("/media/usb/set/");
    EXPECT_EQ(drives.Drive(), "/media/usb");
    drives.SetDrive("/media/usb/other");
    EXPECT_EQ(changes, 1);
    drives.Pick(0);
    EXPECT_EQ(drives.Drive(), "/");
    EXPECT_EQ(changes, 2);
}

TEST(DriveList, StartsOnTheDriveOfTheFolderWhereAFolderListStarts) {
    TempDir dir;
    fs::path before = fs::current_path();
    fs::current_path(dir.Path());
    const std::string mount = fs::path(dir.Path()).parent_path().string();
    DriveList drives("drive", nullptr, {}, {"/", mount});
    FolderList folders("dir", nullptr, {});
    fs::current_path(before);
    EXPECT_EQ(drives.Drive(), mount) << "not the first drive, " << drives.Drives().front();
    EXPECT_EQ(drives.Drive(), DriveOfPath(drives.Drives(), folders.Path()));
}

struct MenuGreyCase {
    bool enabled, handler, items, shown_enabled;
};

TEST(MenuItem, AnItemThatWouldDoNothingIsGreyedUntilItsHandlerIsWired) {
    for (const MenuGreyCase &c : {MenuGreyCase{true, false, false, false}, MenuGreyCase{true, true, false, true},
                                  MenuGreyCase{false, true, false, false}, MenuGreyCase{true, false, true, true},
                                  MenuGreyCase{false, false, true, false}}) {
        MenuItem menu("menu", "&menu");
        MenuItem child("child", "child", c.items ? &menu : nullptr);
        if (c.handler) menu.on_click = [] {};
        menu.SetEnabled(c.enabled);
        EXPECT_EQ(menu.ShownEnabled(), c.shown_enabled)
            << "enabled " << c.enabled << " handler " << c.handler << " items " << c.items;
    }
}

TEST(OptionButton, TurningOneOnTurnsTheOthersOffAndRunsItsClick) {
    Frame frame("Frame1", nullptr, {}, "Action");
    OptionButton test("Option1", &frame, {}, "Test");
    OptionButton extract("Option2", &frame, {}, "Extract");
    int clicks = 0;
    test.on_click = extract.on_click = [&] { ++clicks; };
    test.SetValue(true);
    extract.SetValue(true);
    EXPECT_FALSE(test.Value());
    EXPECT_TRUE(extract.Value());
    EXPECT_EQ(clicks, 2);
}

TEST(ListBox, IndexesOutOfRangeAreHarmless) {
    ListBox list("list", nullptr, {});
    list.AddItem("a");
    list.SetList(5, "x");
    list.SetListIndex(-2);
    EXPECT_EQ(list.List(5), "");
    EXPECT_EQ(list.ListIndex(), -1);
    list.SetListIndex(0);
    EXPECT_EQ(list.ListIndex(), 0);
}

TEST(ListBox, MarksStayBesideTheTextUntilTheListIsCleared) {
    ListBox list("list", nullptr, {});
    for (const char *line : {"header", "a.zip", "b.zip", "c.zip"}) list.AddItem(line);
    EXPECT_EQ(list.FirstFailed(), -1);
    EXPECT_EQ(list.LineToShow(), -1) << "lines added are no line to show";
    list.SetList(2, "b.zip  crc error");
    list.MarkFailed(2);
    list.MarkFailed(3);
    list.SetLineTip(3, "why");
    list.MarkFailed(9);  // out of range: nothing
    EXPECT_EQ(list.List(2), "b.zip  crc error") << "a mark never changes the text";
    EXPECT_EQ(list.FirstFailed(), 2);
    EXPECT_EQ(list.LineToShow(), 2) << "the line replaced last";
    list.SetList(3, "c.zip  error #9");
    EXPECT_TRUE(list.LineFailed(3)) << "replacing the text keeps the marks";
    EXPECT_EQ(list.LineTip(3), "why");
    const unsigned serial = list.ShowSerial();
    list.ShowLine(list.FirstFailed());
    EXPECT_EQ(list.LineToShow(), 2);
    EXPECT_GT(list.ShowSerial(), serial) << "asked again, the view scrolls again";
    const unsigned clears = list.ClearSerial();
    list.Clear();
    list.AddItem("fresh");
    EXPECT_FALSE(list.LineFailed(0));
    EXPECT_EQ(list.LineTip(0), "");
    EXPECT_EQ(list.LineToShow(), -1);
    EXPECT_GT(list.ClearSerial(), clears);
}

}  // namespace
}  // namespace zelk
