// The folder picker as its callers and a user meet it: where it opens, what OK, Cancel
// and MakeDir leave in BrowseResult, and how it stays usable when a folder misbehaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dialogs/browse.h"
#include "settings/program_values.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "toolkit/headless_ui.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

std::string CurrentFolder() { return fs::current_path().string(); }

class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowseStart.clear();
        BrowseResult.clear();
        NewdirAlias = "unzipped";
        fs::create_directories(root / "shown");
    }
    // Opens the picker on `start` (nothing when empty), as the unrar dialog does.
    BrowseForm &Open(const std::string &start) {
        BrowseStart = start;
        form = std::make_unique<BrowseForm>(ui);
        form->EnsureLoaded();
        return *form;
    }
    std::string Shown() const { return root / "shown"; }

    TempDir root;
    HeadlessUi ui{"/nonexistent-program-folder"};
    std::unique_ptr<BrowseForm> form;
};

TEST_F(BrowseTest, OkGivesTheFolderShownWithOneTrailingSlash) {
    struct Case {
        const char *situation;
        std::string folder, expected;
    } cases[] = {
        {"a root", "/", "/"},
        {"an ordinary folder", Shown(), Shown() + "/"},
        {"a folder given with its slash", Shown() + "/", Shown() + "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        Open(c.folder).ihM_ok.Click();
        EXPECT_EQ(BrowseResult, c.expected);
        EXPECT_TRUE(form->CloseRequested());
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST_F(BrowseTest, OpensOnTheCurrentFolderWithoutAStartAndDriveListFollowsTheFolder) {
    Open("");
    EXPECT_EQ(form->iHm_dir_sortie.Path(), CurrentFolder());
    Open(Shown());
    EXPECT_EQ(form->iHm_dir_sortie.Path(), Shown());
    EXPECT_EQ(form->iHm_drive_sortie.Drive(), DriveOfPath(form->iHm_drive_sortie.Drives(), Shown()));
}

TEST_F(BrowseTest, CancelAndTheCloseBoxKeepAnEarlierPick) {
    BrowseResult = "/earlier/";
    Open(Shown()).ihM_cancel.Click();
    EXPECT_TRUE(form->CloseRequested());
    EXPECT_EQ(BrowseResult, "/earlier/");
    Open(Shown()).RequestClose();
    EXPECT_EQ(BrowseResult, "/earlier/");
}

TEST_F(BrowseTest, MakeDirOffersTheNewdirAliasAndSetsTheResultBeforeLookingAtTheAnswer) {
    Open(Shown());
    NewdirAlias = "";
    ui.input_answers = {""};
    form->ihM_make_dir.Click();
    ASSERT_EQ(ui.inputs.size(), 1u);
    EXPECT_EQ(ui.inputs[0].prompt, "Make Dir");
    EXPECT_EQ(ui.inputs[0].title, "Make Dir");
    EXPECT_EQ(ui.inputs[0].default_text, "");
    EXPECT_EQ(BrowseResult, Shown() + "/") << "set even though nothing was made";
    EXPECT_TRUE(fs::is_empty(Shown()));
    EXPECT_EQ(form->iHm_dir_sortie.Path(), Shown());

    NewdirAlias = "unzipped";
    ui.input_answers.clear();  // the user takes the default answer
    form->ihM_make_dir.Click();
    EXPECT_EQ(ui.inputs.back().default_text, "unzipped");
    EXPECT_TRUE(fs::is_directory(Shown() + "/unzipped"));
    EXPECT_EQ(form->iHm_dir_sortie.Path(), Shown() + "/unzipped") << "the list shows the new folder";
    EXPECT_EQ(BrowseResult, Shown() + "/") << "the folder where MakeDir was pressed";
    EXPECT_FALSE(form->CloseRequested()) << "the user still has to press OK";
    form->ihM_ok.Click();
    EXPECT_EQ(BrowseResult, Shown() + "/unzipped/");
}

TEST_F(BrowseTest, MakeDirOnNamesThatAreTakenOrRefused) {
    const bool root_user = geteuid() == 0;
    struct Case {
        const char *situation;
        std::string answer;
        std::string message_start;  // empty: no message
        std::string folder_after;   // relative to the shown folder, "" for itself
        bool made;
    } cases[] = {
        {"an existing folder", "old", "dir allready exists", "old", false},
        {"a name that differs only in case", "OLD", "", "OLD", true},
        {"a name held by a file", "file.txt", "there is a file with that name\r\n" + Shown() + "/file.txt", "", false},
        {"a name held by a link to nowhere", "dangling", "there is a file with that name", "", false},
        {"a name below a missing folder", "missing/new", "cannot make the directory\r\n", "", false},
        {"a folder that may not be written", "locked/new", root_user ? "" : "cannot make the directory\r\n",
         root_user ? "locked/new" : "", root_user},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(Shown());
        fs::create_directories(Shown() + "/old");
        fs::create_directories(Shown() + "/locked");
        WriteFile(Shown() + "/file.txt", "kept");
        fs::create_symlink(root / "nowhere", Shown() + "/dangling");
        fs::permissions(Shown() + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        ui.messages.clear();

        Open(Shown());
        ui.input_answers = {c.answer};
        form->ihM_make_dir.Click();
        if (c.message_start.empty()) {
            EXPECT_TRUE(ui.messages.empty());
        } else {
            ASSERT_EQ(ui.messages.size(), 1u);
            EXPECT_EQ(ui.messages[0].text.rfind(c.message_start, 0), 0u) << ui.messages[0].text;
            EXPECT_EQ(ui.messages[0].style, kCritical);
            EXPECT_EQ(ui.messages[0].title, "error");
        }
        std::string expected = c.folder_after.empty() ? Shown() : Shown() + "/" + c.folder_after;
        EXPECT_EQ(form->iHm_dir_sortie.Path(), expected);
        EXPECT_EQ(fs::is_directory(Shown() + "/" + c.answer), c.made || c.answer == "old");
        EXPECT_EQ(ReadFile(Shown() + "/file.txt"), "kept");
        EXPECT_FALSE(form->CloseRequested());
        form->ihM_ok.Click();  // still usable
        EXPECT_EQ(BrowseResult, expected + "/");
        fs::permissions(Shown() + "/locked", fs::perms::owner_all);
    }
}

TEST_F(BrowseTest, AStartFolderThatIsGoneIsReportedAndThePickerOpensWhereItIs) {
    Open(root / "gone");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "cannot open the directory\r\n" + (root / "gone") + "\r\nNo such file or directory");
    EXPECT_EQ(form->iHm_dir_sortie.Path(), CurrentFolder());
    form->ihM_ok.Click();
    EXPECT_EQ(BrowseResult, AddBackslash(CurrentFolder()));
}

TEST_F(BrowseTest, ADriveThatIsNotReadyIsReportedAndTheListsStayTogether) {
    Open(Shown());
    std::vector<std::string> drives = form->iHm_drive_sortie.Drives();
    drives.push_back(root / "unmounted");
    form->iHm_drive_sortie.SetDrives(drives);
    form->iHm_drive_sortie.Pick(static_cast<int>(drives.size()) - 1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "device not ready");
    EXPECT_EQ(ui.messages[0].title, "device not ready");
    EXPECT_EQ(form->iHm_dir_sortie.Path(), Shown());
    EXPECT_EQ(form->iHm_drive_sortie.Drive(), DriveOfPath(drives, Shown()));
}

TEST_F(BrowseTest, ShowBrowseRunsAFreshPickerModally) {
    BrowseStart = Shown();
    ui.drive_modal = [](Form &shown) {
        auto &picker = dynamic_cast<BrowseForm &>(shown);
        EXPECT_EQ(picker.Caption(), "Browse");
        picker.ihM_ok.Click();
    };
    ShowBrowse(ui);
    EXPECT_EQ(ui.modal_forms_shown, 1);
    EXPECT_EQ(BrowseResult, Shown() + "/");
    EXPECT_EQ(BrowseStart, Shown()) << "the picker never empties it";
}

}  // namespace
}  // namespace zelk::testing
