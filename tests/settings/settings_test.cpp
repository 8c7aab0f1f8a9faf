// The settings file: what is read back, what a write leaves in the file byte for byte.
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/temp_dir.h"
#include "toolkit/headless_ui.h"

namespace zelk {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(ReadSettings, NoFileGivesEmptyTextsAndKeepsFlags) {
    TempDir folder;
    Settings s;
    s.overwrite = 1;
    s.open = "stale";
    ReadSettings(s, folder.Path());
    EXPECT_EQ(s.open, "");
    EXPECT_EQ(s.newdir, "");
    EXPECT_EQ(s.start_dir, "");
    EXPECT_EQ(s.overwrite, 1);
    EXPECT_EQ(s.dir, 0);
}

struct FlagCase {
    const char *name;
    const char *stored;
    int16_t before;
    int16_t after;
};

class FlagConversion : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagConversion, ConvertsOrKeepsTheFieldAsItWas) {
    TempDir folder;
    WriteFile(folder / "zelk.ini", std::string("[settings]\noverwrite=") + GetParam().stored + "\n");
    Settings s;
    s.overwrite = GetParam().before;
    ReadSettings(s, folder.Path());
    EXPECT_EQ(s.overwrite, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FlagConversion,
    ::testing::Values(FlagCase{"one_with_blanks", "  1  ", 0, 1},
                      FlagCase{"empty_keeps", "", 7, 7},
                      FlagCase{"letters_keep", "abc", 7, 7},
                      FlagCase{"above_16_bits_keeps", "32768", 7, 7},
                      FlagCase{"lowest_16_bit", "-32768", 7, -32768},
                      FlagCase{"five_is_kept_as_five", "5", 0, 5},
                      FlagCase{"fraction_keeps", "1.5", 7, 7},
                      FlagCase{"number_and_text_keeps", "1x", 7, 7}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReadSettings, MatchesSectionsAndKeysWithoutRegardToCase) {
    TempDir folder;
    WriteFile(folder / "zelk.ini",
              "[SETTINGS]\r\nDIR=1\r\nLeft=1620\r\n[Unrar]\r\nRAR_PATH=/opt/rar\r\n");
    Settings s;
    ReadSettings(s, folder.Path());
    EXPECT_EQ(s.dir, 1);
    EXPECT_EQ(s.left, "1620");
    EXPECT_EQ(s.rar_path, "/opt/rar");
}

TEST(ReadSettings, CutsLongValuesTo127Bytes) {
    TempDir folder;
    std::string long_dir = "/" + std::string(139, 'd');
    WriteFile(folder / "zelk.ini", "[settings]\nstart_dir=" + long_dir + "\n");
    Settings s;
    ReadSettings(s, folder.Path());
    EXPECT_EQ(s.start_dir, long_dir.substr(0, 127));
}

TEST(ReadSettings, DamagedFileReadsWhatItCan) {
    TempDir folder;
    WriteFile(folder / "zelk.ini",
              std::string("\xff\xfe garbage\n[settings\nopen\n=x\n[settings]\nopen=test\n\0\n", 52));
    Settings s;
    ReadSettings(s, folder.Path());
    EXPECT_EQ(s.open, "test");
}

TEST(ReadSettings, UnreadableFileReadsAsAbsent) {
    TempDir folder;
    std::filesystem::create_directory(folder / "zelk.ini");  // a folder where the file should be
    Settings s;
    s.remember = 1;
    ReadSettings(s, folder.Path());
    EXPECT_EQ(s.open, "");
    EXPECT_EQ(s.remember, 1);
}

Settings ExampleRecord() {
    Settings s;
    s.open = "extract";
    s.newdir = "unzipped";
    s.dir = 1;
    s.allow_cancel = 1;
    s.remember = 1;
    s.close_done = 1;
    s.start_dir = "/srv/incoming/";
    s.internal_rar = "winrar";
    s.rar_path = "/opt/tools/rar";
    s.internal_ace = "internal";
    return s;
}

TEST(WriteSettings, FromScratchThenWithPositionGivesTheKnownFile) {
    TempDir folder;
    Settings s = ExampleRecord();
    WriteSettings(s, folder.Path());
    s.left = "1620";
    s.top = "1200";
    WriteSettings(s, folder.Path());
    EXPECT_EQ(ReadFile(folder / "zelk.ini"),
              "[settings]\n"
              "open=extract\n"
              "newdir=unzipped\n"
              "overwrite=0\n"
              "Dir=1\n"
              "allow_cancel=1\n"
              "remember=1\n"
              "same=0\n"
              "close_done=1\n"
              "start_dir=/srv/incoming/\n"
              "Left=1620\n"
              "Top=1200\n"
              "[Unrar]\n"
              "internal_rar=winrar\n"
              "rar_path=/opt/tools/rar\n"
              "[unace]\n"
              "internal_ace=internal\n");
}

TEST(WriteSettings, UpdatesKeysInPlaceAndKeepsUnknownLines) {
    TempDir folder;
    WriteFile(folder / "zelk.ini",
              "; written by hand\n[settings]\ndir=0\nmystery=42\n\n[unrar]\nrar_path=/old/rar\n");
    Settings s;
    s.dir = 1;
    WriteSettings(s, folder.Path());
    std::string text = ReadFile(folder / "zelk.ini");
    EXPECT_EQ(text.find("dir=0"), std::string::npos);
    EXPECT_EQ(text.find("Dir=1"), text.rfind("Dir=1")) << "one such key, not two";
    EXPECT_NE(text.find("; written by hand\n[settings]\nDir=1\nmystery=42\n"), std::string::npos);
    EXPECT_NE(text.find("rar_path=/old/rar"), std::string::npos) << "an empty rar_path is not written";
    EXPECT_NE(text.find("start_dir=\n"), std::string::npos) << "an empty start_dir is written";
    Settings back;
    ReadSettings(back, folder.Path());
    EXPECT_EQ(back.dir, 1);
    EXPECT_EQ(back.rar_path, "/old/rar");
}

TEST(WriteSettings, ReadOnlyFolderLeavesTheFileAsItWas) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir folder;
    WriteFile(folder / "zelk.ini", "[settings]\nopen=test\n");
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_exec);
    Settings s;
    s.open = "extract";
    WriteSettings(s, folder.Path());
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadFile(folder / "zelk.ini"), "[settings]\nopen=test\n");
}

TEST(AddBackslash, AppendsTheSeparatorOnlyWhenMissing) {
    EXPECT_EQ(AddBackslash("/"), "/");
    EXPECT_EQ(AddBackslash("/data"), "/data/");
    EXPECT_EQ(AddBackslash("/data/"), "/data/");
    EXPECT_EQ(AddBackslash(""), "/");
}

TEST(OpenInNotepad, LaunchesTheTextOpenerWithThePathAsOneArgument) {
    HeadlessUi ui("/prog");
    OpenInNotepad(ui, "/my tools", "log \"1\".txt");
    ASSERT_EQ(ui.launches.size(), 1u);
    EXPECT_EQ(ui.launches[0].argv, (std::vector<std::string>{"xdg-open", "/my tools/log \"1\".txt"}));
    EXPECT_EQ(ui.launches[0].style, WindowStyle::kNormalFocus);
}

}  // namespace
}  // namespace zelk
