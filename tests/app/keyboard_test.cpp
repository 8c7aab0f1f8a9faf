// The real windows under the keyboard and the mouse, on Qt's offscreen platform, driven by
// the autopilot as a person would: Return and Escape in every dialog, Tab over what shows,
// failures kept in view and marked, whole texts in the tips, dialogs inside the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"prog", "in", "out", "home"}) fs::create_directories(root / folder);
    }
    void Configure(const std::string &open) {
        WriteFile(root / "prog/zelk.ini", "[settings]\nopen=" + open + "\nnewdir=unzipped\n");
    }
    // The window, under the temporary home that RunProgram gives every program.
    ProgramResult Run(const std::string &script, const std::string &folder = "", const std::string &scale = "1") {
        return RunProgram({ZELK_BINARY, folder.empty() ? root / "in" : folder},
                          {{"QT_QPA_PLATFORM", "offscreen"},
                           {"QT_SCALE_FACTOR", scale},
                           {"ZELK_PROGRAM_DIR", root / "prog"},
                           {"ZELK_AUTOPILOT", script}},
                          "", 60);
    }
    bool ZipEngineBuilt() const { return fs::exists(fs::path(ZELK_BINARY).parent_path() / "libunzip32.so"); }
    TempDir root;
};

// The lines of `output` that begin with `prefix`, without it.
std::vector<std::string> LinesOf(const std::string &output, const std::string &prefix) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

std::string Repeat(const std::string &step, int times) {
    std::string script;
    for (int i = 0; i < times; ++i) script += step;
    return script;
}

TEST_F(KeyboardTest, FocusStartsOnTheInputFoldersAndTabReadsTheVisibleControlsInOrder) {
    WriteFile(root / "in/a.zip", "PK");
    struct Case {
        std::string mode;
        std::vector<std::string> order;
    };
    for (const Case &c :
         {Case{"test",
               {"iHm_dir_entree", "Option1", "Option2", "ihM_action", "iHm_list_info", "iHm_drive_entree",
                "iHm_dir_entree"}},
          Case{"extract",
               {"iHm_dir_entree", "iHm_drive_sortie", "ihM_make_dir", "ihM_browse", "iHm_dir_sortie", "Option1",
                "Option2", "ihM_action", "iHm_list_info", "iHm_drive_entree", "iHm_dir_entree"}}}) {
        SCOPED_TRACE(c.mode);
        Configure(c.mode);
        ProgramResult r = Run("print;" + Repeat("key Tab; print;", static_cast<int>(c.order.size()) - 1) + "close");
        ASSERT_EQ(r.exit_status, 0) << r.errors;
        EXPECT_EQ(LinesOf(r.output, "focus: "), c.order)
            << "the output folder's controls are out of Test mode's window";
    }
}

TEST_F(KeyboardTest, SpaceAndAltWithALetterPressWhatHasTheFocusOrTheMnemonic) {
    WriteFile(root / "in/a.zip", "PK");
    Configure("test");
    // Space on the "Extract" option that Tab reached; Alt+T is the action button's "&test".
    ProgramResult r = Run("key Tab; key Tab; key Space; print; close");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("Option2: on\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ihM_action: &extract\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("launch:"), std::string::npos) << "nothing was started";
    if (!ZipEngineBuilt()) GTEST_SKIP() << "the zip engine is not built";
    ProgramResult tested = Run("key Alt+t; print; close");
    ASSERT_EQ(tested.exit_status, 0) << tested.errors;
    EXPECT_NE(tested.output.find("caption: Zelk By Dravo  1 error(s) in thoses zips\n"), std::string::npos)
        << "Alt+T pressed \"&test\": " << tested.output;
}

TEST_F(KeyboardTest, ReturnSavesTheConfigurationAndEscapeIsItsCancel) {
    // No settings yet: the configuration opens first. Escape is Cancel, which warns while
    // the required fields are missing; Return in "Newdir alias" is Save, not the picker.
    ProgramResult r = Run("key Escape; click Option1; type ihm_newdir fresh; key Return; print; close");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("msgbox: attention: at least \"start with\" and \"newdir alias\" must be filled\n"
                            "caption: Zelk By Dravo\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("fileopen:"), std::string::npos) << r.output;
    EXPECT_NE(ReadFile(root / "prog/zelk.ini").find("newdir=fresh"), std::string::npos);

    // Filled in, Escape closes without writing.
    ProgramResult again = Run("click config; type ihm_newdir other; key Escape; print; close");
    ASSERT_EQ(again.exit_status, 0) << again.errors;
    EXPECT_NE(again.output.find("caption: Zelk By Dravo\n"), std::string::npos) << again.output;
    EXPECT_NE(ReadFile(root / "prog/zelk.ini").find("newdir=fresh"), std::string::npos) << "Escape saved nothing";
}

TEST_F(KeyboardTest, ReturnExtractsInTheUnrarAndUnaceDialogsAndEscapeClosesThem) {
    Configure("extract");
    for (const std::string dialog : {"unrar", "unace"}) {
        SCOPED_TRACE(dialog);
        // Return in "From" presses the extract button (which wants a destination), never "...".
        ProgramResult r =
            Run("click menu_" + dialog + "; type iHm_source /nothing; key Return; print; key Escape; print; close");
        ASSERT_EQ(r.exit_status, 0) << r.errors;
        EXPECT_NE(r.output.find("msgbox: error: looks like a field is empty\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("fileopen:"), std::string::npos) << r.output;
        const size_t after_escape = r.output.rfind("caption: ");
        EXPECT_EQ(r.output.compare(after_escape, 23, "caption: Zelk By Dravo\n"), 0) << "Escape closed the dialog";
    }
}

TEST_F(KeyboardTest, ReturnInTheFolderPickerIsOkAndMakesNoFolder) {
    Configure("extract");
    fs::create_directories(root / "out/pick");
    ProgramResult r =
        Run("click menu_unrar; click IhM_location2; dblclick iHm_dir_sortie; key Return; print;"
            "click IhM_location2; key Escape; print; key Escape; close",
            root / "out/pick");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    std::vector<std::string> destinations = LinesOf(r.output, "Ihm_dest: ");
    ASSERT_EQ(destinations.size(), 2u) << r.output;
    EXPECT_FALSE(destinations[0].empty()) << "OK put the folder shown into the box";
    EXPECT_EQ(destinations[1], destinations[0]) << "Escape is Cancel: the result stays";
    EXPECT_EQ(r.output.find("inputbox: Make Dir"), std::string::npos) << "MakeDir was not pressed";
    EXPECT_FALSE(fs::exists(root / "out/pick/unzipped"));
}

// Twelve archives, the seventh of which is no zip: the Messages list ends on it, in view and
// marked, its text as the run wrote it.
TEST_F(KeyboardTest, ARunLeavesItsFirstFailureInViewAndMarked) {
    if (!ZipEngineBuilt()) GTEST_SKIP() << "the zip engine is not built";
    ASSERT_EQ(
        std::system(("cd " + (root / "in") + " && echo hello > a.txt && zip -qX good.zip a.txt && rm a.txt").c_str()),
        0);
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "set%02d.zip", i);
        if (i == 7)
            WriteFile(root / "in/" + name, "not a zip");
        else
            fs::copy_file(root / "in/good.zip", root / "in/" + name);
    }
    fs::remove(root / "in/good.zip");
    Configure("test");
    const std::string shot = SCREENSHOT_FOLDER "/main_window_12_archives.png";
    ProgramResult r = Run("click ihM_action; print; snapshot " + shot + "; close");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    ASSERT_NE(r.output.find("iHm_list_info: set07.zip  error #"), std::string::npos) << r.output;
    EXPECT_EQ(LinesOf(r.output, "marked: "), std::vector<std::string>{"iHm_list_info 7"});
    std::vector<std::string> shown = LinesOf(r.output, "in view: iHm_list_info ");
    ASSERT_EQ(shown.size(), 1u) << "12 lines and a header do not fit: " << r.output;
    int first = -1, last = -1;
    ASSERT_EQ(std::sscanf(shown[0].c_str(), "%d-%d", &first, &last), 2);
    EXPECT_LE(first, 7);
    EXPECT_GE(last, 7);
}

TEST_F(KeyboardTest, TheSetCheckOpensInsideTheScreenAndADragOverALineBreakReachesTheNumberBox) {
    if (!ZipEngineBuilt()) GTEST_SKIP() << "the zip engine is not built";
    // A long description whose count is split over two lines, far down.
    std::string diz;
    for (int i = 1; i <= 60; ++i) diz += "line " + std::to_string(i) + " of the description\r\n";
    diz += "disks in the set: 12\r\nof them\r\n";
    for (int i = 63; i <= 80; ++i) diz += "line " + std::to_string(i) + "\r\n";
    WriteFile(root / "file_id.diz", diz);
    ASSERT_EQ(std::system(("cd " + root.Path() + " && zip -qjX in/set01.zip file_id.diz").c_str()), 0);
    Configure("test");
    const std::string shot = SCREENSHOT_FOLDER "/confirm_long_description.png";
    ProgramResult r = Run("click count_files_menu; mark Text1 12\\nof; print; snapshot " + shot +
                          "; click ok; print; key Escape; close");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    const std::string marked = r.output.substr(0, r.output.find("caption:", r.output.find("caption: Inf") + 1));
    EXPECT_NE(marked.find("Text3: 12\\nof\n"), std::string::npos)
        << "the selection, its line break included: " << marked;
    EXPECT_NE(marked.find("selected: Text1 12\\nof\n"), std::string::npos) << "the text was not written again";
    std::vector<std::string> text_view = LinesOf(marked, "in view: Text1 ");
    ASSERT_EQ(text_view.size(), 1u);
    int first = -1, last = -1;
    ASSERT_EQ(std::sscanf(text_view[0].c_str(), "%d-%d", &first, &last), 2);
    EXPECT_GT(first, 0) << "the description stays where the drag was, not back at line 1";
    EXPECT_GE(last, 61);

    std::smatch place;
    const std::string window = LinesOf(marked, "window: ").at(0);
    ASSERT_TRUE(std::regex_match(
        window, place, std::regex(R"((-?\d+),(-?\d+) (\d+)x(\d+) on a screen area of (-?\d+),(-?\d+) (\d+)x(\d+))")))
        << window;
    auto at = [&](int i) { return std::stoi(place[static_cast<size_t>(i)]); };
    EXPECT_GE(at(1), at(5));
    EXPECT_GE(at(2), at(6));
    EXPECT_LE(at(1) + at(3), at(5) + at(7)) << window;
    EXPECT_LE(at(2) + at(4), at(6) + at(8)) << window;
    // "12\nof" is no number: the count says so; Return in the box counts as the button does.
    EXPECT_NE(r.output.find("msgbox: error: number of files is not"), std::string::npos) << r.output;
}

TEST_F(KeyboardTest, MissingVolumesAreMarkedAndTheCountRunsOnReturn) {
    if (!ZipEngineBuilt()) GTEST_SKIP() << "the zip engine is not built";
    WriteFile(root / "a.txt", "a");
    for (const char *name : {"set01.zip", "set02.zip", "set04.zip"})
        ASSERT_EQ(std::system(("cd " + root.Path() + " && zip -qjX in/" + name + " a.txt").c_str()), 0);
    Configure("test");
    ProgramResult r = Run("click count_files_menu; type Text3 4; key Return; print; key Escape; print; close");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("List1: set03.zip  Missing\n"), std::string::npos) << r.output;
    EXPECT_EQ(LinesOf(r.output, "marked: "), std::vector<std::string>{"List1 2"}) << "the text stays, the mark shows";
    EXPECT_EQ(r.output.substr(r.output.rfind("caption: "), 23), "caption: Zelk By Dravo\n");
}

TEST_F(KeyboardTest, ALongUnrarReasonShowsWholeInItsTip) {
    const fs::path rar = fs::path(ZELK_SHARED_FIXTURES) / "rar/test_rar_multivolume_multiple_files.part1.rar";
    if (!fs::exists(rar)) GTEST_SKIP() << "no shared fixtures at " << ZELK_SHARED_FIXTURES;
    if (!fs::exists(fs::path(ZELK_BINARY).parent_path() / "libunrar.so"))
        GTEST_SKIP() << "the RAR library is not built";
    WriteFile(root / "in/not.rar", "no RAR archive at all");
    Configure("extract");
    const std::string dest = root / "out/";
    const std::string shot = SCREENSHOT_FOLDER "/unrar_kept.png";
    ProgramResult r = Run("click menu_unrar; type iHm_source " + rar.string() + "; type Ihm_dest " + dest +
                          "; click IhM_unrar; click IhM_unrar; print; snapshot " + shot + "; type iHm_source " +
                          (root / "in/not.rar") + "; click IhM_unrar; print; key Escape; close");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    const std::string kept = r.output.substr(0, r.output.find("caption:", r.output.find("caption: Unrar") + 1));
    std::vector<std::string> tips = LinesOf(kept, "tip: IhM_info ");
    ASSERT_FALSE(tips.empty()) << kept;
    EXPECT_NE(tips[0].find("(kept: a file of that name exists already)"), std::string::npos) << tips[0];
    EXPECT_NE(kept.find("IhM_info: Nothing to extract or failed !\n"), std::string::npos);

    const std::string refused = r.output.substr(r.output.rfind("caption: Unrar"));
    EXPECT_NE(refused.find("IhM_info: Failed to open RAR archive !\n"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("IhM_info: not opened"), std::string::npos) << "one result line, as the dialog gives it";
    EXPECT_NE(refused.find("tip: IhM_info 0: not opened: not a RAR archive"), std::string::npos) << refused;
    EXPECT_NE(refused.find("marked: IhM_info 0"), std::string::npos);
}

// Every window at 100 % and 200 %, during a run and after it, for a person to look at
// (build/screenshots/); a start from the build folder says once what a Save registers.
TEST_F(KeyboardTest, EveryWindowIsPicturedDuringAndAfterARunAtBothScales) {
    if (!ZipEngineBuilt()) GTEST_SKIP() << "the zip engine is not built";
    WriteFile(root / "a.txt", std::string(200000, 'a'));
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in/set%02d.zip", i);
        if (i == 7) {
            WriteFile(root / name, "not a zip");
            continue;
        }
        ASSERT_EQ(std::system(("cd " + root.Path() + " && zip -qjX " + name + " a.txt").c_str()), 0);
    }
    for (const std::string scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        const std::string shot = std::string(SCREENSHOT_FOLDER) + "/x" + scale + "_";
        WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=unzipped\nallow_cancel=1\n");
        ProgramResult r = Run("click ihM_action; meanwhile snapshot " + shot + "main_during_run.png; snapshot " + shot +
                                  "main_after_run.png; click count_files_menu; snapshot " + shot +
                                  "confirm.png; key Escape; click config; snapshot " + shot +
                                  "configuration.png; key Escape; click menu_unrar; snapshot " + shot +
                                  "unrar.png; click IhM_location2; snapshot " + shot +
                                  "browse.png; key Escape; key Escape; click menu_unace; snapshot " + shot +
                                  "unace.png; key Escape; close",
                              "", scale);
        ASSERT_EQ(r.exit_status, 0) << r.errors;
        for (const char *window :
             {"main_during_run", "main_after_run", "confirm", "configuration", "unrar", "browse", "unace"})
            EXPECT_GT(fs::file_size(shot + window + ".png"), 1000u) << window;
        const std::string notice = "zelk: started from its build folder";
        ASSERT_NE(r.errors.find(notice), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find(notice, r.errors.find(notice) + 1), std::string::npos) << "said once";
        EXPECT_NE(r.errors.find("a Save in the configuration registers this build's program"), std::string::npos);
    }
}

}  // namespace
}  // namespace zelk::testing
