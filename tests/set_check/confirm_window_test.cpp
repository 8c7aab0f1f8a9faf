// The real set check dialog, opened from the real main window on Qt's offscreen platform
// and driven by the autopilot as a person would: the description drawn in code page 437,
// the number picked from it with the mouse, the set counted.
#include <gtest/gtest.h>

#include <filesystem>

#include "set_check_fixture.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

TEST(ConfirmWindowTest, CountFilesOpensTheDialogWhichCountsASetWithTwoArchivesMissing) {
    if (!fs::exists(fs::path(ZELK_BINARY).parent_path() / "libunzip32.so"))
        GTEST_SKIP() << "the zip engine is not built";
    TempDir root;
    fs::create_directories(root / "prog");
    fs::create_directories(root / "in");
    // A description as such sets carry it: box drawing and shades in code page 437.
    const std::string diz =
        "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\r\n"
        "\xba \xdb\xdb\xdb \xdb\xdb\xdb \xdb   \xdb \xdb \xb0\xb1\xb2\xba\r\n"
        "\xba   \xdb \xdb   \xdb   \xdb\xdb  \xb1\xb2\xdb\xba\r\n"
        "\xba \xdb\xdb\xdb \xdb\xdb\xdb \xdb\xdb\xdb \xdb \xdb \xb2\xdb\xdb\xba\r\n"
        "\xcc\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xb9\r\n"
        "\xba  SUPER.SET [01/10] \xba\r\n"
        "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\r\n";
    MakeZip(root / "in/set01.zip", {{"file_id.diz", diz}, {"part.bin", "1"}});
    for (int i = 2; i <= 10; ++i) {
        if (i == 4 || i == 7) continue;
        std::string name = std::string("set") + (i < 10 ? "0" : "") + std::to_string(i) + ".zip";
        MakeZip(root / ("in/" + name), {{"part.bin", name}});
    }
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\n");

    const std::string described = std::string(SCREENSHOT_FOLDER) + "/confirm_description.png";
    const std::string counted = std::string(SCREENSHOT_FOLDER) + "/confirm_counted.png";
    // The number is picked from the description with the mouse, as a person would.
    ProgramResult r =
        RunProgram({ZELK_BINARY, root / "in"},
                   {{"QT_QPA_PLATFORM", "offscreen"},
                    {"ZELK_PROGRAM_DIR", root / "prog"},
                    {"ZELK_AUTOPILOT", "click count_files_menu;print;snapshot " + described +
                                           ";mark Text1 10;click ok;print;snapshot " + counted + ";close;close"},
                    {"XDG_RUNTIME_DIR", root.Path()}},
                   "", 60);
    ASSERT_EQ(r.exit_status, 0) << r.output << r.errors;

    const std::string opened = r.output.substr(0, r.output.find("caption:", 1));
    EXPECT_NE(opened.find("caption: Informations to complete\n"), std::string::npos) << r.output;
    EXPECT_NE(opened.find("List2: file_id.diz\nList2: part.bin\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("Text1: ╔════════════════════╗\\n║ ███ ███ █   █ █ ░▒▓║\\n"), std::string::npos)
        << "drawn from code page 437: " << opened;
    EXPECT_NE(opened.find("Text3: 8 file(s)\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("ihM_masque: set##.zip\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("ok: c&ount\n"), std::string::npos) << opened;

    const std::string result = r.output.substr(r.output.find("caption:", 1));
    EXPECT_NE(result.find("List1: set01.zip  OK\nList1: set02.zip  OK\nList1: set03.zip  OK\n"
                          "List1: set04.zip  Missing\nList1: set05.zip  OK\nList1: set06.zip  OK\n"
                          "List1: set07.zip  Missing\nList1: set08.zip  OK\nList1: set09.zip  OK\n"
                          "List1: set10.zip  OK\n"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("Text3: 10\n"), std::string::npos) << result;
    EXPECT_NE(result.find("ok: start over\n"), std::string::npos) << result;
    EXPECT_NE(result.find("List2: file_id.diz (disabled)\n"), std::string::npos) << result;
    EXPECT_EQ(ReadFile(root / "in/file_id.diz"), diz) << "the description stays in the folder byte for byte";
    for (const std::string &shot : {described, counted}) EXPECT_GT(fs::file_size(shot), 1000u) << shot;
}

}  // namespace
}  // namespace zelk::testing
