// The real window on a set with a damaged volume and PAR2 files: the run says the volume
// can be repaired, "repair set..." repairs it and tests the set again, clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

TEST(RepairWindowTest, ADamagedVolumeIsRepairedFromTheMenuAndTestedClean) {
    TempDir root;
    if (!std::filesystem::exists(std::filesystem::path(ZELK_BINARY).parent_path() / "libunzip32.so"))
        GTEST_SKIP() << "the zip engine is not built";
    if (std::system("command -v par2 >/dev/null && command -v zip >/dev/null") != 0)
        GTEST_SKIP() << "par2 or zip is not installed (make deps)";
    for (const char *folder : {"prog", "in", "home"}) std::filesystem::create_directories(root / folder);
    std::mt19937 random(11);
    for (int i = 1; i <= 3; ++i) {
        std::string bytes(20000, '\0');
        for (char &c : bytes) c = static_cast<char>(random());
        WriteFile(root / "in/part.bin", bytes);
        const std::string name = "set0" + std::to_string(i) + ".zip";
        ASSERT_EQ(std::system(("cd '" + root / "in" + "' && zip -q0X " + name + " part.bin").c_str()), 0);
    }
    std::filesystem::remove(root / "in/part.bin");
    ASSERT_EQ(std::system(("cd '" + root / "in" + "' && par2 create -q -q -s4096 -r20 set.par2 set0?.zip").c_str()), 0);
    const std::string original = ReadFile(root / "in/set02.zip");
    std::string damaged = original;
    damaged[5000] ^= 0x40;  // inside the stored member: its CRC no longer checks
    WriteFile(root / "in/set02.zip", damaged);
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\n");

    const std::string shot = SCREENSHOT_FOLDER "/main_window_repair_offered.png";
    const std::map<std::string, std::string> environment = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"ZELK_PROGRAM_DIR", root / "prog"},
        {"ZELK_AUTOPILOT", "click ihM_action;print;snapshot " + shot + ";click repair_set_menu;print;close"},
        {"XDG_RUNTIME_DIR", root.Path()},
        {"HOME", root / "home"},
        {"XDG_CONFIG_HOME", root / "home/.config"},
        {"XDG_STATE_HOME", root / "home/.local/state"}};
    const ProgramResult r = RunProgram({ZELK_BINARY, root / "in"}, environment, "", 60);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    // Each print starts with the caption: the first after the test run, the second after
    // the repair and the run it starts.
    const size_t second = r.output.find("caption: ", r.output.find("caption: ") + 1);
    ASSERT_NE(second, std::string::npos) << r.output;
    const std::string before = r.output.substr(0, second), after = r.output.substr(second);
    EXPECT_NE(before.find("iHm_list_info: set02.zip  crc error\n"), std::string::npos) << before;
    EXPECT_NE(before.find("iHm_list_info: par2: 1 volume repairable: file, repair set...\n"), std::string::npos)
        << before;
    EXPECT_NE(before.find("repair_set_menu: repair set...\n"), std::string::npos) << "offered: " << before;
    EXPECT_NE(after.find("caption: Zelk By Dravo  no error in zip(s)\n"), std::string::npos) << after;
    EXPECT_NE(after.find("iHm_list_info: set02.zip  repaired (the damaged file kept as set02.zip.damaged)\n"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("repair_set_menu: repair set... (disabled)\n"), std::string::npos) << after;
    EXPECT_EQ(ReadFile(root / "in/set02.zip"), original);
    EXPECT_EQ(ReadFile(root / "in/set02.zip.damaged"), damaged);
    EXPECT_NE(ReadFile(root / "prog/log.txt").find("set02.zip  repaired"), std::string::npos)
        << "the new run's log holds the repair's lines";
}

}  // namespace
}  // namespace zelk::testing
