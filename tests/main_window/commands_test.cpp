// The main window's commands: the log, a new output folder, the file manager.
#include "main_window_fixture.h"

namespace zelk::testing {
namespace {

TEST_F(MainWindowTest, ViewLogAndDoubleClickOpenTheLogInTheTextOpener) {
    Start(InputFolder());
    form->menu_view_log.Click();
    ASSERT_EQ(ui->messages.size(), 1u) << "before any run there is no log to open";
    EXPECT_EQ(ui->messages[0].text, "there is no log yet: a run writes one");
    EXPECT_TRUE(ui->launches.empty());
    EXPECT_FALSE(std::filesystem::exists(ProgramFolder() + "/log.txt")) << "no empty log is made either";

    WriteFile(ProgramFolder() + "/log.txt", "a run's log\r\n");
    form->menu_view_log.Click();
    form->iHm_list_info.DoubleClick();
    ASSERT_EQ(ui->launches.size(), 2u);
    for (const auto &launch : ui->launches)
        EXPECT_EQ(launch.argv, (std::vector<std::string>{"xdg-open", ProgramFolder() + "/log.txt"}));
}

TEST_F(MainWindowTest, MakeDirCreatesTheFolderAndMovesTheOutputListIntoIt) {
    Settings("[settings]\nnewdir=unzipped\n");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    ui->input_answers = {"new"};
    form->ihM_make_dir.Click();
    EXPECT_EQ(ui->inputs.at(0).default_text, "unzipped");
    EXPECT_EQ(ui->inputs.at(0).title, "Make Dir");
    EXPECT_TRUE(std::filesystem::is_directory(OutputFolder() + "/new"));
    EXPECT_EQ(form->iHm_dir_sortie.Path(), OutputFolder() + "/new");
    EXPECT_EQ(form->OutputPath, OutputFolder() + "/new/");
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(MainWindowTest, MakeDirOfAnExistingFolderSaysSoAndMovesThereAllTheSame) {
    std::filesystem::create_directory(OutputFolder() + "/new");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    ui->input_answers = {"new"};
    form->ihM_make_dir.Click();
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "dir allready exists");
    EXPECT_EQ(ui->messages[0].title, "error");
    EXPECT_EQ(form->iHm_dir_sortie.Path(), OutputFolder() + "/new");
}

TEST_F(MainWindowTest, MakeDirOfAFolderDifferingOnlyInCaseMakesIt) {
    std::filesystem::create_directory(OutputFolder() + "/new");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    ui->input_answers = {"NEW"};
    form->ihM_make_dir.Click();
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_TRUE(std::filesystem::is_directory(OutputFolder() + "/NEW"));
    EXPECT_EQ(form->iHm_dir_sortie.Path(), OutputFolder() + "/NEW");
}

TEST_F(MainWindowTest, MakeDirOverAFileIsRefusedAndStaysPut) {
    WriteFile(OutputFolder() + "/new", "kept");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    ui->input_answers = {"new"};
    form->ihM_make_dir.Click();
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text.rfind("cannot make the directory", 0), 0u);
    EXPECT_EQ(ReadFile(OutputFolder() + "/new"), "kept");
    EXPECT_EQ(form->iHm_dir_sortie.Path(), OutputFolder());
}

TEST_F(MainWindowTest, MakeDirCancelledCreatesNothingButRereadsTheOutputFolder) {
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    form->OutputPath = "stale";
    ui->input_answers = {""};
    form->ihM_make_dir.Click();
    EXPECT_EQ(form->OutputPath, OutputFolder() + "/");
    EXPECT_EQ(form->iHm_dir_sortie.Path(), OutputFolder());
}

TEST_F(MainWindowTest, MakeDirThatCannotBeMadeIsReported) {
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    ui->input_answers = {"missing/parent"};
    form->ihM_make_dir.Click();
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text.rfind("cannot make the directory", 0), 0u);
    EXPECT_EQ(form->iHm_dir_sortie.Path(), OutputFolder());
}

TEST_F(MainWindowTest, BrowseShowsTheOutputFolderMaximised) {
    Start(InputFolder());
    ASSERT_EQ(form->OutputPath, "") << "no output folder chosen yet";
    form->ihM_browse.Click();
    EXPECT_TRUE(ui->launches.empty()) << "the file manager is not started on an empty path";
    form->iHm_dir_sortie.SetPath(root / "my out");  // fails: not there
    std::filesystem::create_directory(root / "my out");
    form->iHm_dir_sortie.SetPath(root / "my out");
    form->ihM_browse.Click();
    ASSERT_EQ(ui->launches.size(), 1u);
    EXPECT_EQ(ui->launches[0].argv, (std::vector<std::string>{"xdg-open", root / "my out/"}));
    EXPECT_EQ(ui->launches[0].style, WindowStyle::kMaximizedFocus);
}

TEST_F(MainWindowTest, AboutWithoutReadmeLeavesTheListEmpty) {
    Start(InputFolder());
    form->about.Click();
    EXPECT_TRUE(ListLines().empty());
}

}  // namespace
}  // namespace zelk::testing
