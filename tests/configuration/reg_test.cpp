// The registry helpers against their file: what a person reading registry.reg sees, the
// value rules of SetRegValue, a file damaged by hand, and two programs writing at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "configuration/reg.h"
#include "configuration/registry_store.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char *kCommandKey = "Directory\\shell\\zelk zip\\command";

class RegTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
        TakeRegistryNotices();
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    std::string StorePath() const { return home / "zelk/registry.reg"; }
    std::string Store() const { return fs::exists(StorePath()) ? ReadFile(StorePath()) : ""; }
    void Seed(const std::string &text) {
        fs::create_directories(home / "zelk");
        WriteFile(StorePath(), text);
    }
    std::vector<fs::path> KeptAside() const {
        std::vector<fs::path> found;
        for (const auto &entry : fs::directory_iterator(home / "zelk"))
            if (entry.path().filename().string().rfind("registry.reg.damaged-", 0) == 0) found.push_back(entry.path());
        return found;
    }

    TempDir home;
};

TEST_F(RegTest, TheVerbIsWrittenInTheRegeditFormatAndRemovedWithItsSubkeys) {
    CreateRegKey(HKEY_CLASSES_ROOT, kCommandKey);
    EXPECT_EQ(SetRegValue(HKEY_CLASSES_ROOT, kCommandKey, "", "\"/opt/my tools/zelk\" %1"), -1);
    EXPECT_EQ(Store(),
              "REGEDIT4\n"
              "\n[HKEY_CLASSES_ROOT\\Directory]\n"
              "\n[HKEY_CLASSES_ROOT\\Directory\\shell]\n"
              "\n[HKEY_CLASSES_ROOT\\Directory\\shell\\zelk zip]\n"
              "\n[HKEY_CLASSES_ROOT\\Directory\\shell\\zelk zip\\command]\n"
              "@=\"\\\"/opt/my tools/zelk\\\" %1\"\n");

    DeleteRegKey(HKEY_CLASSES_ROOT, "directory\\SHELL\\zelk zip");  // key names ignore case
    EXPECT_EQ(Store(),
              "REGEDIT4\n"
              "\n[HKEY_CLASSES_ROOT\\Directory]\n"
              "\n[HKEY_CLASSES_ROOT\\Directory\\shell]\n");
    const std::string before = Store();
    DeleteRegKey(HKEY_CLASSES_ROOT, "Directory\\shell\\zelk zip");  // nothing left to delete
    EXPECT_EQ(Store(), before);
}

TEST_F(RegTest, SetRegValueKeepsTheStoredTypeAndItsLimits) {
    const std::string big(1100, 'x');
    struct Case {
        const char *situation;
        std::string stored;  // the value line in the key's section, "" for none
        std::string name, text;
        int16_t result;
        std::string line_after;  // the value's line afterwards, "" for none
    } cases[] = {
        {"a new default value is a text", "", "", "a\\b \"c\"", -1, "@=\"a\\\\b \\\"c\\\"\""},
        {"a new named value is a text", "", "Size", "10", -1, "\"Size\"=\"10\""},
        {"a text replaces a text", "@=\"old\"", "", "new", -1, "@=\"new\""},
        {"a number takes the text's number, lowest byte first", "\"n\"=dword:00000007", "N", "258", -1,
         "\"n\"=dword:00000102"},
        {"a number takes the leading number of the text", "\"n\"=dword:00000007", "n", " 12abc", -1,
         "\"n\"=dword:0000000c"},
        {"a number rounds", "\"n\"=dword:00000007", "n", "2.6", -1, "\"n\"=dword:00000003"},
        {"a text without a number is 0", "\"n\"=dword:00000007", "n", "abc", -1, "\"n\"=dword:00000000"},
        {"a number out of the 32-bit range is refused", "\"n\"=dword:00000007", "n", "1e12", 0, "\"n\"=dword:00000007"},
        {"a value over 1024 bytes is not replaced", "@=\"" + big + "\"", "", "short", 0, "@=\"" + big + "\""},
        {"a value name with a line break is refused", "", "a\nb", "x", 0, ""},
        {"a value of another type is not replaced", "\"b\"=hex:01,02", "b", "x", 0, "\"b\"=hex:01,02"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        Seed("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\zelk]\n" + (c.stored.empty() ? "" : c.stored + "\n"));
        EXPECT_EQ(SetRegValue(HKEY_CURRENT_USER, "Software\\zelk", c.name, c.text), c.result);
        std::string expected = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\zelk]\n";
        if (!c.line_after.empty()) expected += c.line_after + "\n";
        EXPECT_EQ(Store(), expected);
    }
}

TEST_F(RegTest, SetRegValueOnAKeyThatDoesNotExistWritesNothing) {
    EXPECT_EQ(SetRegValue(HKEY_CLASSES_ROOT, kCommandKey, "", "x"), 0);
    EXPECT_FALSE(fs::exists(StorePath()));
    CreateRegKey(HKEY_CLASSES_ROOT, "Directory\\shell");
    const std::string before = Store();
    EXPECT_EQ(SetRegValue(HKEY_CLASSES_ROOT, kCommandKey, "", "x"), 0);
    EXPECT_EQ(SetRegValue(0x12345678, "Directory\\shell", "", "x"), 0) << "no such root";
    EXPECT_EQ(Store(), before);
}

TEST_F(RegTest, TheStoreReadsWhatAPersonMayWriteInIt) {
    Seed(
        "\xEF\xBB\xBFREGEDIT4\r\n"
        "; a note\r\n"
        "[HKEY_CLASSES_ROOT\\Drive\\shell\\zelk zip\\command]\r\n"
        "@ = \"\\\"/usr/bin/zelk\\\" %1\"\r\n"
        "\"lines\"=hex(1):61,0a,\\\r\n"
        "  62,00\r\n");
    CreateRegKey(HKEY_CLASSES_ROOT, "Directory\\shell\\zelk zip\\command");
    EXPECT_TRUE(TakeRegistryNotices().empty());
    std::string error;
    std::optional<RegistryStore> store = RegistryStore::Parse(Store(), error);
    ASSERT_TRUE(store) << error;
    RegistryKey *drive = store->Find("HKEY_CLASSES_ROOT\\Drive\\shell\\zelk zip\\command");
    ASSERT_TRUE(drive);
    ASSERT_EQ(drive->values.size(), 2u);
    EXPECT_EQ(drive->values[0].data, "\"/usr/bin/zelk\" %1");
    EXPECT_EQ(drive->values[1].data, "a\nb") << "a text with a line break keeps its bytes";
    EXPECT_NE(Store().find("\"lines\"=hex(1):61,0a,62,00\n"), std::string::npos);
    EXPECT_TRUE(store->Find("HKEY_CLASSES_ROOT\\Directory\\shell\\zelk zip\\command"));
}

TEST_F(RegTest, ADamagedStoreIsKeptAsideWithANoticeAndANewOneStarted) {
    const std::string damaged = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Drive]\n\"broken=\"x\n";
    Seed(damaged);
    CreateRegKey(HKEY_CLASSES_ROOT, "Drive\\shell");
    std::vector<fs::path> aside = KeptAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), damaged) << "kept byte for byte";
    std::vector<std::string> notices = TakeRegistryNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(aside[0].string()), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("line 4"), std::string::npos) << notices[0];
    EXPECT_EQ(Store(), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Drive]\n\n[HKEY_CLASSES_ROOT\\Drive\\shell]\n");

    Seed("not a registry file");  // a second damage finds a free name
    CreateRegKey(HKEY_CLASSES_ROOT, "Drive");
    EXPECT_EQ(KeptAside().size(), 2u);
}

TEST_F(RegTest, AStoreThatCannotBeReadIsRefusedAndLeftAsItIs) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    Seed("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Drive]\n");
    fs::permissions(StorePath(), fs::perms::none);
    CreateRegKey(HKEY_CLASSES_ROOT, "Directory");
    EXPECT_EQ(SetRegValue(HKEY_CLASSES_ROOT, "Drive", "", "x"), 0);
    fs::permissions(StorePath(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Store(), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Drive]\n");
    std::vector<std::string> notices = TakeRegistryNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0],
              "the registry file " + StorePath() + " cannot be read (Permission denied); it was left as it is");
    EXPECT_TRUE(KeptAside().empty());
}

TEST_F(RegTest, AStoreThatIsNoFileIsNeitherWaitedForNorReplaced) {
    for (const auto &[kind, make] : std::initializer_list<std::pair<const char *, std::function<void()>>>{
             {"a pipe", [&] { ASSERT_EQ(::mkfifo(StorePath().c_str(), 0600), 0); }},
             {"a folder", [&] { fs::create_directory(StorePath()); }}}) {
        SCOPED_TRACE(kind);
        fs::remove_all(StorePath());
        fs::create_directories(fs::path(StorePath()).parent_path());
        make();
        const auto type = fs::symlink_status(StorePath()).type();
        alarm(20);  // opening a FIFO that nobody writes would block here
        CreateRegKey(HKEY_CLASSES_ROOT, "Directory");
        alarm(0);
        EXPECT_EQ(fs::symlink_status(StorePath()).type(), type);
        std::vector<std::string> notices = TakeRegistryNotices();
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices[0].rfind("the registry file " + StorePath() + " cannot be read (it is ", 0), 0u)
            << notices[0];
        EXPECT_TRUE(KeptAside().empty());
    }
}

TEST_F(RegTest, WritesReplaceTheFileWholeAndLeaveNoTemporaryBehind) {
    CreateRegKey(HKEY_CLASSES_ROOT, "Drive");
    const auto inode = fs::status(StorePath());
    EXPECT_EQ(inode.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (int i = 0; i < 5; ++i) CreateRegKey(HKEY_CLASSES_ROOT, "Drive\\k" + std::to_string(i));
    for (const auto &entry : fs::directory_iterator(home / "zelk")) {
        std::string name = entry.path().filename();
        EXPECT_TRUE(name == "registry.reg" || name == "registry.reg.lock") << name;
    }
}

TEST_F(RegTest, TwoProgramsWritingAtOnceLoseNeithersKeys) {
    constexpr int kKeysEach = 25;
    std::vector<pid_t> writers;
    for (const char *who : {"a", "b"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kKeysEach; ++i) {
                std::string key = std::string("Software\\") + who + std::to_string(i);
                CreateRegKey(HKEY_CURRENT_USER, key);
                SetRegValue(HKEY_CURRENT_USER, key, "", who);
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string error;
    std::optional<RegistryStore> store = RegistryStore::Parse(Store(), error);
    ASSERT_TRUE(store) << error;
    for (const char *who : {"a", "b"}) {
        for (int i = 0; i < kKeysEach; ++i) {
            RegistryKey *key = store->Find(std::string("HKEY_CURRENT_USER\\Software\\") + who + std::to_string(i));
            ASSERT_TRUE(key) << who << i;
            ASSERT_EQ(key->values.size(), 1u) << who << i;
            EXPECT_EQ(key->values[0].data, who);
        }
    }
}

}  // namespace
}  // namespace zelk::testing
