// zelk-cli unrar/unace on real archives, and the nested archive of a zip set extracted
// after `zelk-cli extract`: the lines printed, the exit status and the files left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "libs/unrar/rar_manifest.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "test_support.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string Fixtures() {
    const char *env = getenv("ZELK_SHARED_FIXTURES");
    return env ? env : ZELK_SHARED_FIXTURES;
}
#define REQUIRE_FIXTURES(kind)                    \
    if (!fs::is_directory(Fixtures() + "/" kind)) \
    GTEST_SKIP() << "the shared " kind " fixtures are absent (" << Fixtures() << "/" kind ")"

std::string FileSha256(const std::string &path) {
    std::string bytes = ReadFile(path);
    return acetest::Sha256(acetest::Bytes(bytes.begin(), bytes.end()));
}

Lines SplitLines(const std::string &text) {
    Lines lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class NestedCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"prog", "in", "out", "src", "work"}) fs::create_directories(root / folder);
    }
    void Shell(const std::string &command) {
        ASSERT_EQ(std::system(("cd " + (root / "work") + " && " + command).c_str()), 0) << command;
    }
    ProgramResult Cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {ZELK_CLI, "--program-dir", root / "prog"});
        return RunProgram(arguments);
    }
    void CopyFixture(const std::string &kind, const std::string &name, const std::string &as = "") {
        fs::copy_file(Fixtures() + "/" + kind + "/" + name, root / ("src/" + (as.empty() ? name : as)));
    }
    // sha256 of every file below `folder`, by relative name.
    std::map<std::string, std::string> Tree(const std::string &folder) {
        std::map<std::string, std::string> tree;
        for (const std::string &name : acetest::FilesBelow(folder)) tree[name] = FileSha256(folder + "/" + name);
        return tree;
    }
    TempDir root;
};

const std::string kHtml = "ee16390e87152d7dec632ae2b37566da6135966e46b5166e6f40a1c827fa61ad";

// Printed lines against expected ones; an expected line ending in '*' is a prefix (the
// wording of a reason is the library's).
void ExpectLines(const Lines &printed, const Lines &expected) {
    ASSERT_EQ(printed.size(), expected.size()) << ::testing::PrintToString(printed);
    for (size_t i = 0; i < printed.size(); ++i) {
        if (expected[i].ends_with("*"))
            EXPECT_EQ(printed[i].rfind(expected[i].substr(0, expected[i].size() - 1), 0), 0u) << printed[i];
        else
            EXPECT_EQ(printed[i], expected[i]);
    }
}

acetest::Bytes Text(const std::string &s) { return acetest::Bytes(s.begin(), s.end()); }

TEST_F(NestedCliTest, UnaceOnGoodDamagedEncryptedAndMissingArchives) {
    const std::string src = root / "src";
    struct Case {
        const char *situation;
        std::string archive;  // below src/
        std::function<void()> make;
        Lines lines;
        int status;
        std::map<std::string, std::string> files;  // name -> sha256
    } cases[] = {
        {"three entries",
         "good.ace",
         [&] {
             acetest::WriteFile(src + "/good.ace",
                                acetest::WriteArchive({{.name = "a.txt", .data = Text("alpha\n")},
                                                       {.name = "sub\\b.txt", .data = Text("beta\n"), .method = 0},
                                                       {.name = "c.txt", .data = acetest::TextData(5000, 7)}}));
         },
         {"processing a.txt", "processing sub/b.txt", "processing c.txt", "ACEExtract returned: 3"},
         0,
         {{"a.txt", acetest::Sha256(Text("alpha\n"))},
          {"sub/b.txt", acetest::Sha256(Text("beta\n"))},
          {"c.txt", acetest::Sha256(acetest::TextData(5000, 7))}}},
        {"a damaged entry among good ones",
         "damaged.ace",
         [&] {
             acetest::WriteFile(
                 src + "/damaged.ace",
                 acetest::WriteArchive(
                     {{.name = "good.txt", .data = Text("good\n")},
                      {.name = "bad.txt", .data = acetest::TextData(3000, 1), .override_crc = true, .crc32 = 1},
                      {.name = "after.txt", .data = Text("after\n")}}));
         },
         {"processing good.txt", "processing bad.txt  (crc error)", "processing after.txt", "ACEExtract returned: 2"},
         1,
         {{"good.txt", acetest::Sha256(Text("good\n"))}, {"after.txt", acetest::Sha256(Text("after\n"))}}},
        {"encrypted",
         "locked.ace",
         [&] {
             acetest::WriteFile(
                 src + "/locked.ace",
                 acetest::WriteArchive({{.name = "secret.txt", .data = Text("secret\n"), .password = "pw"}}));
         },
         {"processing secret.txt  (*", "ACEExtract returned: 0"},
         1,
         {}},
        // A name cannot move the cursor, clear the screen or retitle the terminal.
        {"terminal controls in a name",
         "controls.ace",
         [&] {
             acetest::WriteFile(src + "/controls.ace",
                                acetest::WriteArchive({{.name = "a\x1b[2J\x1b]0;t\x07.txt", .data = Text("x\n")}}));
         },
         {"processing a\\x1b[2J\\x1b]0;t\\x07.txt", "ACEExtract returned: 1"},
         0,
         {{"a\x1b[2J\x1b]0;t\x07.txt", acetest::Sha256(Text("x\n"))}}},
        {"missing", "gone.ace", [] {}, {"not opened: *", "ACEExtract returned: 0"}, 1, {}},
        {"not an archive",
         "text.ace",
         [&] { WriteFile(src + "/text.ace", "plain text"); },
         {"not opened: not an ACE archive", "ACEExtract returned: 0"},
         1,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        c.make();
        ProgramResult r = Cli({"unace", src + "/" + c.archive, root / "out"});
        ExpectLines(SplitLines(r.output), c.lines);
        EXPECT_EQ(r.exit_status, c.status) << r.errors;
        EXPECT_EQ(Tree(root / "out"), c.files) << "exactly these files, none half-written";
    }
}

TEST_F(NestedCliTest, AFileInTheWayStaysUnlessOverwriteIsGiven) {
    const std::string archive = root / "src/new.ace";
    acetest::WriteFile(archive, acetest::WriteArchive({{.name = "a.txt", .data = Text("new\n")},
                                                       {.name = "b.txt", .data = Text("b\n")}}));
    WriteFile(root / "out/a.txt", "old\n");

    ProgramResult kept = Cli({"unace", archive, root / "out"});
    EXPECT_EQ(kept.exit_status, 1) << kept.output;
    EXPECT_EQ(ReadFile(root / "out/a.txt"), "old\n");
    EXPECT_EQ(ReadFile(root / "out/b.txt"), "b\n");

    ProgramResult replaced = Cli({"-o", "unace", archive, root / "out"});
    EXPECT_EQ(replaced.exit_status, 0) << replaced.output;
    EXPECT_EQ(ReadFile(root / "out/a.txt"), "new\n");
}

TEST_F(NestedCliTest, UnrarOnGoodDamagedEncryptedAndMissingArchives) {
    REQUIRE_FIXTURES("rar");
    struct Case {
        const char *situation;
        std::string archive;
        Lines lines;
        int status;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"good",
         "test_read_format_rar5_multiple_files.rar",
         {"processing test1.bin", "processing test2.bin", "processing test3.bin", "processing test4.bin",
          "4 file(s) extracted !"},
         0,
         {{"test1.bin", "7d89f86f9f69d744ffff3fc043e15bf89fc3ffc134ffcbb31d164a99bb8b67b0"},
          {"test2.bin", "f81e6fceeeab366306b23466bf6bb3aac2875e0906dc20a8652be0696ceb15a2"},
          {"test3.bin", "5e621f2b6ce8fed758c3df8221f994eda55d1e432c7cc4349c34a30ec2e1c43d"},
          {"test4.bin", "2627f40180217252956edb9a426e8d3e344adaf89019d3bccbe04f6c3416dcdd"}}},
        {"damaged", "test_read_format_rar5_truncated_huff.rar", {}, 1, {}},
        {"encrypted",
         "test_read_format_rar_encryption_data.rar",
         {"processing foo.txt  (password needed)", "processing bar.txt  (password needed)",
          "Nothing to extract or failed !"},
         1,
         {}},
        {"missing",
         "gone.rar",
         {"not opened: the file is missing or cannot be read", "Failed to open RAR archive !"},
         1,
         {}},
        {"later volume",
         "test_read_format_rar_multivolume.part0002.rar",
         {"not opened: not the first volume of a set", "Failed to open RAR archive !"},
         1,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        const std::string source = Fixtures() + "/rar/" + c.archive;
        ProgramResult r = Cli({"unrar", source, root / "out"});
        Lines lines = SplitLines(r.output);
        if (c.lines.empty()) {
            ASSERT_FALSE(lines.empty()) << r.output;
            EXPECT_EQ(lines.back(), "Nothing to extract or failed !") << r.output;
        } else {
            EXPECT_EQ(lines, c.lines) << r.output;
        }
        EXPECT_EQ(r.exit_status, c.status) << r.output << r.errors;
        EXPECT_EQ(Tree(root / "out"), c.files);
    }
}

// The encrypted archives of the corpus: the password typed on a terminal (asked once,
// not echoed), read from --password-file, wrong, or not given at all.
TEST_F(NestedCliTest, UnrarTakesThePasswordFromTheTerminalOrAFileAndNeverFromTheCommandLine) {
    REQUIRE_FIXTURES("rar-corpus");
    const std::map<std::string, std::string> files = {
        {"exe/test.exe", "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106"},
        {"jpg/test.jpg", "b251c7501fb0f55dd4a92feabe0a6f5733bc40a02679498155fae9b30138fc53"},
        {"\u0442\u0435\u0441\u0442.txt", "4d581d93d369f6e1c9b295ff38d82dabd577f927dfaf0c35818c015c85e322d9"}};
    WriteFile(root / "right.txt", "test\n");
    WriteFile(root / "wrong.txt", "failed\n");
    for (const char *archive : {"Rar5.encrypted_filesOnly.rar", "Rar5.encrypted_filesAndHeader.rar",
                                "Rar.encrypted_filesOnly.rar", "Rar.encrypted_filesAndHeader.rar"}) {
        SCOPED_TRACE(archive);
        const std::string source = Fixtures() + "/rar-corpus/" + archive;
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        TerminalResult typed = RunOnTerminal({ZELK_CLI, "--program-dir", root / "prog", "unrar", source, root / "out"},
                                             {{"Please Enter The Password!", "test\n"}});
        EXPECT_TRUE(typed.all_steps_seen) << typed.screen;
        EXPECT_EQ(typed.exit_status, 0) << typed.screen;
        EXPECT_EQ(typed.screen.find("test\r\n"), std::string::npos) << "the password was echoed: " << typed.screen;
        EXPECT_EQ(Tree(root / "out"), files);

        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        ProgramResult from_file = Cli({"--password-file", root / "right.txt", "unrar", source, root / "out"});
        EXPECT_EQ(from_file.exit_status, 0) << from_file.output << from_file.errors;
        EXPECT_EQ(Tree(root / "out"), files);

        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        ProgramResult wrong = Cli({"--password-file", root / "wrong.txt", "unrar", source, root / "out"});
        EXPECT_EQ(wrong.exit_status, 1);
        EXPECT_NE(wrong.output.find("(wrong password)"), std::string::npos) << wrong.output;
        ProgramResult none = Cli({"unrar", source, root / "out"});
        EXPECT_EQ(none.exit_status, 1);
        EXPECT_NE(none.output.find("(password needed)"), std::string::npos) << none.output;
        for (auto &[name, sha] : Tree(root / "out")) EXPECT_FALSE(files.count(name)) << name << " written";
    }
}

// Every archive of both RAR fixture folders through `zelk-cli unrar`, as its manifest
// says: the encrypted ones with their password typed on a terminal.
TEST_F(NestedCliTest, UnrarExtractsEveryFixtureArchiveToItsManifest) {
    REQUIRE_FIXTURES("rar-corpus");
    const auto archives = unrar_test::GoodArchives(Fixtures());
    ASSERT_GT(archives.size(), 40u);
    for (size_t i = 0; i < archives.size(); ++i) {
        const auto &a = archives[i];
        SCOPED_TRACE(a.archive);
        const std::string out = root / ("out/" + std::to_string(i));
        fs::create_directories(out);
        const std::string source = Fixtures() + "/" + a.folder + "/" + a.archive;
        int status;
        std::string screen;
        if (a.password.empty()) {
            ProgramResult r = Cli({"unrar", source, out});
            status = r.exit_status;
            screen = r.output;
        } else {
            TerminalResult r = RunOnTerminal({ZELK_CLI, "--program-dir", root / "prog", "unrar", source, out},
                                             {{"Please Enter The Password!", a.password + "\n"}});
            status = r.exit_status;
            screen = r.screen;
        }
        EXPECT_EQ(status, 0) << screen;
        for (auto &[name, sha] : a.files) {
            if (sha == "-" || fs::is_symlink(out + "/" + name)) continue;  // links: no data of their own
            EXPECT_EQ(FileSha256(out + "/" + name), sha) << name;
        }
    }
}

// A solid archive cut in its third entry: the first two written whole, the third failed
// and not left half-written, the archive said to end early, exit status 1.
TEST_F(NestedCliTest, UnrarOnASolidArchiveCutInItsThirdEntryExitsOne) {
    REQUIRE_FIXTURES("rar-corpus");
    const std::string bytes = ReadFile(Fixtures() + "/rar-corpus/Rar5.solid.rar");
    const size_t third = bytes.find("test.jpg");  // the third file's header
    ASSERT_NE(third, std::string::npos);
    WriteFile(root / "src/cut.rar", bytes.substr(0, third + (bytes.size() - third) / 2));
    ProgramResult r = Cli({"unrar", root / "src/cut.rar", root / "out"});
    EXPECT_EQ(r.exit_status, 1) << r.output;
    ExpectLines(SplitLines(r.output),
                {"processing \u0442\u0435\u0441\u0442.txt", "processing exe/test.exe", "processing jpg/test.jpg  (*",
                 "cannot read the next entry  (*", "2 file(s) extracted !"});
    const auto tree = Tree(root / "out");
    EXPECT_EQ(tree.size(), 2u) << ::testing::PrintToString(tree);
    EXPECT_FALSE(fs::exists(root / "out/jpg/test.jpg"));
}

TEST_F(NestedCliTest, AVolumeSetWithOneVolumeMissingFailsAndLeavesNoPart) {
    REQUIRE_FIXTURES("rar");
    REQUIRE_FIXTURES("ace");
    for (int n : {1, 2, 4, 5, 6})
        CopyFixture("rar", "test_rar_multivolume_multiple_files.part" + std::to_string(n) + ".rar");
    CopyFixture("ace", "multivol.ace");
    CopyFixture("ace", "multivol.c01");
    struct Case {
        const char *command, *archive, *result;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"unrar", "test_rar_multivolume_multiple_files.part1.rar", "Nothing to extract or failed !", {}},
        {"unace",
         "multivol.ace",
         "ACEExtract returned: 1",
         {{"first.txt", "f43e93f515bdd45d2c5f7533edf8a9019a36afa2cfea96ffc38fd9ebeb530a9e"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        ProgramResult r = Cli({c.command, root / ("src/" + std::string(c.archive)), root / "out"});
        Lines lines = SplitLines(r.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.result);
        EXPECT_NE(r.output.find("missing"), std::string::npos) << "the entry's line says why: " << r.output;
        if (std::string(c.command) == "unrar") {
            EXPECT_NE(r.output.find("missing volume: test_rar_multivolume_multiple_files.part3.rar"), std::string::npos)
                << r.output;
        }
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(Tree(root / "out"), c.files);
    }
}

TEST_F(NestedCliTest, BadUsageExitsTwo) {
    for (const Lines &arguments :
         {Lines{"unrar"}, Lines{"unace", root / "src/a.ace"}, Lines{"unace", "--bogus", "a", "b"}}) {
        std::vector<std::string> args(arguments.begin(), arguments.end());
        ProgramResult r = Cli(args);
        EXPECT_EQ(r.exit_status, 2) << arguments[0] << " " << r.errors;
        EXPECT_NE(r.errors.find("usage: zelk-cli"), std::string::npos);
    }
}

TEST_F(NestedCliTest, DestinationThatCannotServeIsOneLineWithoutTheHelp) {
    WriteFile(root / "work/file", "");
    struct Case {
        std::string command, destination, says;
    };
    for (const Case &c : {Case{"unrar", root / "no/such/folder", "no such folder"},
                          Case{"unace", root / "no/such/folder/", "no such folder"},
                          Case{"unrar", root / "work/file", "not a folder"}}) {
        ProgramResult r = Cli({c.command, root / "src/a.rar", c.destination});
        EXPECT_EQ(r.exit_status, 2) << c.destination;
        EXPECT_EQ(r.errors, "zelk-cli: " + c.destination + ": " + c.says + "\n");
        EXPECT_EQ(r.output, "");
    }
}

TEST_F(NestedCliTest, UnwritableDestinationIsRefusedBeforeTheArchiveIsOpened) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    fs::permissions(root / "out", fs::perms::owner_read | fs::perms::owner_exec);
    ProgramResult r = Cli({"unace", root / "src/a.ace", root / "out"});
    fs::permissions(root / "out", fs::perms::owner_all);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.errors,
              "zelk-cli: " + (root / "out") + ": cannot write into this folder: " + std::strerror(EACCES) + "\n");
    EXPECT_EQ(r.output, "");
}

// A zip set made here whose members are the volumes of a RAR or an ACE set.
class NestedRunTest : public NestedCliTest {
protected:
    void ZipSet(const std::vector<Lines> &members_per_zip) {
        int i = 0;
        for (const Lines &members : members_per_zip) {
            std::string command = "cd ../src && zip -q ../in/set0" + std::to_string(++i) + ".zip";
            for (const std::string &m : members) command += " '" + m + "'";
            Shell(command);
        }
    }
    void RarVolumesInZips(const std::string &naming) {
        Lines names;
        for (int n = 1; n <= 6; ++n) {
            std::string name = naming == "part" ? "set.part" + std::to_string(n) + ".rar"
                               : n == 1         ? std::string("set.rar")
                                                : "set.r0" + std::to_string(n - 2);
            CopyFixture("rar", "test_rar_multivolume_multiple_files.part" + std::to_string(n) + ".rar", name);
            names.push_back(name);
        }
        ZipSet({{names[0], names[1]}, {names[2], names[3]}, {names[4], names[5]}});
        volumes = names;
    }
    void Settings(const std::string &nested) {
        WriteFile(root / "prog/zelk.ini", "[settings]\nopen=extract\nnewdir=new\n" + nested);
    }
    Lines volumes;
};

TEST_F(NestedRunTest, OneRunExtractsTheSetThenTheRarArchiveInside) {
    REQUIRE_FIXTURES("rar");
    for (const char *naming : {"part", "old"}) {
        SCOPED_TRACE(naming);
        for (const char *f : {"in", "out", "src"}) {
            fs::remove_all(root / f);
            fs::create_directories(root / f);
        }
        RarVolumesInZips(naming);
        Settings("[Unrar]\ninternal_rar=internal\n");
        ProgramResult r = Cli({"extract", root / "in", root / "out"});
        EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
        EXPECT_NE(r.output.find("unrar " + root / ("out/" + volumes[0]) +
                                "\n"
                                "processing LibarchiveAddingTest2.html\n"
                                "processing LibarchiveAddingTest.html\n"
                                "2 file(s) extracted !\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(FileSha256(root / "out/LibarchiveAddingTest.html"), kHtml);
        EXPECT_EQ(FileSha256(root / "out/LibarchiveAddingTest2.html"), kHtml);
    }
}

TEST_F(NestedRunTest, OneRunExtractsTheSetThenTheAceArchiveInside) {
    REQUIRE_FIXTURES("ace");
    for (const char *v : {"multivol.ace", "multivol.c00", "multivol.c01"}) CopyFixture("ace", v);
    ZipSet({{"multivol.ace", "multivol.c00"}, {"multivol.c01"}});
    Settings("[unace]\ninternal_ace=internal\n");
    ProgramResult r = Cli({"extract", root / "in", root / "out"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("unace " + root / "out/multivol.ace\nprocessing first.txt\nprocessing spanned.dat\n"
                                              "processing last.txt\nACEExtract returned: 3\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(FileSha256(root / "out/first.txt"), "f43e93f515bdd45d2c5f7533edf8a9019a36afa2cfea96ffc38fd9ebeb530a9e");
    EXPECT_EQ(FileSha256(root / "out/spanned.dat"), "80f4853929db72db7980fb9a4a62343c596f173433f3ff468c458da6200a44a1");
    EXPECT_EQ(FileSha256(root / "out/last.txt"), "1f93694ca51d1a5a3551dffca1407254cb3b5782644d9337606b986bc4eb0cb4");
}

TEST_F(NestedRunTest, NoNestedLeavesTheArchiveAndAFailedRunHandsNothingOff) {
    REQUIRE_FIXTURES("rar");
    RarVolumesInZips("part");
    Settings("[Unrar]\ninternal_rar=internal\n");
    ProgramResult r = Cli({"extract", "--no-nested", root / "in", root / "out"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_EQ(r.output.find("unrar "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(root / "out/LibarchiveAddingTest.html"));

    fs::remove_all(root / "out");
    fs::create_directories(root / "out");
    WriteFile(root / "in/set04.zip", "not a zip");
    r = Cli({"extract", root / "in", root / "out"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output.find("unrar "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(root / "out/LibarchiveAddingTest.html"));
}

TEST_F(NestedRunTest, AnExternalProgramGetsTheFirstVolumeAsOneArgument) {
    REQUIRE_FIXTURES("rar");
    // The "archiver" writes its arguments, one a line, then renames the file into place,
    // so that the test never reads it half-written.
    const std::string program = root / "prog/fake archiver";
    WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    ::chmod(program.c_str(), 0755);
    RarVolumesInZips("part");
    Settings("[Unrar]\ninternal_rar=winrar\nrar_path=" + program + "\n");
    fs::create_directories(root / "my out");
    ProgramResult r = Cli({"extract", root / "in", root / "my out"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    // The program runs on its own; give it a moment to write.
    for (int i = 0; i < 200 && !fs::exists(program + ".args"); ++i) usleep(50'000);
    EXPECT_EQ(ReadFile(program + ".args"), "1\n" + root / "my out/set.part1.rar\n");

    Settings("[Unrar]\ninternal_rar=winrar\nrar_path=" + (root / "prog/no such program") + "\n");
    fs::remove_all(root / "my out");
    fs::create_directories(root / "my out");
    r = Cli({"extract", root / "in", root / "my out"});
    EXPECT_EQ(r.exit_status, 1) << r.output;
    EXPECT_NE((r.output + r.errors).find("cannot start the RAR program"), std::string::npos) << r.output << r.errors;
}

}  // namespace
}  // namespace zelk::testing
