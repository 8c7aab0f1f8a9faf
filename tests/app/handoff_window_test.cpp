// The real window on Qt's offscreen platform, driven by the autopilot: an extract run of a
// zip set that carries a RAR set ends in the unrar dialog, which extracts it; the unace
// dialog opens from the menu; a configured archiver is launched with the first volume.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "test_support.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

std::string RarFixtures() {
    const char *env = getenv("ZELK_SHARED_FIXTURES");
    return std::string(env ? env : ZELK_SHARED_FIXTURES) + "/rar";
}

class HandOffWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_directory(RarFixtures())) GTEST_SKIP() << "the shared RAR fixtures are absent: " << RarFixtures();
        for (const char *folder : {"prog", "in", "out", "src"}) fs::create_directories(root / folder);
        // A RAR set of three volumes, carried by two zips.
        for (int n = 1; n <= 3; ++n)
            fs::copy_file(RarFixtures() + "/test_rar_multivolume_single_file.part" + std::to_string(n) + ".rar",
                          root / ("src/set.part" + std::to_string(n) + ".rar"));
        ASSERT_EQ(std::system(("cd " + (root / "src") +
                               " && zip -q ../in/set01.zip set.part1.rar set.part2.rar"
                               " && zip -q ../in/set02.zip set.part3.rar")
                                  .c_str()),
                  0);
    }
    // Extracts the set beside the zips ("same dir") with the [Unrar] settings given.
    ProgramResult Run(const std::string &unrar_settings, const std::string &script) {
        WriteFile(root / "prog/zelk.ini", "[settings]\nopen=extract\nnewdir=new\nsame=1\n[Unrar]\n" + unrar_settings);
        return RunProgram({ZELK_BINARY, root / "in"},
                          {{"QT_QPA_PLATFORM", "offscreen"},
                           {"ZELK_PROGRAM_DIR", root / "prog"},
                           {"ZELK_AUTOPILOT", script},
                           {"XDG_RUNTIME_DIR", root.Path()}},
                          "", 60);
    }
    TempDir root;
};

TEST_F(HandOffWindowTest, AnExtractRunEndsInTheUnrarDialogWhichExtractsTheSet) {
    const std::string unrar_shot = SCREENSHOT_FOLDER "/unrar_dialog.png";
    const std::string unace_shot = SCREENSHOT_FOLDER "/unace_dialog.png";
    ProgramResult r = Run("internal_rar=internal\n", "click ihM_action; print; type Ihm_dest " + root / "out/" +
                                                         "; click IhM_unrar; print; snapshot " + unrar_shot +
                                                         "; click ihm_cancel; click menu_unace; print; snapshot " +
                                                         unace_shot + "; click ihm_cancel; close");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("caption: Unrar\nFrame1: From\niHm_source: " + root / "in/set.part1.rar\n"),
              std::string::npos)
        << "the run ends in the dialog, on the first volume: " << r.output;
    EXPECT_NE(r.output.find("Ihm_dest: " + root / "out/\n" +
                            "IhM_location2: ...\nInfo: Info(s)\n"
                            "IhM_info: processing LibarchiveAddingTest.html\nIhM_info: 1 file(s) extracted !\n"
                            "IhM_unrar: Unrar\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("caption: unace\nFrame1: From\niHm_source: " + root / "in/\n"), std::string::npos)
        << r.output;
    std::string html = ReadFile(root / "out/LibarchiveAddingTest.html");
    EXPECT_EQ(acetest::Sha256(acetest::Bytes(html.begin(), html.end())),
              "ee16390e87152d7dec632ae2b37566da6135966e46b5166e6f40a1c827fa61ad");
    EXPECT_GT(fs::file_size(unrar_shot), 1000u);
    EXPECT_GT(fs::file_size(unace_shot), 1000u);
}

TEST_F(HandOffWindowTest, AConfiguredArchiverIsLaunchedWithTheFirstVolume) {
    ProgramResult r = Run("internal_rar=winrar\nrar_path=/bin/true\n", "click ihM_action; print; close");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("launch: /bin/true " + root / "in/set.part1.rar\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("caption: Unrar"), std::string::npos) << "no dialog: " << r.output;
}

}  // namespace
}  // namespace zelk::testing
