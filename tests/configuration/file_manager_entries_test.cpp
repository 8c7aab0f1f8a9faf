// The "zelk zip" entries of the file managers, under the test's own XDG folders: what Save
// installs, that each entry starts the registered program on a folder with blanks in its
// name, and that "remove" takes away ours and nothing else.
#include <sys/stat.h>

#include <filesystem>

#include "configuration/file_manager_entries.h"
#include "configuration_fixture.h"
#include "support/run_program.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char *kFilled = "[settings]\nopen=test\nnewdir=unzipped\n";
constexpr const char *kUserActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<actions>\n"
    "<action>\n\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal &amp; Here</name>\n"
    "\t<unique-id>1-1</unique-id>\n\t<command>exo-open --launch TerminalEmulator</command>\n"
    "\t<patterns>*</patterns>\n\t<directories/>\n</action>\n"
    "</actions>\n";

class FileManagerEntriesTest : public ConfigurationTest {
protected:
    struct Entry {
        const char *kind;  // as launch_entry.py names it
        std::string path;
        bool executable;
    };
    std::vector<Entry> Entries() const {
        FileManagerEntryFiles files = FileManagerEntryLocations();
        return {{"desktop", files.desktop_entry, false},
                {"desktop", files.kde_service_menu, true},  // KDE runs only executable menus
                {"nemo", files.nemo_action, false},
                {"nautilus", files.nautilus_script, true},
                {"thunar", files.thunar_actions, false}};
    }
    std::string UcaPath() const { return root / "config/Thunar/uca.xml"; }
    ProgramResult Launcher(const std::vector<std::string> &args, const std::string &record = "") {
        std::vector<std::string> argv = {"/usr/bin/python3", LAUNCH_ENTRY};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, {{"RECORD", record}});
    }
};

TEST_F(FileManagerEntriesTest, SaveInstallsEntriesThatStartTheProgramOnTheClickedFolder) {
    fs::create_directories(root / "config/Thunar");
    WriteFile(UcaPath(), kUserActions);
    const std::string folder = root / "my archives/set 1";
    fs::create_directories(folder);
    Open(kFilled).iHm_save.Click();
    ASSERT_TRUE(form->CloseRequested());

    int n = 0;
    for (const Entry &entry : Entries()) {
        SCOPED_TRACE(entry.path);
        struct stat info {};
        ASSERT_EQ(::stat(entry.path.c_str(), &info), 0);
        EXPECT_EQ((info.st_mode & S_IXUSR) != 0, entry.executable);
        const std::string record = root / ("record" + std::to_string(n++));
        ProgramResult run = Launcher({entry.kind, entry.path, folder}, record);
        EXPECT_EQ(run.exit_status, 0) << run.errors;
        EXPECT_EQ(fs::exists(record) ? ReadFile(record) : "", "[" + folder + "]\n");
    }
    const std::string desktop_entry = FileManagerEntryLocations().desktop_entry;
    EXPECT_NE(ReadFile(desktop_entry).find("\nMimeType=inode/directory;\n"), std::string::npos);
    EXPECT_NE(ReadFile(desktop_entry).find("\nNoDisplay=true\n"), std::string::npos)
        << "no second launcher in the menu";
    EXPECT_NE(ReadFile(desktop_entry).find("\nIcon=org.zelk.zelk\n"), std::string::npos);
    for (const std::string &entry : {desktop_entry, FileManagerEntryLocations().kde_service_menu})
        EXPECT_NE(ReadFile(entry).find("\nTryExec=/"), std::string::npos) << entry;
    EXPECT_NE(ReadFile(FileManagerEntryLocations().nemo_action).find("\nDependencies=/"), std::string::npos);
    if (fs::exists("/usr/bin/desktop-file-validate")) {
        ProgramResult check = RunProgram({"/usr/bin/desktop-file-validate", desktop_entry});
        EXPECT_EQ(check.exit_status, 0);
        EXPECT_EQ(check.output + check.errors, "");
    } else {
        ADD_FAILURE() << "desktop-file-validate is missing (Debian package desktop-file-utils)";
    }
    ProgramResult names = Launcher({"thunar-names", UcaPath()});
    EXPECT_EQ(names.output, "Open Terminal & Here\nzelk zip\n") << "the user's action stays first";

    Open(kFilled).iHm_save.Click();  // a second Save replaces our entries, adds none
    EXPECT_EQ(Launcher({"thunar-names", UcaPath()}).output, "Open Terminal & Here\nzelk zip\n");

    form->iHm_efface.Click();
    for (const Entry &entry : Entries()) {
        if (entry.path != UcaPath()) {
            EXPECT_FALSE(fs::exists(entry.path)) << entry.path;
        }
    }
    EXPECT_EQ(ReadFile(UcaPath()), kUserActions) << "the user's actions file is as it was";
}

// GLib and KDE find the program before they expand "%%", Nemo and Thunar expand every '%':
// a program whose path holds field codes must still be the one each entry starts.
TEST_F(FileManagerEntriesTest, EveryEntryStartsAProgramWhosePathHoldsPercentSigns) {
    const std::string odd = root / "100%F %% %f tools/zelk";
    fs::create_directories(fs::path(odd).parent_path());
    fs::copy_file(Program(), odd);
    const std::string folder = root / "set 50%";
    fs::create_directories(folder);
    Open(kFilled).iHm_app_path.Type(odd);
    form->iHm_save.Click();
    ASSERT_TRUE(form->CloseRequested());
    int n = 0;
    for (const Entry &entry : Entries()) {
        SCOPED_TRACE(entry.path);
        const std::string record = root / ("percent" + std::to_string(n++));
        ProgramResult run = Launcher({entry.kind, entry.path, folder}, record);
        EXPECT_EQ(run.exit_status, 0) << run.errors;
        EXPECT_EQ(fs::exists(record) ? ReadFile(record) : "", "[" + folder + "]\n");
    }
    const std::string link = root / "data/zelk/zelk-program";
    EXPECT_TRUE(fs::is_symlink(link)) << "the desktop entries reach the program through a plain name";
    EXPECT_EQ(fs::read_symlink(link), odd);
    form->iHm_efface.Click();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "remove takes the link away too";
    EXPECT_TRUE(fs::exists(odd));
}

TEST_F(FileManagerEntriesTest, EntriesWhoseProgramHasGoneDoNothing) {
    const std::string folder = root / "set";
    fs::create_directories(folder);
    Open(kFilled).iHm_save.Click();
    ASSERT_TRUE(form->CloseRequested());
    fs::remove(Program());
    // The desktop entry, the service menu and the Nemo action name the program for their
    // file manager to hide them (TryExec, Dependencies); the script and the Thunar action,
    // whose formats cannot, check for it themselves.
    int n = 0;
    for (const Entry &entry : Entries()) {
        if (std::string(entry.kind) != "nautilus" && std::string(entry.kind) != "thunar") continue;
        SCOPED_TRACE(entry.path);
        const std::string record = root / ("gone" + std::to_string(n++));
        ProgramResult run = RunProgram({"/usr/bin/python3", LAUNCH_ENTRY, entry.kind, entry.path, folder},
                                       {{"RECORD", record}, {"LAUNCH_EXPECT_NOTHING", "1"}});
        EXPECT_EQ(run.errors, "") << "quietly";
        EXPECT_FALSE(fs::exists(record));
    }
}

TEST_F(FileManagerEntriesTest, FilesThatZelkDidNotWriteAreNeitherReplacedNorRemoved) {
    const FileManagerEntryFiles files = FileManagerEntryLocations();
    fs::create_directories(fs::path(files.nemo_action).parent_path());
    WriteFile(files.nemo_action, "[Nemo Action]\nName=mine\n");
    fs::create_directories(root / "config/Thunar");
    WriteFile(UcaPath(), "<actions><action><name>broken");  // not XML: left alone
    fs::create_directories(fs::path(files.nautilus_script).parent_path());
    ASSERT_EQ(::mkfifo(files.nautilus_script.c_str(), 0600), 0);  // reading it must not hang Save

    Open(kFilled).iHm_save.Click();
    EXPECT_EQ(ReadFile(files.nemo_action), "[Nemo Action]\nName=mine\n");
    EXPECT_EQ(ReadFile(UcaPath()), "<actions><action><name>broken");
    EXPECT_EQ(fs::status(files.nautilus_script).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::exists(files.desktop_entry)) << "the other entries are installed";

    form->iHm_efface.Click();
    EXPECT_EQ(ReadFile(files.nemo_action), "[Nemo Action]\nName=mine\n");
    EXPECT_EQ(ReadFile(UcaPath()), "<actions><action><name>broken");
    EXPECT_FALSE(fs::exists(files.desktop_entry));
}

TEST_F(FileManagerEntriesTest, ThunarsActionsFileGivenAsALinkStaysALink) {
    fs::create_directories(root / "dotfiles");
    WriteFile(root / "dotfiles/uca.xml", kUserActions);
    fs::permissions(root / "dotfiles/uca.xml", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(root / "config/Thunar");
    fs::create_symlink(root / "dotfiles/uca.xml", UcaPath());
    Open(kFilled).iHm_save.Click();
    EXPECT_TRUE(fs::is_symlink(UcaPath()));
    EXPECT_EQ(Launcher({"thunar-names", root / "dotfiles/uca.xml"}).output, "Open Terminal & Here\nzelk zip\n");
    EXPECT_EQ(fs::status(root / "dotfiles/uca.xml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    form->iHm_efface.Click();
    EXPECT_TRUE(fs::is_symlink(UcaPath()));
    EXPECT_EQ(ReadFile(root / "dotfiles/uca.xml"), kUserActions);
}

TEST_F(FileManagerEntriesTest, AFirstThunarActionKeepsTheSystemDefaults) {
    fs::create_directories(root / "no system defaults/Thunar");
    WriteFile(root / "no system defaults/Thunar/uca.xml", kUserActions);
    Open(kFilled).iHm_save.Click();
    EXPECT_EQ(Launcher({"thunar-names", UcaPath()}).output, "Open Terminal & Here\nzelk zip\n");
}

}  // namespace
}  // namespace zelk::testing
