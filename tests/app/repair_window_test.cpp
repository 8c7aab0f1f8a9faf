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

// Three stored zips of random bytes and PAR2 files of `redundancy` per cent; false when a
// tool is missing.
bool MakeSet(TempDir &root, int redundancy) {
    for (const char *folder : {"prog", "in", "home"}) std::filesystem::create_directories(root / folder);
    std::mt19937 random(11);
    for (int i = 1; i <= 3; ++i) {
        std::string bytes(20000, '\0');
        for (char &c : bytes) c = static_cast<char>(random());
        WriteFile(root / "in/part.bin", bytes);
        const std::string name = "set0" + std::to_string(i) + ".zip";
        if (std::system(("cd '" + root / "in" + "' && zip -q0X " + name + " part.bin").c_str()) != 0) return false;
    }
    std::filesystem::remove(root / "in/part.bin");
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\n");
    return std::system(("cd '" + root / "in" + "' && par2 create -q -q -s4096 -r" + std::to_string(redundancy) +
                        " set.par2 set0?.zip")
                           .c_str()) == 0;
}

// One byte of a volume's stored member changed: its CRC no longer checks.
std::string Damage(TempDir &root, const std::string &name, size_t at) {
    std::string bytes = ReadFile(root / ("in/" + name));
    bytes[at] ^= 0x40;
    WriteFile(root / ("in/" + name), bytes);
    return bytes;
}

std::map<std::string, std::string> Environment(TempDir &root, const std::string &script) {
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"ZELK_PROGRAM_DIR", root / "prog"},
            {"ZELK_AUTOPILOT", script},
            {"XDG_RUNTIME_DIR", root.Path()},
            {"HOME", root / "home"},
            {"XDG_CONFIG_HOME", root / "home/.config"},
            {"XDG_STATE_HOME", root / "home/.local/state"}};
}

bool Ready() {
    return std::filesystem::exists(std::filesystem::path(ZELK_BINARY).parent_path() / "libunzip32.so") &&
           std::system("command -v par2 >/dev/null && command -v zip >/dev/null") == 0;
}

TEST(RepairWindowTest, ADamagedVolumeIsRepairedFromTheMenuAndTestedClean) {
    if (!Ready()) GTEST_SKIP() << "the zip engine is not built, or par2 or zip is not installed (make deps)";
    TempDir root;
    ASSERT_TRUE(MakeSet(root, 20));
    const std::string original = ReadFile(root / "in/set02.zip");
    const std::string damaged = Damage(root, "set02.zip", 5000);
    const std::string shot = SCREENSHOT_FOLDER "/main_window_repair_offered.png";
    const ProgramResult r = RunProgram(
        {ZELK_BINARY, root / "in"},
        Environment(root, "click ihM_action;print;snapshot " + shot + ";click repair_set_menu;print;close"), "", 60);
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

// Too few recovery blocks: the line says how many more are needed, and the menu item stays
// greyed, so a click does nothing.
TEST(RepairWindowTest, TooFewRecoveryBlocksAreSaidAndNothingIsOffered) {
    if (!Ready()) GTEST_SKIP() << "the zip engine is not built, or par2 or zip is not installed (make deps)";
    TempDir root;
    ASSERT_TRUE(MakeSet(root, 5));
    const std::string one = Damage(root, "set01.zip", 5000), three = Damage(root, "set03.zip", 9000);
    const ProgramResult r = RunProgram({ZELK_BINARY, root / "in"},
                                       Environment(root, "click ihM_action;click repair_set_menu;print;close"), "", 60);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("iHm_list_info: par2: not repairable, 1 more block needed\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("repair_set_menu: repair set... (disabled)\n"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(root / "in/set01.zip"), one) << "nothing written";
    EXPECT_FALSE(std::filesystem::exists(root / "in/set01.zip.damaged"));
}

}  // namespace
}  // namespace zelk::testing
