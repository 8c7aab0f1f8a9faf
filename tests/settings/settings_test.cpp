// The settings file: what is read back, what a write leaves in the file byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "settings/own_files.h"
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
    ::testing::Values(FlagCase{"one_with_blanks", "  1  ", 0, 1}, FlagCase{"empty_keeps", "", 7, 7},
                      FlagCase{"letters_keep", "abc", 7, 7}, FlagCase{"above_16_bits_keeps", "32768", 7, 7},
                      FlagCase{"lowest_16_bit", "-32768", 7, -32768}, FlagCase{"five_is_kept_as_five", "5", 0, 5},
                      FlagCase{"fraction_keeps", "1.5", 7, 7}, FlagCase{"number_and_text_keeps", "1x", 7, 7}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReadSettings, MatchesSectionsAndKeysWithoutRegardToCase) {
    TempDir folder;
    WriteFile(folder / "zelk.ini", "[SETTINGS]\r\nDIR=1\r\nLeft=1620\r\n[Unrar]\r\nRAR_PATH=/opt/rar\r\n");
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
    WriteFile(folder / "zelk.ini", "; written by hand\n[settings]\ndir=0\nmystery=42\n\n[unrar]\nrar_path=/old/rar\n");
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
    std::filesystem::permissions(folder.Path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Settings s;
    s.open = "extract";
    WriteSettings(s, folder.Path());
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadFile(folder / "zelk.ini"), "[settings]\nopen=test\n");
}

TEST(WriteSettings, LinkIsWrittenThroughToItsTargetWhichKeepsItsMode) {
    TempDir folder;
    std::filesystem::create_directory(folder / "elsewhere");
    WriteFile(folder / "elsewhere/mine.ini", "[settings]\nopen=test\n");
    ::chmod((folder / "elsewhere/mine.ini").c_str(), 0640);
    std::filesystem::create_symlink("elsewhere/mine.ini", folder / "zelk.ini");
    Settings s;
    s.open = "extract";
    EXPECT_TRUE(WriteSettings(s, folder.Path()).ok);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "zelk.ini")) << "the link stays a link";
    EXPECT_NE(ReadFile(folder / "elsewhere/mine.ini").find("open=extract\n"), std::string::npos);
    struct stat info;
    ASSERT_EQ(::stat((folder / "elsewhere/mine.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(std::filesystem::directory_iterator(folder / "elsewhere")->path().filename(), "mine.ini")
        << "no temporary file left beside it";
}

TEST(WriteSettings, DanglingLinkCreatesItsTarget) {
    TempDir folder;
    std::filesystem::create_symlink(folder / "kept.ini", folder / "zelk.ini");
    Settings s;
    s.open = "test";
    EXPECT_TRUE(WriteSettings(s, folder.Path()).ok);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "zelk.ini"));
    EXPECT_NE(ReadFile(folder / "kept.ini").find("open=test\n"), std::string::npos);
}

TEST(WriteSettings, ReadOnlyFileIsLeftAsItWasEvenForRoot) {
    TempDir folder;
    WriteFile(folder / "zelk.ini", "[settings]\nopen=test\n");
    ::chmod((folder / "zelk.ini").c_str(), 0444);
    Settings s;
    s.open = "extract";
    SettingsFileResult result = WriteSettings(s, folder.Path());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.problem, "it is read-only");
    EXPECT_EQ(ReadFile(folder / "zelk.ini"), "[settings]\nopen=test\n");
    struct stat info;
    ASSERT_EQ(::stat((folder / "zelk.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

// The log and the report: a file with content is replaced by a new one (not emptied in
// place, which makes ext4 write it back at close), keeping its owner and mode.
struct Written {
    std::string text;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
Written CreateAndWrite(const std::string &path, const std::string &text, std::string &why) {
    const int fd = CreateOwnFileForWriting(path, why);
    if (fd < 0) return {};
    EXPECT_TRUE(WriteAll(fd, text));
    ::close(fd);
    struct stat info;
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return {ReadFile(path), info.st_ino, static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid};
}

TEST(OwnFileForWriting, AnOldLogIsReplacedByANewFileWithItsOwnerAndMode) {
    TempDir folder;
    const std::string log = folder / "log.txt";
    WriteFile(log, "the last run's log, longer than the new one\n");
    ::chmod(log.c_str(), 0640);
    // Only root can give the file to another owner, whom the new file must then have too.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    std::string why;
    const Written after = CreateAndWrite(log, "new\n", why);
    EXPECT_EQ(why, "");
    EXPECT_EQ(after.text, "new\n");
    EXPECT_NE(after.inode, before.st_ino) << "a new file, not the old one emptied";
    EXPECT_EQ(after.mode, 0640u);
    EXPECT_EQ(after.uid, before.st_uid);
    EXPECT_EQ(after.gid, before.st_gid);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << "no temporary file left";

    // A new log is made as before: 0666 less the umask.
    const mode_t mask = ::umask(022);
    const Written made = CreateAndWrite(folder / "report.jsonl", "{}\n", why);
    ::umask(mask);
    EXPECT_EQ(made.text, "{}\n");
    EXPECT_EQ(made.mode, 0644u);
}

TEST(OwnFileForWriting, ALogWithAnotherNameIsEmptiedInPlaceSoThatBothNamesShowTheNewRun) {
    TempDir folder;
    WriteFile(folder / "log.txt", "old\n");
    ASSERT_EQ(::link((folder / "log.txt").c_str(), (folder / "also.txt").c_str()), 0);
    std::string why;
    EXPECT_EQ(CreateAndWrite(folder / "log.txt", "new\n", why).text, "new\n");
    EXPECT_EQ(ReadFile(folder / "also.txt"), "new\n");
}

TEST(OwnFileForWriting, ALinkAFolderOrAFifoInItsPlaceIsRefusedAndLeftAsItIs) {
    TempDir folder;
    WriteFile(folder / "precious.txt", "keep me");
    std::filesystem::create_symlink(folder / "precious.txt", folder / "link.txt");
    std::filesystem::create_directory(folder / "folder.txt");
    ASSERT_EQ(::mkfifo((folder / "fifo.txt").c_str(), 0644), 0);
    for (auto [name, says] :
         {std::pair{"link.txt", "it is a link, which is not followed"}, std::pair{"folder.txt", "Is a directory"},
          std::pair{"fifo.txt", "it is not a regular file"}}) {
        std::string why;
        EXPECT_EQ(CreateOwnFileForWriting(folder / name, why), -1) << name;
        EXPECT_EQ(why, says) << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.txt"));
    EXPECT_EQ(ReadFile(folder / "precious.txt"), "keep me");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 4) << "no temporary file left";
}

// Run once more as an unprivileged user (root writes where the modes say no).
TEST(OwnFileForWriting, ReadOnlyFolderEmptiesAWritableLogInPlaceAndAReadOnlyLogIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders and files";
    TempDir folder;
    WriteFile(folder / "log.txt", "old log\n");
    WriteFile(folder / "report.jsonl", "old report\n");
    ::chmod((folder / "report.jsonl").c_str(), 0444);
    std::filesystem::permissions(folder.Path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string why;
    EXPECT_EQ(CreateAndWrite(folder / "log.txt", "new\n", why).text, "new\n");
    EXPECT_EQ(CreateOwnFileForWriting(folder / "report.jsonl", why), -1);
    EXPECT_EQ(why, "Permission denied");
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadFile(folder / "report.jsonl"), "old report\n");
}

TEST(WriteSettings, LineBreakInAValueWritesNoStrayKey) {
    for (const char *line_break : {"\n", "\r", "\r\n"}) {
        TempDir folder;
        WriteFile(folder / "zelk.ini", "[settings]\nstart_dir=/old/\n");
        Settings s;
        s.start_dir = std::string("/a") + line_break + "open=evil";
        s.rar_path = std::string("/b") + line_break + "[settings]";
        SettingsFileResult result = WriteSettings(s, folder.Path());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.problem, "a line break cannot be stored in start_dir, rar_path");
        std::string text = ReadFile(folder / "zelk.ini");
        EXPECT_EQ(text.find("evil"), std::string::npos) << text;
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
        EXPECT_NE(text.find("start_dir=/old/\n"), std::string::npos) << "the key keeps what it held";
        EXPECT_NE(text.find("overwrite=0\n"), std::string::npos) << "the other keys are written";
        Settings back;
        ReadSettings(back, folder.Path());
        EXPECT_EQ(back.open, "");
        EXPECT_EQ(back.start_dir, "/old/");
    }
}

// Whatever a settings file that could not be read held is kept: a write would replace it
// by one record's keys alone.
struct UnreadableCase {
    const char *name;
    std::function<void(const std::string &path)> make;
    const char *problem;
    bool needs_unprivileged;
    friend void PrintTo(const UnreadableCase &c, std::ostream *out) { *out << c.name; }
};

class UnreadableSettingsFile : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableSettingsFile, IsSaidAndNeverWrittenOver) {
    if (GetParam().needs_unprivileged && geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir folder;
    const std::string path = folder / "zelk.ini";
    GetParam().make(path);
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    alarm(20);  // a FIFO that blocks the open would hang here
    Settings s;
    SettingsFileResult read = ReadSettings(s, folder.Path());
    s.open = "extract";
    SettingsFileResult written = WriteSettings(s, folder.Path());
    alarm(0);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.problem, GetParam().problem);
    EXPECT_FALSE(written.ok);
    EXPECT_NE(written.problem.find("not written over"), std::string::npos) << written.problem;
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one in its place";
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableSettingsFile,
                         ::testing::Values(UnreadableCase{"larger_than_16_MiB",
                                                          [](const std::string &path) {
                                                              WriteFile(path, "[settings]\nopen=test\n; my notes\n");
                                                              ASSERT_EQ(::truncate(path.c_str(), (16 << 20) + 1), 0);
                                                          },
                                                          "it is larger than 16 MiB", false},
                                           UnreadableCase{"fifo",
                                                          [](const std::string &path) {
                                                              ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                                                          },
                                                          "it is not a regular file", false},
                                           UnreadableCase{"Unreadable_mode_000",
                                                          [](const std::string &path) {
                                                              WriteFile(path, "[settings]\nopen=test\n");
                                                              ::chmod(path.c_str(), 0);
                                                          },
                                                          "Permission denied", true}),
                         [](const auto &info) { return std::string(info.param.name); });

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
