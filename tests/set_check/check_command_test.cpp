// `zelk-cli check` on real folders: what it prints for a set and its SFV file, and how it exits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>

#include "set_check_fixture.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

class CheckCommandTest : public ::testing::Test {
protected:
    CheckCommandTest() { fs::create_directories(root / "in"); }

    ProgramResult Check(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {ZELK_CLI, "--program-dir", root / "prog"});
        return RunProgram(arguments);
    }
    std::string In(const std::string &name) const { return root / ("in/" + name); }
    // Archives of a set, each with one member of its own.
    void Archives(std::initializer_list<const char *> names) {
        for (const char *name : names) MakeZip(In(name), {{"part.bin", name}});
    }
    static std::string Crc(const std::string &bytes) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X",
                      static_cast<unsigned>(
                          crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size()))));
        return text;
    }

    TempDir root;
};

TEST_F(CheckCommandTest, ACompleteSetPrintsItsDescriptionDrawnAsItsAuthorDrewItAndExitsZero) {
    // Code page 437 box drawing, as NFO and DIZ files carry it.
    const std::string diz = "SUPER.SET [01/03]\r\n\xc9\xcd\xcd\xbb\r\n\xba\xdb\xb0\xba\r\n\xc8\xcd\xcd\xbc\r\n";
    MakeZip(In("set01.zip"), {{"FILE_ID.DIZ", diz}, {"part.bin", "1"}});
    Archives({"set02.zip", "SET03.ZIP"});
    ProgramResult r = Check({"check", root / "in"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_EQ(r.output,
              "description: FILE_ID.DIZ in set01.zip\n"
              "SUPER.SET [01/03]\n╔══╗\n║█░║\n╚══╝\n"
              "\nmask: set##.zip (from set01.zip)\n"
              "count: 3 (as the description states: [01/03])\n"
              "set01.zip  OK\nset02.zip  OK\nset03.zip  OK\n"
              "3 of 3 present, 0 missing\n");
    EXPECT_FALSE(fs::exists(In("FILE_ID.DIZ"))) << "the check only reads the folder";
}

TEST_F(CheckCommandTest, ASetWithGapsMarksEachMissingArchiveAndExitsOne) {
    Archives({"cd01.zip", "cd02.zip", "cd05.zip"});
    struct Case {
        std::vector<std::string> options;
        std::string expected;  // a part of the output
        int exit_status;
    };
    const std::vector<Case> cases = {
        {{},
         "no description found (no file_id.diz in cd01.zip)\n\nmask: cd##.zip (from cd01.zip)\n"
         "count: 5 (the highest number present)\n"
         "cd01.zip  OK\ncd02.zip  OK\ncd03.zip  Missing\ncd04.zip  Missing\ncd05.zip  OK\n"
         "3 of 5 present, 2 missing\n",
         1},
        {{"--count", "6"},
         "count: 6 (given)\n"
         "cd01.zip  OK\ncd02.zip  OK\ncd03.zip  Missing\ncd04.zip  Missing\ncd05.zip  OK\n"
         "cd06.zip  Missing\n3 of 6 present, 3 missing\n",
         1},
        // The mask's wildcards match as the dialog's lookup does.
        {{"--count=2", "--mask", "c?##.zip"},
         "mask: c?##.zip (given)\ncount: 2 (given)\n"
         "c?01.zip  OK\nc?02.zip  OK\n2 of 2 present, 0 missing\n",
         0},
        {{"--mask", "disk##.zip"}, "count: 0 (no archive matches the mask)\n0 of 0 present", 1},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments = {"check", root / "in"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ProgramResult r = Check(arguments);
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.expected << "\n---\n" << r.output;
        EXPECT_EQ(r.exit_status, c.exit_status) << c.expected << r.errors;
    }
}

// Where the window's set check looks for the description, and only there: the first
// archive's file_id.diz.
TEST_F(CheckCommandTest, TheDescriptionIsTheFirstArchivesDizAsTheWindowFindsIt) {
    struct Case {
        std::vector<Member> members;  // of set01.zip
        std::vector<Member> loose;    // files of the folder
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"release.nfo", "2 disks\n"}, {"file_id.diz", "x of 2\n"}},
         {},
         "description: file_id.diz in set01.zip\nx of 2\n\nmask: set##.zip (from set01.zip)\ncount: 2 (as the "
         "description states: x of 2)\n"},
        {{{"info/file_id.diz", "in a folder\n"}, {"RELEASE.NFO", "disk 1/2\r\n"}},
         {},
         "no description found (no file_id.diz in set01.zip)\n"},
        {{{"part.bin", "1"}, {"FILE_ID.DIZ", "[01/02]"}},
         {{"file_id.diz", "lying in the folder"}},
         "description: FILE_ID.DIZ in set01.zip\n[01/02]\n\nmask: set##.zip (from set01.zip)\ncount: 2 (as the "
         "description states: [01/02])\n"},
        // The engine's code is said; the set is still counted.
        {{},
         {},
         "Error #9 in archive set01.zip\nno description found (no file_id.diz in set01.zip)\n\n"
         "mask: set##.zip (from set01.zip)\ncount: 2 (the highest number present)\nset01.zip  OK\n"},
        // A member that would leave the scratch folder is not extracted.
        {{{"../file_id.diz", "outside\n"}}, {}, "no description found"},
    };
    for (const Case &c : cases) {
        fs::remove_all(root / "in");
        fs::create_directories(root / "in");
        if (c.members.empty())
            WriteFile(In("set01.zip"), "not a zip");
        else
            MakeZip(In("set01.zip"), c.members);
        Archives({"set02.zip"});
        for (const Member &m : c.loose) WriteFile(In(m.name), m.bytes);
        ProgramResult r = Check({"check", root / "in"});
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.expected << "\n---\n" << r.output << r.errors;
        EXPECT_EQ(r.exit_status, 0) << r.output;
    }
}

// A description in the folder that is a link is not followed (it may lead anywhere, such
// as /etc/passwd), and where the check looks at it, it says why; a FIFO under the name
// neither holds the check nor shows.
TEST_F(CheckCommandTest, ADescriptionInTheFolderThatIsALinkOrAFifoIsRefused) {
    Archives({"set01.zip", "set02.zip"});
    WriteFile(root / "secret.txt", "secret [01/09]\n");
    struct Case {
        std::string name;
        bool link;
        std::string errors;
    };
    for (const Case &c : {Case{"file_id.diz", true, "file_id.diz: the description is a link: not shown\n"},
                          Case{"release.nfo", true, "release.nfo: the description is a link: not shown\n"},
                          Case{"file_id.diz", false, ""}}) {
        const std::string path = In(c.name);
        if (c.link)
            fs::create_symlink(root / "secret.txt", path);
        else
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        ProgramResult r = Check({"check", root / "in"});
        EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
        EXPECT_NE(r.output.find("no description found"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("secret"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("count: 2 (the highest number present)"), std::string::npos) << r.output;
        EXPECT_TRUE(r.errors.empty() || r.errors.ends_with(c.errors)) << r.errors;
        EXPECT_EQ(r.errors.find("secret"), std::string::npos) << r.errors;
        fs::remove(path);
    }
}

// A description member of 4 GiB (stored, in a sparse archive, with a CRC that does not
// match: nothing checks it past what is shown) is read only as far as it is shown, in
// memory: extracting it would write 4 GiB to $TMPDIR before failing on its CRC.
TEST_F(CheckCommandTest, AHugeDescriptionMemberIsReadOnlyAsFarAsItIsShown) {
    const std::string writer =
        "import struct, sys\n"
        "name, size, head = b'FILE_ID.DIZ', 4 << 30, b'HUGE.SET [01/02]\\r\\n'\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x21, 0, 0xffffffff, 0xffffffff,\n"
        "                        len(name), 20) + name + struct.pack('<HHQQ', 1, 16, size, size) + head)\n"
        "    f.seek(size - len(head), 1)\n"
        "    cd = f.tell()\n"
        "    f.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0, 0x21, 0, 0xffffffff,\n"
        "                        0xffffffff, len(name), 20, 0, 0, 0, 0, 0) + name + struct.pack('<HHQQ', 1, 16, size, "
        "size))\n"
        "    end = f.tell()\n"
        "    f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, end - cd, cd))\n"
        "    f.write(struct.pack('<IIQI', 0x07064b50, 0, end, 1))\n"
        "    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, end - cd, 0xffffffff, 0))\n";
    ProgramResult made = RunProgram({"/usr/bin/python3", "-c", writer, In("set01.zip")});
    ASSERT_EQ(made.exit_status, 0) << made.errors;
    Archives({"set02.zip"});
    ProgramResult r = Check({"check", root / "in"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_EQ(r.output.rfind("description: FILE_ID.DIZ in set01.zip\nHUGE.SET [01/02]\n", 0), 0) << r.output;
    EXPECT_NE(r.output.find("[... only the first 1 MiB is shown]\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("count: 2 (as the description states: [01/02])\n"), std::string::npos) << r.output;
    EXPECT_LT(r.output.size(), size_t(2) << 20);
}

TEST_F(CheckCommandTest, AnSfvWithAWrongCrcAndAMissingFileFailsEvenWhenTheSetIsComplete) {
    Archives({"set01.zip", "set02.zip", "set03.zip"});
    const std::string one = ReadFile(In("set01.zip")), two = ReadFile(In("set02.zip"));
    WriteFile(In("set.sfv"), "; sfv of the set\r\nset01.zip " + Crc(one) + "\r\nSET02.ZIP " + Crc(two + "x") +
                                 "\r\nset03.zip " + Crc(ReadFile(In("set03.zip"))) + "\r\nset04.zip 01234567\r\n");
    ProgramResult r = Check({"check", root / "in", "--count", "3"});
    EXPECT_EQ(r.exit_status, 1) << r.output << r.errors;
    EXPECT_NE(r.output.find("3 of 3 present, 0 missing\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nsfv: set.sfv\n"
                            "set01.zip  crc ok\nSET02.ZIP  crc error\nset03.zip  crc ok\nset04.zip  Missing\n"
                            "set.sfv: 2 ok, 1 failed, 1 missing\n"),
              std::string::npos)
        << r.output;

    // Mended, the same folder passes.
    WriteFile(In("set.sfv"), "set01.zip " + Crc(one) + "\nset02.zip " + Crc(two) + "\n");
    r = Check({"check", root / "in", "--count", "3"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("set.sfv: 2 ok, 0 failed, 0 missing\n"), std::string::npos) << r.output;
}

TEST_F(CheckCommandTest, ControlCharactersFromTheSetArePrintedEscaped) {
    // A description in UTF-8 (so that its bytes are not read as code page 437 glyphs) and an
    // SFV file that carry a title change, a screen clear and a C1 CSI.
    const std::string diz =
        "SET [01/01]\r\n\x1b]0;owned\x07\x1b[2J\xc2\x9b"
        "31mred\r\n\xe2\x95\x94\r\n";
    MakeZip(In("set01.zip"), {{"file_id.diz", diz}});
    WriteFile(In("set.sfv"), "x\x1b[Ay.zip 01234567\r\n\x1b[1A\r\n");
    ProgramResult r = Check({"check", root / "in"});
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x07'), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SET [01/01]\n\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b"
                            "31mred\n\xe2\x95\x94\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("x\\x1b[Ay.zip  Missing\n"), std::string::npos) << r.output;
}

TEST_F(CheckCommandTest, AFolderWithoutArchivesSaysSo) {
    WriteFile(In("notes.txt"), "no archives here");
    ProgramResult r = Check({"check", root / "in"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output, "no zip archives in " + root / "in/" + "\n");
}

TEST_F(CheckCommandTest, BadUsageExitsTwoAndSaysWhy) {
    Archives({"set01.zip"});
    const std::string in = root / "in";
    struct Case {
        std::vector<std::string> arguments;
        std::string why;
    };
    for (const Case &c : std::vector<Case>{
             {{"check"}, "name one folder"},
             {{"check", in, in}, "name one folder"},
             {{"check", in, "--count"}, "--count needs a number"},
             {{"check", in, "--count", "twelve"}, "whole number"},
             {{"check", in, "--count", "2.5"}, "whole number"},
             {{"check", in, "--count", "-3"}, "whole number"},
             {{"check", in, "--count", "40000"}, "whole number"},
             {{"check", in, "--mask", ""}, "--mask needs a mask"},
             {{"check", in, "--colour"}, "unknown option --colour"},
         }) {
        ProgramResult r = Check(c.arguments);
        EXPECT_EQ(r.exit_status, 2) << c.why;
        EXPECT_NE(r.errors.find(c.why), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find("usage: zelk-cli"), std::string::npos) << r.errors;
        EXPECT_TRUE(r.output.empty()) << r.output;
    }
    // A folder that is not there is one line, without the whole help.
    ProgramResult absent = Check({"check", root / "absent"});
    EXPECT_EQ(absent.exit_status, 2);
    EXPECT_EQ(absent.errors, "zelk-cli check: " + root / "absent" + ": no such folder\n");
    ProgramResult help = Check({"check", "--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.output.find("exit status: 0"), std::string::npos) << help.output;
}

}  // namespace
}  // namespace zelk::testing
