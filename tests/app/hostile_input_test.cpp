// What a hostile folder or argument may put where the program expects an archive or a
// description — a FIFO, a device, a link — through the terminal commands: each is refused
// with its reason, without being opened (a FIFO would hold the program for ever; the
// timeout of each run only catches that fault) and without losing the run's other work.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

class HostileInputTest : public ::testing::Test {
protected:
    HostileInputTest() {
        fs::create_directories(root / "in");
        fs::create_directories(root / "out");
        fs::create_directories(root / "prog");
        WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\n");
        ZipInto(root / "in/good.zip");
        EXPECT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    }
    void ZipInto(const std::string &zip) {
        WriteFile(root / "a.txt", "hello\n");
        ProgramResult made = RunProgram({"/usr/bin/zip", "-qjX", zip, root / "a.txt"});
        ASSERT_EQ(made.exit_status, 0) << made.errors;
    }
    ProgramResult Cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {ZELK_CLI, "--program-dir", root / "prog"});
        return RunProgram(arguments, {}, "", 20);
    }

    TempDir root;
};

TEST_F(HostileInputTest, AnythingButARegularFileGivenToUnrarOrUnaceIsRefusedBeforeItIsOpened) {
    struct Case {
        std::string command, archive;
    };
    fs::create_symlink(root / "fifo", root / "link.rar");
    for (const Case &c : {Case{"unrar", root / "fifo"}, Case{"unace", root / "fifo"}, Case{"unrar", "/dev/zero"},
                          Case{"unace", "/dev/zero"}, Case{"unrar", root / "link.rar"}}) {
        ProgramResult r = Cli({c.command, c.archive, root / "out"});
        EXPECT_EQ(r.exit_status, 1) << c.command << " " << c.archive << "\n" << r.output << r.errors;
        EXPECT_NE(r.output.find("not opened: not a regular file\n"), std::string::npos)
            << c.command << " " << c.archive << "\n"
            << r.output;
        EXPECT_TRUE(fs::is_empty(root / "out")) << c.command << " " << c.archive;
    }
}

TEST_F(HostileInputTest, AFifoNamedLikeAnArchiveIsLeftOutOfTheRunWhichTestsTheOthers) {
    fs::rename(root / "fifo", root / "in/fifo.zip");
    ASSERT_EQ(::mkfifo((root / "in/FIFO2.ZIP").c_str(), 0600), 0);
    ProgramResult r = Cli({"test", root / "in"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("good.zip"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("fifo"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("FIFO2"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zelk::testing
