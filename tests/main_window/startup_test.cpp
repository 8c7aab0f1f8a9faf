// The main window's start-up, scan, mode, folder lists and shut-down, as a user sees them.
#include "main_window_fixture.h"

#include <cerrno>
#include <cstring>

#include "backends/overwrite_choice.h"

namespace zelk::testing {
namespace {

using Lines = std::vector<std::string>;

TEST_F(MainWindowTest, ScanListsTheArchivesUnderAHeaderAndCountsAFolderNamedLikeOne) {
    Archives({"b.zip", "a.zip", "readme.txt", "bad\xff.zip"});
    std::filesystem::create_directory(InputFolder() + "/old.zip");
    Start(InputFolder());
    EXPECT_EQ(ListLines(),
              (Lines{"===== file(s) in " + InputFolder() + "/ =====", "a.zip", "b.zip", "bad\xff.zip", "old.zip"}));
    EXPECT_EQ(ArchiveCount, 4);
    EXPECT_EQ(ArchiveNames[3], "bad\xff.zip") << "kept byte for byte";
    EXPECT_EQ(InputPath, InputFolder() + "/");
    EXPECT_TRUE(form->ihM_action.Enabled());
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(MainWindowTest, FolderWithoutArchivesSaysSoAndDisablesTheButton) {
    Start(InputFolder());
    EXPECT_EQ(ListLines(), Lines{"no files to test or extract"});
    EXPECT_EQ(ArchiveCount, 0);
    EXPECT_FALSE(form->ihM_action.Enabled());
}

// The arguments come already split: the folder is taken exactly as given, a '"' in its
// name included, and one that is not there is said, not swapped for another folder.
TEST_F(MainWindowTest, CommandLineIsTakenExactlyAndBeatsTheStartFolder) {
    std::filesystem::create_directories(root / "My \"Zips\"");
    WriteFile(root / "My \"Zips\"/x.zip", "");
    Settings("[settings]\nstart_dir=" + InputFolder() + "/\n");
    Start(root / "My \"Zips\"");
    EXPECT_EQ(InputPath, root / "My \"Zips\"/");
    EXPECT_EQ(form->iHm_dir_entree.Path(), root / "My \"Zips\"");
    EXPECT_TRUE(ui->messages.empty());

    Start("\"" + (root / "My \"Zips\"") + "\"");
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "looks like there is no\r\ndirectory with that name");
}

TEST_F(MainWindowTest, StartFolderIsUsedWithoutACommandLine) {
    Archives({"a.zip"});
    Settings("[settings]\nstart_dir=" + InputFolder() + "/\n");
    Start("");
    EXPECT_EQ(InputPath, InputFolder() + "/");
    EXPECT_EQ(ArchiveCount, 1);
}

TEST_F(MainWindowTest, MissingCommandLineFolderIsReportedEvenWithAStartFolder) {
    Settings("[settings]\nstart_dir=" + InputFolder() + "/\n");
    Start(root / "nowhere");
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "looks like there is no\r\ndirectory with that name");
    EXPECT_EQ(ui->messages[0].style, kCritical);
    EXPECT_EQ(ui->messages[0].title, "error");
    EXPECT_NE(InputPath, InputFolder() + "/");
}

// Each start text that names no folder gets the one "no such folder" box and nothing more;
// the window then scans the folder it started on.
struct NoFolderCase {
    const char *name;
    const char *start;  // under the test's root
};

class StartFolderMissing : public MainWindowTest, public ::testing::WithParamInterface<NoFolderCase> {};

TEST_P(StartFolderMissing, GetsTheNoSuchFolderBoxAlone) {
    WriteFile(root / "notes.txt", "");
    const std::string start = root / GetParam().start;
    Start(start);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "looks like there is no\r\ndirectory with that name");
    EXPECT_NE(InputPath, AddBackslash(start));
}

INSTANTIATE_TEST_SUITE_P(Starts, StartFolderMissing,
                         ::testing::Values(NoFolderCase{"parent_missing_too", "nowhere/deeper/still"},
                                           NoFolderCase{"a_file_not_a_folder", "notes.txt"},
                                           NoFolderCase{"folder_in_the_wrong_case", "IN"},
                                           NoFolderCase{"below_a_file", "notes.txt/sub"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, UnreadableStartFolderIsReportedWithItsReasonAndNotEntered) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    std::filesystem::create_directory(root / "locked");
    std::filesystem::permissions(root / "locked", std::filesystem::perms::none);
    Start(root / "locked");
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text,
              "cannot open the directory\r\n" + root / "locked/" + "\r\n" + std::strerror(EACCES));
    EXPECT_NE(InputPath, root / "locked/");
}

TEST_F(MainWindowTest, ArchiveNamesGrowFromThirtyOnAndNeverShrink) {
    for (int i = 1; i <= 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "set%02d.zip", i);
        WriteFile(InputFolder() + "/" + name, "");
    }
    Start(InputFolder());
    EXPECT_EQ(ArchiveNames.size(), 41u);
    EXPECT_EQ(ArchiveNames[40], "set40.zip");
    std::filesystem::create_directories(root / "few");
    for (const char *name : {"a.zip", "b.zip", "c.zip"}) WriteFile(root / "few/" + name, "");
    form->iHm_dir_entree.SetPath(root / "few");
    EXPECT_EQ(ArchiveCount, 3);
    EXPECT_EQ(ArchiveNames[3], "c.zip");
    EXPECT_EQ(ArchiveNames[4], "set04.zip") << "older names stay above the count";
    EXPECT_EQ(ArchiveNames.size(), 41u);
}

TEST_F(MainWindowTest, ThirtyOneArchivesResizeAtTheThirtiethAndThirtyFirst) {
    for (int i = 1; i <= 31; ++i) WriteFile(InputFolder() + "/" + std::to_string(100 + i) + ".zip", "");
    Start(InputFolder());
    EXPECT_EQ(ArchiveNames.size(), 32u);
    for (int i = 1; i <= 31; ++i) EXPECT_EQ(ArchiveNames[static_cast<size_t>(i)], std::to_string(100 + i) + ".zip");
}

struct ModeCase {
    const char *name;
    const char *open;
    const char *caption;
    const char *frame;
    int width;
    bool option_menus_enabled;
};

class ModeTest : public MainWindowTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, StartModeSetsButtonFrameMenusAndWidth) {
    Archives({"a.zip"});
    Settings(std::string("[settings]\nopen=") + GetParam().open + "\nnewdir=new\n");
    Start(InputFolder());
    EXPECT_EQ(form->ihM_action.Caption(), GetParam().caption);
    EXPECT_EQ(form->Frame2.Caption(), GetParam().frame);
    EXPECT_EQ(form->Width(), GetParam().width);
    if (GetParam().width != 9915) {
        EXPECT_EQ(form->Frame3.Width(), GetParam().width - 200);
        EXPECT_EQ(form->iHm_list_info.Width(), GetParam().width - 400);
        EXPECT_EQ(form->overwrite_menu.Enabled(), GetParam().option_menus_enabled);
        EXPECT_EQ(form->usezipdir_menu.Enabled(), GetParam().option_menus_enabled);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest,
                         ::testing::Values(ModeCase{"test", "test", "&test", "archive(s) to test", 4965, false},
                                           ModeCase{"extract", "extract", "&extract", "archive(s) to extract", 10035,
                                                    true},
                                           ModeCase{"capital_Extract_picks_nothing", "Extract", "", "", 9915, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, CountFilesIsOfferedOnlyInTestModeWithArchives) {
    Archives({"a.zip"});
    Settings("[settings]\nopen=test\n");
    Start(InputFolder());
    form->ApplyActionMode();
    EXPECT_TRUE(form->count_files_menu.Enabled());
    form->iHm_dir_entree.SetPath(OutputFolder());  // no archives there
    EXPECT_FALSE(form->count_files_menu.Enabled());
    form->Option2.Click();
    form->iHm_dir_entree.SetPath(InputFolder());
    EXPECT_FALSE(form->count_files_menu.Enabled());
}

TEST_F(MainWindowTest, ExtractModeFillsTheRequestFromTheTicks) {
    Archives({"a.zip"});
    Settings("[settings]\nopen=extract\nDir=1\noverwrite=0\n");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    form->ApplyActionMode();
    EXPECT_EQ(UnzipRequest.test, 0);
    EXPECT_EQ(UnzipRequest.honor_dirs, 1);
    EXPECT_EQ(UnzipRequest.overwrite, 0);
    EXPECT_EQ(UnzipRequest.extract_dir, OutputFolder() + "/");
    EXPECT_EQ(form->OutputPath, OutputFolder() + "/");
    form->Option1.Click();
    EXPECT_EQ(UnzipRequest.test, 1);
    EXPECT_EQ(UnzipRequest.extract_dir, InputFolder() + "/");
}

TEST_F(MainWindowTest, AllowCancelTakesEffectAtTheNextModeChange) {
    Settings("[settings]\nopen=test\n");
    Start(InputFolder());
    form->allow_cancel_menu.Click();
    EXPECT_EQ(AllowCancel, 0);
    form->Frame1.Click();
    EXPECT_EQ(AllowCancel, -1);
}

TEST_F(MainWindowTest, TheOverwriteTickReachesTheRarAndAceBackEndsAtTheNextModeChange) {
    Settings("[settings]\nopen=extract\noverwrite=0\n");
    Start(InputFolder());
    EXPECT_EQ(OverwriteExisting, 0);
    form->overwrite_menu.Click();
    form->Frame1.Click();
    EXPECT_EQ(OverwriteExisting, -1);
    form->overwrite_menu.Click();
    form->Frame1.Click();
    EXPECT_EQ(OverwriteExisting, 0);
}

TEST_F(MainWindowTest, SameDirMovesTheOutputFolderWithTheInputFolder) {
    Settings("[settings]\nsame=1\n");
    Start(OutputFolder());
    form->iHm_dir_entree.SetPath(InputFolder());
    EXPECT_EQ(form->iHm_dir_sortie.Path(), InputFolder());
    EXPECT_EQ(form->OutputPath, InputFolder() + "/");
    EXPECT_EQ(SameDir, -1);
}

TEST_F(MainWindowTest, DriveThatCannotBeEnteredSaysDeviceNotReady) {
    Start(InputFolder());
    form->iHm_drive_entree.SetDrives({"/", root / "gone"});
    form->iHm_drive_entree.Pick(1);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "device not ready");
    EXPECT_EQ(ui->messages[0].title, "device not ready");
    EXPECT_EQ(form->iHm_dir_entree.Path(), InputFolder()) << "the folder list stays";
    EXPECT_EQ(form->iHm_drive_entree.Drive(), root / "gone") << "the drive list keeps the pick";
}

TEST_F(MainWindowTest, TicksAreReadAsNonZeroAndWrittenAsOne) {
    Settings("[settings]\noverwrite=5\nallow_cancel=0\nsame=1\n");
    Start(InputFolder());
    EXPECT_TRUE(form->overwrite_menu.Checked());
    EXPECT_FALSE(form->allow_cancel_menu.Checked());
    EXPECT_TRUE(form->menu_same.Checked());
    form->close_done_menu.Click();
    form->Unload();
    std::string ini = ReadFile(ProgramFolder() + "/zelk.ini");
    EXPECT_NE(ini.find("overwrite=1\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("close_done=1\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("same=1\n"), std::string::npos) << ini;
}

TEST_F(MainWindowTest, RememberedPositionNeedsBothTextsAndIsWrittenFromTheWindow) {
    Settings("[settings]\nremember=1\nLeft=1620\n");
    Start(InputFolder());
    EXPECT_EQ(form->Left(), 750) << "top is empty: the window keeps its place";
    form->Move(3000, 1500);
    form->Unload();
    std::string ini = ReadFile(ProgramFolder() + "/zelk.ini");
    EXPECT_NE(ini.find("Left=3000\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Top=1500\n"), std::string::npos) << ini;
    ResetUnzipModuleState();
    Start(InputFolder());
    EXPECT_EQ(form->Left(), 3000);
    EXPECT_EQ(form->Top(), 1500);
}

TEST_F(MainWindowTest, ClearedRememberKeepsTheStoredPosition) {
    Settings("[settings]\nremember=0\nLeft=1620\nTop=1200\n");
    Start(InputFolder());
    form->Move(3000, 1500);
    form->Unload();
    std::string ini = ReadFile(ProgramFolder() + "/zelk.ini");
    EXPECT_NE(ini.find("Left=1620\nTop=1200\n"), std::string::npos) << ini;
}

TEST_F(MainWindowTest, ExitWritesTheSettingsOnceAndEndsAtOnce) {
    Start(InputFolder());
    form->menu_same.Click();
    EXPECT_THROW(form->exit_menu.Click(), ProgramEnded);
    EXPECT_NE(ReadFile(ProgramFolder() + "/zelk.ini").find("same=1"), std::string::npos);
}

TEST_F(MainWindowTest, TimerCutsTheCaptionBackAndStops) {
    Start(InputFolder());
    form->SetCaption("Zelk By Dravo  100%");
    form->Timer1.SetEnabled(true);
    form->Timer1.Tick();
    EXPECT_EQ(form->Caption(), "Zelk By Dravo ");
    EXPECT_FALSE(form->Timer1.Enabled());
}

TEST_F(MainWindowTest, DamagedSettingsFileStillStartsTheWindow) {
    Archives({"a.zip"});
    WriteFile(ProgramFolder() + "/zelk.ini",
              std::string(1, '\0') + "\xff[[[\nopen\n=\n[settings]\nopen=test\nnewdir=n");
    Start(InputFolder());
    EXPECT_EQ(form->ihM_action.Caption(), "&test");
    EXPECT_EQ(ArchiveCount, 1);
}

}  // namespace
}  // namespace zelk::testing
