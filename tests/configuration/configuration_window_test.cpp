// The real configuration dialog and folder picker, on Qt's offscreen platform, driven by
// the autopilot as a person would: a first start, and the settings menu of a configured
// program.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char *kRequired = "msgbox: attention: at least \"start with\" and \"newdir alias\" must be filled\n";

class ConfigurationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"prog", "in", "config", "data"}) fs::create_directories(root / folder);
        WriteFile(Program(), "#!/bin/sh\n");
        fs::permissions(Program(), fs::perms::owner_all);
    }
    std::string Program() const { return root / "zelk copy"; }
    // Runs the window on the input folder, from `root` as its current folder.
    ProgramResult Run(const std::string &script) {
        return RunProgram({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", root.Path(), ZELK_BINARY, root / "in"},
                          {{"QT_QPA_PLATFORM", "offscreen"},
                           {"ZELK_PROGRAM_DIR", root / "prog"},
                           {"ZELK_AUTOPILOT", script},
                           {"XDG_CONFIG_HOME", root / "config"},
                           {"XDG_DATA_HOME", root / "data"},
                           {"XDG_RUNTIME_DIR", root.Path()}},
                          "", 30);
    }
    std::string Registry() const {
        return fs::exists(root / "config/zelk/registry.reg") ? ReadFile(root / "config/zelk/registry.reg") : "";
    }
    TempDir root;
};

// `text` holds each of `parts` in this order.
::testing::AssertionResult InOrder(const std::string &text, const std::vector<std::string> &parts) {
    size_t at = 0;
    for (const std::string &part : parts) {
        size_t found = text.find(part, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing, or out of order: " << part << "\nin:\n" << text;
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

TEST_F(ConfigurationWindowTest, AFirstStartShowsTheDialogFirstAndItsWarningsUntilFilled) {
    const std::string config_shot = SCREENSHOT_FOLDER "/configuration.png";
    const std::string browse_shot = SCREENSHOT_FOLDER "/browse.png";
    ProgramResult run =
        Run("close;print;snapshot " + config_shot +
            ";click iHm_save;click Option2;type ihm_newdir unpacked;type iHm_app_path \"" + Program() +
            "\";click bouton_start;snapshot " + browse_shot + ";click ihM_ok;click iHm_save;print;close");
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_TRUE(InOrder(run.output,
                        {kRequired, "caption: Configuration\n", "Option1: off\nOption2: off\n", "IhM_unrar_no: on\n",
                         "Bouton_ace_none: on\n", kRequired, "caption: Zelk By Dravo\n", "Option2: on\n"}));
    EXPECT_EQ(run.output.find("caption: Zelk By Dravo\n"), run.output.rfind("caption: Zelk By Dravo\n"))
        << "the main window shows only once the dialog has closed";
    std::string ini = ReadFile(root / "prog/zelk.ini");
    EXPECT_TRUE(InOrder(ini, {"[settings]\n", "open=extract\n", "newdir=unpacked\n"})) << ini;
    EXPECT_NE(Registry().find("@=\"\\\"" + Program() + "\\\" %1\""), std::string::npos) << Registry();
    EXPECT_TRUE(fs::exists(root / "data/applications/zelk-zip.desktop"));
    for (const std::string &shot : {config_shot, browse_shot})
        EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 1000) << shot;
}

TEST_F(ConfigurationWindowTest, TheSettingsMenuRegistersBeforeAWrongArchiverPathAndRemoves) {
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\n");
    ProgramResult run = Run("click config;type iHm_app_path \"" + Program() +
                            "\";click iHm_winrar;type ihm_winrar_path /no/such/rar;click iHm_save;"
                            "print;click Command2;print;close");
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_TRUE(
        InOrder(run.output, {"msgbox: error: looks like your winrar path is wrong\n", "caption: Configuration\n",
                             "ihm_winrar_path: /no/such/rar\n", "caption: Zelk By Dravo\n"}));
    EXPECT_NE(Registry().find("zelk zip"), std::string::npos) << "registered before the path was checked";
    EXPECT_EQ(ReadFile(root / "prog/zelk.ini").find("winrar"), std::string::npos) << "the Save stopped";

    run = Run("click config;click iHm_efface;click iHm_save;close");
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(Registry().find("zelk zip"), std::string::npos) << Registry();
    EXPECT_FALSE(fs::exists(root / "data/applications/zelk-zip.desktop"));
}

TEST_F(ConfigurationWindowTest, ThePickerOfTheStartFolderMakesFoldersByTheirExactName) {
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=fresh\n");
    ProgramResult run =
        Run("click config;click bouton_start;answer in;click ihM_make_dir;print;"
            "click ihM_cancel;click bouton_start;answer IN;click ihM_make_dir;click ihM_ok;print;"
            "click Command2;close");
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_TRUE(InOrder(run.output,
                        {"inputbox: Make Dir: Make Dir\n", "msgbox: error: dir allready exists\n", "caption: Browse\n",
                         "iHm_dir_sortie: " + (root / "in") + "\n", "inputbox: Make Dir: Make Dir\n",
                         "caption: Configuration\n", "ihm_default_path: " + (root / "IN/") + "\n"}));
    EXPECT_EQ(run.output.find("msgbox:", run.output.find("msgbox:") + 1), std::string::npos)
        << "one message only: IN is a new folder beside in";
    EXPECT_TRUE(fs::is_directory(root / "IN"));
}

}  // namespace
}  // namespace zelk::testing
