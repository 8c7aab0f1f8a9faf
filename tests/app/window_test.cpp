// The real zelk window, on Qt's offscreen platform: started on a folder of zips, it shows
// them, runs, takes a screenshot, and writes its settings when closed.
#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <map>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "prog");
        std::filesystem::create_directories(root / "in");
        std::filesystem::create_directories(root / "out");
    }
    // Runs the window on `folder` with an autopilot script.
    ProgramResult Run(const std::string &folder, const std::string &script) {
        return RunProgram({ZELK_BINARY, folder}, Environment(script), "", 30);
    }
    // The window on the offscreen platform, with every per-user folder in the test's own.
    std::map<std::string, std::string> Environment(const std::string &script) {
        return {{"QT_QPA_PLATFORM", "offscreen"},
                {"ZELK_PROGRAM_DIR", root / "prog"},
                {"ZELK_AUTOPILOT", script},
                {"XDG_RUNTIME_DIR", root.Path()},
                {"HOME", root / "home"},
                {"XDG_CONFIG_HOME", root / "home/.config"},
                {"XDG_DATA_HOME", root / "home/.local/share"},
                {"XDG_STATE_HOME", root / "home/.local/state"}};
    }
    TempDir root;
};

TEST_F(WindowTest, ShowsTheFolderOfItsCommandLineAndSavesSettingsWhenClosed) {
    for (const char *name : {"set01.zip", "set02.zip", "set03.zip"}) WriteFile(root / "in/" + name, "PK");
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\nsame=1\n");
    std::string shot = SCREENSHOT_FOLDER "/main_window.png";
    ProgramResult result = Run(root / "in", "print;snapshot " + shot + ";close");
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_NE(result.output.find("caption: Zelk By Dravo\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("iHm_list_info: ===== file(s) in " + (root / "in/") +
                                 " =====\n"
                                 "iHm_list_info: set01.zip\niHm_list_info: set02.zip\n"
                                 "iHm_list_info: set03.zip\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("ihM_action: &test\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::file_size(shot) > 1000) << "a screenshot was saved";
    std::string ini = ReadFile(root / "prog/zelk.ini");
    EXPECT_NE(ini.find("same=1\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("overwrite=0\n"), std::string::npos) << "written at shut-down: " << ini;
}

// ZELK_FIRST_PAINT: the start-up benchmark's time of the first finished paint, once, on the
// monotonic clock, between the program's start and its end; without it nothing is said.
TEST_F(WindowTest, FirstPaintIsToldOnceOnTheMonotonicClockWhenAsked) {
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\n");
    auto now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    std::map<std::string, std::string> environment = Environment("close");
    environment["ZELK_FIRST_PAINT"] = "1";
    const double before = now();
    ProgramResult result = RunProgram({ZELK_BINARY, root / "in"}, environment, "", 30);
    const double after = now();
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    const size_t at = result.errors.find("first paint: ");
    ASSERT_NE(at, std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("first paint: ", at + 1), std::string::npos) << "said once: " << result.errors;
    const double painted = std::stod(result.errors.substr(at + 13));
    EXPECT_GT(painted, before);
    EXPECT_LT(painted, after);

    result = Run(root / "in", "close");
    EXPECT_EQ(result.errors.find("first paint"), std::string::npos) << result.errors;
}

TEST_F(WindowTest, WithoutADisplayItSaysSoInOneLineAndNamesTheTerminalProgram) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string says;
    };
    const std::string terminal = "in a terminal, use zelk-cli (zelk-cli --help)\n";
    // No server listens on that display number.
    for (const Case &c : {Case{{}, "zelk: no display to show the window on; " + terminal},
                          Case{{{"DISPLAY", ":4711"}}, "zelk: cannot open the display (DISPLAY=:4711); " + terminal}}) {
        std::map<std::string, std::string> environment = Environment("close");
        for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_TYPE"})
            environment[name] = "";
        for (const auto &[name, value] : c.environment) environment[name] = value;
        ProgramResult result = RunProgram({ZELK_BINARY, root / "in"}, environment, "", 30);
        EXPECT_EQ(result.exit_status, 1) << c.says;
        EXPECT_EQ(result.errors, c.says);
        EXPECT_EQ(result.output, "");
    }
}

TEST_F(WindowTest, RunsATestAndAnExtractOfAFolderOfZips) {
    if (!std::filesystem::exists(std::filesystem::path(ZELK_BINARY).parent_path() / "libunzip32.so"))
        GTEST_SKIP() << "the zip engine is not built";
    ASSERT_EQ(std::system(("cd " + (root / "in") +
                           " && echo hello > a.txt && zip -qX good.zip a.txt &&"
                           " cp good.zip bad.zip && printf 'not a zip' > notzip.zip && rm a.txt")
                              .c_str()),
              0);
    // Damage one byte of bad.zip's data so that its CRC no longer checks.
    {
        std::string bytes = ReadFile(root / "in/bad.zip");
        size_t data = 30 + 5;  // local header, the name "a.txt" (no extra field), then the data
        bytes[data] = static_cast<char>(bytes[data] ^ 0x20);
        WriteFile(root / "in/bad.zip", bytes);
    }
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\n");
    std::string shot = SCREENSHOT_FOLDER "/main_window_after_test.png";
    ProgramResult tested = Run(root / "in", "click ihM_action;print;snapshot " + shot + ";close");
    ASSERT_EQ(tested.exit_status, 0) << tested.errors;
    EXPECT_NE(tested.output.find("caption: Zelk By Dravo  2 error(s) in thoses zips\n"), std::string::npos)
        << tested.output;
    EXPECT_NE(tested.output.find("iHm_list_info: bad.zip  crc error\n"), std::string::npos) << tested.output;
    EXPECT_NE(tested.output.find("iHm_list_info: good.zip\n"), std::string::npos) << tested.output;
    EXPECT_NE(tested.output.find("iHm_list_info: notzip.zip  error #"), std::string::npos) << tested.output;
    EXPECT_NE(tested.output.find("Text1: 2 (disabled)\n"), std::string::npos) << "the count shows, greyed";
    EXPECT_NE(tested.output.find("run_progress: 3/3 3 of 3 archive(s) done, 2 error(s)\n"), std::string::npos)
        << tested.output;

    std::filesystem::remove(root / "in/bad.zip");
    std::filesystem::remove(root / "in/notzip.zip");
    // "same dir": the files land beside the archives, where no earlier file is in the way.
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=extract\nnewdir=new\nsame=1\n");
    ProgramResult extracted = Run(root / "in", "click ihM_action;print;close");
    ASSERT_EQ(extracted.exit_status, 0) << extracted.errors;
    EXPECT_NE(extracted.output.find("caption: Zelk By Dravo  no error in zip(s)\n"), std::string::npos)
        << extracted.output;
    EXPECT_EQ(ReadFile(root / "in/a.txt"), "hello\n");
}

// A test run tests later archives ahead on the other cores; what the window shows and the
// log holds must be byte for byte what a run that tests one archive after the other makes
// (held to one core, the run does that): failing, encrypted (its password asked in its
// turn) and good archives mixed, and a run cancelled after its first archive.
TEST_F(WindowTest, ARunOnAllCoresShowsLogsAndWritesWhatOneArchiveAtATimeDoes) {
    if (!std::filesystem::exists(std::filesystem::path(ZELK_BINARY).parent_path() / "libunzip32.so"))
        GTEST_SKIP() << "the zip engine is not built";
    ASSERT_EQ(std::system(("cd " + (root / "in") +
                           " && for i in 1 2 3 4 5 6 7 8; do seq 1 $((i * 60000)) > f$i.txt;"
                           " zip -q a$i.zip f$i.txt; done && seq 1 300 > s.txt && zip -q -P pass a5s.zip s.txt"
                           " && printf 'not a zip' > a3n.zip && cp a6.zip a6c.zip && head -c 300 a7.zip > a7t.zip"
                           " && mkdir d && for i in $(seq 1 400); do echo $i > d/$i; done && zip -qr a9.zip d"
                           " && rm -r d *.txt")
                              .c_str()),
              0);
    {
        std::string bytes = ReadFile(root / "in/a6c.zip");
        bytes[30 + 6 + 2000] = static_cast<char>(bytes[30 + 6 + 2000] ^ 0x20);  // a crc error
        WriteFile(root / "in/a6c.zip", bytes);
    }
    auto run = [&](const char *ini, const char *script, bool one_core) {
        WriteFile(root / "prog/zelk.ini", ini);
        std::vector<std::string> argv = {ZELK_BINARY, root / "in"};
        if (one_core) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", "0"});
        ProgramResult r = RunProgram(argv, Environment(script), "", 60);
        EXPECT_EQ(r.exit_status, 0) << ini << script << (one_core ? " on one core\n" : "\n") << r.errors;
        return std::pair(r.output, ReadFile(root / "prog/log.txt"));
    };
    const char *plain = "[settings]\nopen=test\nnewdir=new\n";
    const auto [shown, logged] = run(plain, "answer pass;click ihM_action;print;close", false);
    const auto [shown_one, logged_one] = run(plain, "answer pass;click ihM_action;print;close", true);
    EXPECT_EQ(shown, shown_one);
    EXPECT_EQ(logged, logged_one);
    EXPECT_NE(shown.find("iHm_list_info: a3n.zip  error #9\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("iHm_list_info: a6c.zip  crc error\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("iHm_list_info: a5s.zip\n"), std::string::npos) << "its password was asked: " << shown;
    EXPECT_NE(logged.find("s.txt: OK"), std::string::npos) << logged;

    // Cancelled: where the click lands depends on timing, but whatever was done is what
    // the one-by-one run did first, and nothing of a later archive is logged or marked.
    const std::string reference = run(plain, "click ihM_action;close", true).second;
    const std::string cancelled = run("[settings]\nopen=test\nnewdir=new\nallow_cancel=1\n",
                                      "click ihM_action;meanwhile click ihM_action;close", false)
                                      .second;
    const size_t stop = cancelled.rfind("\"stopped after ");
    ASSERT_NE(stop, std::string::npos) << cancelled;
    EXPECT_EQ(reference.substr(0, stop), cancelled.substr(0, stop));
    EXPECT_NE(cancelled.find(" of 13 archive(s), ", stop), std::string::npos) << cancelled;

    // An extraction stages later archives ahead: the same lines, log, questions (the
    // overwrite of f4.txt answered "no", then the password of a5s.zip) and files as one
    // archive at a time. "same dir": the files land beside the archives.
    const char *extract = "[settings]\nopen=extract\nnewdir=new\nsame=1\n";
    auto fresh_output = [&] {
        for (const auto &entry : std::filesystem::directory_iterator(root / "in"))
            if (entry.path().extension() != ".zip" || entry.is_directory()) std::filesystem::remove_all(entry.path());
        WriteFile(root / "in/f4.txt", "mine");
        // The same time in both runs: the trees are compared, times included.
        std::filesystem::last_write_time(root / "in/f4.txt", std::filesystem::file_time_type{});
    };
    const char *answers = "answer no;answer pass;click ihM_action;print;close";
    fresh_output();
    const auto [x_shown, x_logged] = run(extract, answers, false);
    const std::string x_files = DescribeTree(root / "in");
    fresh_output();
    const auto [x_shown_one, x_logged_one] = run(extract, answers, true);
    EXPECT_EQ(x_shown, x_shown_one);
    EXPECT_EQ(x_logged, x_logged_one);
    EXPECT_EQ(x_files, DescribeTree(root / "in"));
    EXPECT_EQ(ReadFile(root / "in/f4.txt"), "mine");
    EXPECT_NE(x_logged.find("s.txt: extracted"), std::string::npos) << x_logged;
    EXPECT_NE(x_shown.find("msgbox: VBUnZip32 - File Already Exists!"), std::string::npos) << x_shown;

    // Cancelled after the first archive: nothing of a later archive is in the output folder,
    // and no staging folder is left.
    fresh_output();
    run("[settings]\nopen=extract\nnewdir=new\nsame=1\nallow_cancel=1\n",
        "click ihM_action;meanwhile click ihM_action;close", false);
    int extracted = 0;
    for (int i = 1; i <= 8; ++i) extracted += std::filesystem::exists(root / ("in/f" + std::to_string(i) + ".txt"));
    const std::string after_cancel = ReadFile(root / "prog/log.txt");
    EXPECT_EQ(DescribeTree(root / "in").find(".zelk-"), std::string::npos) << DescribeTree(root / "in");
    for (int i = 1; i <= 8; ++i) {
        if (i == 4) continue;  // there before the run
        const bool reached = after_cancel.find("a" + std::to_string(i) + ".zip: ") != std::string::npos;
        EXPECT_EQ(std::filesystem::exists(root / ("in/f" + std::to_string(i) + ".txt")), reached) << i;
    }
    EXPECT_GT(extracted, 0);
}

TEST_F(WindowTest, PilotAnswersTheInputAndMessageBoxesAndWritesTheLaunches) {
    // A stand-in for the desktop's opener, first on the path, so that nothing really opens.
    std::filesystem::create_directories(root / "bin");
    WriteFile(root / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(root / "bin/xdg-open", std::filesystem::perms::owner_all);
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=extract\nnewdir=new\nsame=1\n");
    std::filesystem::create_directories(root / "in/made");
    const char *path = std::getenv("PATH");
    std::map<std::string, std::string> environment =
        Environment("answer made; click ihM_make_dir; answer fresh; click ihM_make_dir; click ihM_browse; close");
    environment["PATH"] = root / "bin" + (path ? ":" + std::string(path) : "");
    ProgramResult result = RunProgram({ZELK_BINARY, root / "in"}, environment, "", 30);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_NE(
        result.output.find("inputbox: Make Dir: Make Dir\n"
                           "msgbox: error: dir allready exists\ninputbox: Make Dir: Make Dir\nlaunch: xdg-open /"),
        std::string::npos)
        << result.output;
    EXPECT_TRUE(std::filesystem::is_directory(root / "in/made/fresh"));
}

TEST_F(WindowTest, PilotReachesADialogThatOpensWhileTheMainWindowLoads) {
    // Without a start mode and a folder name the configuration opens before the window.
    ProgramResult result =
        Run(root / "in", "print; click Option1; type ihm_newdir fresh; click iHm_save; print; close");
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    size_t configuration = result.output.find("caption: Configuration\n");
    size_t main = result.output.find("caption: Zelk By Dravo\n");
    EXPECT_NE(configuration, std::string::npos) << result.output;
    EXPECT_NE(main, std::string::npos) << result.output;
    EXPECT_LT(configuration, main) << "the first steps played in the dialog, the rest in the window";
    EXPECT_NE(ReadFile(root / "prog/zelk.ini").find("newdir=fresh"), std::string::npos);
}

}  // namespace
}  // namespace zelk::testing
