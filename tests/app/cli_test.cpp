// zelk-cli on real folders of zips: what it prints, its exit status, the files and the log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"prog", "in", "out", "work"}) fs::create_directories(root / folder);
    }
    // Runs `command` in the work folder (zip, python3) and fails the test if it fails.
    void Shell(const std::string &command) {
        ASSERT_EQ(std::system(("cd " + (root / "work") + " && " + command).c_str()), 0) << command;
    }
    void MakeGoodSet() {
        Shell(
            "printf 'hello\\n' > a.txt && mkdir -p sub && printf 'deep\\n' > sub/b.txt && "
            "zip -qr ../in/good1.zip a.txt sub && printf 'two\\n' > c.txt && zip -q ../in/good2.zip c.txt");
    }
    ProgramResult Cli(std::vector<std::string> arguments, const std::string &input = "") {
        arguments.insert(arguments.begin(), {ZELK_CLI, "--program-dir", root / "prog"});
        return RunProgram(arguments, {}, input);
    }
    std::string Log() { return ReadFile(root / "prog/log.txt"); }
    // A tmpfs of `size` at root/small for the test's life (it needs root).
    bool MountSmallDisk(const std::string &size) {
        fs::create_directories(root / "small");
        if (std::system(("mount -t tmpfs -o size=" + size + " tmpfs '" + (root / "small") + "' 2>/dev/null").c_str()) !=
            0)
            return false;
        mounted = root / "small";
        return true;
    }
    void TearDown() override {
        if (!mounted.empty()) (void)std::system(("umount '" + mounted + "'").c_str());
    }
    TempDir root;
    std::string mounted;
};

TEST_F(CliTest, TestMarksEveryKindOfBadArchiveAndExitsOne) {
    MakeGoodSet();
    // One flipped byte of the first member's data: its CRC no longer checks.
    Shell(
        "cp ../in/good2.zip ../in/crc.zip && python3 -c \"import struct; p='../in/crc.zip'; "
        "b=bytearray(open(p,'rb').read()); n,m=struct.unpack('<HH',b[26:30]); b[30+n+m]^=1; "
        "open(p,'wb').write(b)\"");
    Shell("head -c 40 ../in/good1.zip > ../in/truncated.zip && printf 'plain text' > ../in/notzip.zip");
    Shell("printf 'secret\\n' > s.txt && zip -q -P pass ../in/locked.zip s.txt && mkdir ../in/folder.zip");
    ProgramResult r = Cli({"test", root / "in"});
    EXPECT_EQ(r.exit_status, 1) << r.output << r.errors;
    EXPECT_NE(r.output.find("crc.zip  crc error\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("good1.zip  OK\ngood2.zip  OK\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("notzip.zip  error #9  not a zip archive, or a part of it is missing\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("truncated.zip  error #"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("folder.zip  error #"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("locked.zip  error #"), std::string::npos) << "no password without a terminal";
    EXPECT_NE(r.errors.find("no terminal to ask: 1 password(s) not given"), std::string::npos) << r.errors;
    EXPECT_NE(r.output.find("5 error(s) in these zips\n"), std::string::npos) << r.output;
    std::string log = Log();
    EXPECT_EQ(log.rfind("\"===== file(s) in " + (root / "in/") + " =====\"\r\n", 0), 0u) << log;
    EXPECT_TRUE(log.ends_with("\"5 error(s) in archive(s)\r\n\"\r\n")) << log;
    EXPECT_FALSE(fs::exists(root / "in/a.txt")) << "testing writes nothing";
}

// zelk-cli tests later archives ahead on the other cores, and stages later archives of an
// extraction ahead: its lines, exit status and log, and an extraction's files (names, bytes,
// modes, times), are those of a run held to one core, which does one archive after the other.
// The set mixes good archives large enough to be staged, a damaged one, one that is not a
// zip, a truncated and an encrypted one, files that exist already in the output folder, and
// a file_id.diz that every archive holds (the first extracts it, the others ask).
TEST_F(CliTest, OnAllCoresPrintsLogsAndWritesWhatOneArchiveAtATimeDoes) {
    MakeGoodSet();
    Shell(
        "printf 'the set\n' > file_id.diz && for i in 1 2 3 4 5 6; do seq 1 $((i * 200000)) > n$i.txt; "
        "chmod 640 n$i.txt; touch -d 2020-0$i-01 n$i.txt; zip -q ../in/n$i.zip n$i.txt file_id.diz; done && "
        "cp ../in/n3.zip ../in/n3c.zip && python3 -c \"p='../in/n3c.zip'; b=bytearray(open(p,'rb').read()); "
        "b[30 + 6 + 300000] ^= 1; open(p,'wb').write(b)\" && "
        "printf 'plain text' > ../in/n2x.zip && head -c 500 ../in/n4.zip > ../in/n4t.zip && "
        "printf 'secret\\n' > s.txt && zip -q -P pass ../in/n5s.zip s.txt");
    struct Mode {
        const char *label;
        std::vector<std::string> arguments;
        int status;
    };
    for (const Mode &mode :
         {Mode{"test", {"test", root / "in"}, 1}, Mode{"extract", {"extract", root / "in", root / "out"}, 1}}) {
        SCOPED_TRACE(mode.label);
        std::string output[2], log[2], files[2];
        int status[2];
        for (int one_core = 0; one_core < 2; ++one_core) {
            fs::remove_all(root / "out");
            fs::create_directories(root / "out");
            WriteFile(root / "out/n4.txt", "mine");
            fs::last_write_time(root / "out/n4.txt", fs::file_time_type{});  // the same in both runs
            std::vector<std::string> argv = {ZELK_CLI, "--program-dir", root / "prog"};
            argv.insert(argv.end(), mode.arguments.begin(), mode.arguments.end());
            if (one_core) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", "0"});
            ProgramResult r = RunProgram(argv);
            output[one_core] = r.output + r.errors;
            status[one_core] = r.exit_status;
            log[one_core] = Log();
            files[one_core] = DescribeTree(root / "out");
        }
        EXPECT_EQ(status[0], mode.status);
        EXPECT_EQ(status[0], status[1]);
        EXPECT_EQ(output[0], output[1]);
        EXPECT_EQ(log[0], log[1]);
        EXPECT_EQ(files[0], files[1]);
        EXPECT_EQ(files[0].find(".zelk-"), std::string::npos) << "no staging folder left: " << files[0];
        EXPECT_NE(output[0].find("n2x.zip  error #9"), std::string::npos) << output[0];
        EXPECT_NE(output[0].find("n3c.zip  crc error"), std::string::npos) << output[0];
        EXPECT_NE(output[0].find("n5s.zip  error #82"), std::string::npos) << output[0];
    }
    EXPECT_EQ(ReadFile(root / "out/n4.txt"), "mine");
    EXPECT_NE(Log().find("file_id.diz: skipped: the existing file is kept"), std::string::npos) << Log();
}

TEST_F(CliTest, SecondExtractionSaysTheFolderWasAlreadyThere) {
    MakeGoodSet();
    ASSERT_EQ(Cli({"extract", "-k", root / "in", root / "out"}).exit_status, 0);
    EXPECT_NE(Log().find("sub/: folder created"), std::string::npos) << Log();
    ASSERT_EQ(Cli({"extract", "-k", "-o", root / "in", root / "out"}).exit_status, 0);
    EXPECT_NE(Log().find("sub/: folder already there"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("folder created"), std::string::npos) << Log();
}

TEST_F(CliTest, ExtractWritesTheFilesAndExitsZero) {
    MakeGoodSet();
    ProgramResult r = Cli({"extract", "--keep-folders", root / "in", root / "out"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_EQ(ReadFile(root / "out/a.txt"), "hello\n");
    EXPECT_EQ(ReadFile(root / "out/sub/b.txt"), "deep\n");
    EXPECT_EQ(ReadFile(root / "out/c.txt"), "two\n");
    EXPECT_NE(r.output.find("no error in zip(s)\n"), std::string::npos) << r.output;
    EXPECT_NE(Log().find("\"no error in zip(s)\"\r\n"), std::string::npos);
}

TEST_F(CliTest, WithoutATerminalExistingFilesAreKeptAndSummedUpInOneLine) {
    MakeGoodSet();
    WriteFile(root / "out/a.txt", "mine");
    WriteFile(root / "out/c.txt", "mine too");
    ProgramResult r = Cli({"extract", root / "in", root / "out"});
    EXPECT_EQ(ReadFile(root / "out/a.txt"), "mine");
    EXPECT_EQ(ReadFile(root / "out/c.txt"), "mine too");
    EXPECT_EQ(r.errors, "zelk-cli: no terminal to ask: 2 existing file(s) kept (see the log)\n");
    // The log says what became of each member, and calls no kept file extracted.
    const std::string log = Log();
    EXPECT_NE(log.find("good2.zip: 1 member: 0 extracted, 1 kept as they were, 0 skipped, 0 failed"), std::string::npos)
        << log;
    EXPECT_NE(log.find("good1.zip: 2 members: 1 extracted, 1 kept as they were"), std::string::npos) << log;
    EXPECT_EQ(log.find("no errors"), std::string::npos) << log;

    ProgramResult again = Cli({"extract", "--overwrite", root / "in", root / "out"});
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_EQ(ReadFile(root / "out/a.txt"), "hello\n");
    EXPECT_EQ(again.errors, "");
}

TEST_F(CliTest, BadUsageExitsTwoAndSaysWhy) {
    struct Case {
        std::vector<std::string> arguments;
        const char *says;
    };
    for (const Case &c :
         {Case{{}, "say test or extract"}, Case{{"list", "x"}, "unknown command list"},
          Case{{"test"}, "wrong number of folders"}, Case{{"--frobnicate", "test", "/"}, "unknown option"},
          Case{{"--names", "CP9999", "test", "/"}, "--names: unknown code page CP9999"}}) {
        ProgramResult r = Cli(c.arguments);
        EXPECT_EQ(r.exit_status, 2) << c.says;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find("usage: zelk-cli"), std::string::npos);
    }
    ProgramResult help = Cli({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.output.find("exit status"), std::string::npos);
}

TEST_F(CliTest, ABadOptionIsOneLineThatPointsToTheHelp) {
    struct Case {
        std::vector<std::string> arguments;
        std::string errors;
    };
    for (const Case &c : std::vector<Case>{
             {{"--frobnicate", "test", "/"}, "zelk-cli: unknown option --frobnicate (usage: zelk-cli --help)\n"},
             {{"test", "--count", "3", "/"},
              "zelk-cli: --count is not an option of test (usage: zelk-cli test --help)\n"},
             {{"check", "-o", "/"},
              "zelk-cli check: --overwrite is not an option of check (usage: zelk-cli check --help)\n"},
             {{"unrar", "--program-dir"}, "zelk-cli: --program-dir needs a folder (usage: zelk-cli unrar --help)\n"},
         }) {
        ProgramResult r = Cli(c.arguments);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.output, "");
    }
}

// Every command's help comes from the one table: its usage line and the options it takes.
TEST_F(CliTest, EachCommandHasItsOwnHelp) {
    struct Case {
        const char *command, *usage, *has, *lacks;
    };
    for (const Case &c : {Case{"test", "test FOLDER\n", "--flat", "--count"},
                          Case{"extract", "extract FOLDER OUTPUT\n", "--no-nested", "--mask"},
                          Case{"check", "check FOLDER\n", "--mask MASK", "--overwrite"},
                          Case{"unrar", "unrar ARCHIVE DEST\n", "--allow-cancel", "--keep-folders"},
                          Case{"unace", "unace ARCHIVE DEST\n", "--overwrite", "--names"}}) {
        ProgramResult r = Cli({c.command, "--help"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.output.rfind(std::string("usage: zelk-cli [options] ") + c.usage, 0), 0u) << r.output;
        EXPECT_NE(r.output.find(c.has), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(c.lacks), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("exit status: 0"), std::string::npos) << r.output;
    }
}

// Without -k or --flat the run keeps folders as Dir= in zelk.ini says; the last of the two
// given decides.
TEST_F(CliTest, ExtractFollowsDirOfTheSettingsUnlessKeepFoldersOrFlatSay) {
    MakeGoodSet();
    struct Case {
        const char *dir;
        std::vector<std::string> options;
        bool folders;
    };
    for (const Case &c : std::vector<Case>{{"Dir=1", {}, true},
                                           {"Dir=0", {}, false},
                                           {"Dir=1", {"--flat"}, false},
                                           {"Dir=0", {"-k"}, true},
                                           {"Dir=0", {"-k", "--flat"}, false},
                                           {"Dir=1", {"--flat", "--keep-folders"}, true}}) {
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        WriteFile(root / "prog/zelk.ini", std::string("[settings]\nopen=test\nnewdir=new\n") + c.dir + "\n");
        std::vector<std::string> arguments = c.options;
        for (const std::string &a : {std::string("extract"), root / "in", root / "out"}) arguments.push_back(a);
        ProgramResult r = Cli(arguments);
        EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
        EXPECT_EQ(fs::exists(root / "out/sub/b.txt"), c.folders) << c.dir << " " << ::testing::PrintToString(c.options);
        EXPECT_EQ(fs::exists(root / "out/b.txt"), !c.folders) << c.dir;
    }
    EXPECT_EQ(ReadFile(root / "prog/zelk.ini"), "[settings]\nopen=test\nnewdir=new\nDir=1\n") << "never written back";
}

TEST_F(CliTest, MemberNamesFollowTheirCodePageTheSettingOrTheOption) {
    // Two names in CP866, as a Russian DOS system writes them, without the UTF-8 flag.
    Shell(
        "python3 -c \"import zipfile, io; b=io.BytesIO(); z=zipfile.ZipFile(b,'w'); "
        "z.writestr('XXXXXX.txt','1'); z.writestr('YYYYYY.txt','2'); z.close(); d=b.getvalue(); "
        "d=d.replace(b'XXXXXX', 'ПРИВЕТ'.encode('cp866')).replace(b'YYYYYY', 'привет'.encode('cp866')); "
        "open('../in/ru.zip','wb').write(d)\"");
    struct Case {
        std::vector<std::string> options;
        const char *ini;  // the names= line of zelk.ini, or nullptr
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{}, nullptr, {"ПРИВЕТ.txt", "привет.txt"}},
        {{}, "names=auto", {"ПРИВЕТ.txt", "привет.txt"}},
        {{}, "names=CP437", {"»α¿óÑΓ.txt", "ÅÉêéàÆ.txt"}},
        {{"--names", "cp437"}, "names=KOI8-R", {"»α¿óÑΓ.txt", "ÅÉêéàÆ.txt"}},
        {{"--names", "auto"}, "names=CP437", {"ПРИВЕТ.txt", "привет.txt"}},
    };
    for (const Case &c : cases) {
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        fs::remove(root / "prog/zelk.ini");
        WriteFile(root / "prog/zelk.ini",
                  std::string("[settings]\nopen=test\nnewdir=new\n") + (c.ini ? c.ini : "") + "\n");
        std::vector<std::string> arguments = c.options;
        for (const std::string &a : {std::string("extract"), root / "in", root / "out"}) arguments.push_back(a);
        ProgramResult r = Cli(arguments);
        EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
        std::vector<std::string> files;
        for (const auto &e : fs::directory_iterator(root / "out")) files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << (c.ini ? c.ini : "no names= line");
    }
}

TEST_F(CliTest, FolderThatCannotServeIsOneLineWithoutTheHelp) {
    WriteFile(root / "work/file", "");
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    for (const Case &c :
         {Case{{"test", "/nonexistent/zelk"}, "zelk-cli: /nonexistent/zelk: no such folder\n"},
          Case{{"test", root / "work/file"}, "zelk-cli: " + (root / "work/file") + ": not a folder\n"},
          Case{{"extract", root / "in", "/nonexistent/zelk"}, "zelk-cli: /nonexistent/zelk: no such folder\n"},
          Case{{"test", "/nonexistent/\x1b]0;x\x07"}, "zelk-cli: /nonexistent/\\x1b]0;x\\x07: no such folder\n"}}) {
        ProgramResult r = Cli(c.arguments);
        EXPECT_EQ(r.exit_status, 2) << c.says;
        EXPECT_EQ(r.errors, c.says);
        EXPECT_EQ(r.output, "");
    }
}

TEST_F(CliTest, NamesWithControlCharactersArePrintedEscaped) {
    MakeGoodSet();
    // ESC, an OSC title, BEL, a lone CSI byte, CSI as UTF-8 (C2 9B); then a letter in UTF-8.
    fs::rename(root / "in/good2.zip", root / "in/good2\x1b]0;owned\x07\x9b\xc2\x9b\xc3\xa9.zip");
    ProgramResult r = Cli({"test", root / "in"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("good2\\x1b]0;owned\\x07\\x9b\\xc2\\x9b\xc3\xa9.zip  OK\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.output.find('\x07'), std::string::npos);
}

// The run keeps to *.zip; what else the folder holds is named at the end, not skipped in
// silence.
TEST_F(CliTest, WhatTheRunDidNotLookAtIsNamed) {
    MakeGoodSet();
    fs::remove(root / "in/good1.zip");
    WriteFile(root / "in/set.7z", std::string("7z\xBC\xAF\x27\x1C\0\x04", 8));
    Shell("tar czf ../in/backup.tar.gz a.txt && mkdir -p ../in/more && cp ../in/good2.zip ../in/more/");
    // A FIFO named like an archive is never opened (it would hold the run), but said.
    ASSERT_EQ(mkfifo((root / "in/pipe.zip").c_str(), 0600), 0);
    ProgramResult r = Cli({"test", root / "in"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("good2.zip  OK\nnot tested: 1 tar.gz, 1 7z archive; 1 subfolder; 1 not a regular file\n"
                            "no error in zip(s)\n"),
              std::string::npos)
        << r.output;

    // A folder of a split set's volumes holds no archive of the run: nothing is done.
    fs::remove_all(root / "in");
    fs::create_directories(root / "in");
    for (const char *part : {"big.zip.001", "big.zip.002", "big.zip.003"})
        WriteFile(root / ("in/" + std::string(part)), "PK");
    ProgramResult parts = Cli({"test", root / "in"});
    EXPECT_EQ(parts.exit_status, 1);
    EXPECT_EQ(parts.output,
              "no files to test or extract in " + (root / "in/") + "\nnot tested: 3 parts of split sets\n");
}

// A full disk stops the run where it happens: the archive under way is not finished, the
// rest are not started, and no half-written file is left.
TEST_F(CliTest, AFullDiskStopsTheRunAndSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (!MountSmallDisk("25m")) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Four archives of 10 MB each that no compression shrinks.
    Shell(
        "for n in 1 2 3 4; do head -c 10000000 /dev/urandom > part$n.bin && zip -q -0 ../in/set0$n.zip part$n.bin; "
        "done");
    ProgramResult r = Cli({"extract", root / "in", root / "small"});
    EXPECT_EQ(r.exit_status, 1) << r.output << r.errors;
    EXPECT_NE(r.output.find("needs 40 MB, 26 MB free on " + (root / "small/") + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("set01.zip  OK\nset02.zip  OK\nset03.zip  error #50  not finished: disk full\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("set04.zip  not started\n"), std::string::npos) << r.output;
    EXPECT_TRUE(r.output.ends_with("\nstopped: disk full\n")) << r.output;
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(root / "small")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"part1.bin", "part2.bin"})) << "nothing half-written";
    EXPECT_NE(Log().find("\"stopped: disk full after 3 of 4 archive(s), 1 error(s) among them\r\n\"\r\n"),
              std::string::npos)
        << Log();
}

// Archives staged ahead take room: staging stops short of what the archives from the one in
// its turn on state, and all of it goes before an archive whose turn finds too little room,
// so the run stops at the archive where one archive at a time stops, with no staging left.
TEST_F(CliTest, AFullDiskStopsARunOnAllCoresWhereOneArchiveAtATimeStops) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (!MountSmallDisk("60m")) GTEST_SKIP() << "cannot mount a tmpfs here";
    Shell(
        "for n in 1 2 3 4 5 6 7 8; do head -c 8000000 /dev/urandom > part$n.bin && zip -q -0 ../in/set0$n.zip "
        "part$n.bin; done");
    std::string output[2], files[2];
    for (int one_core = 0; one_core < 2; ++one_core) {
        for (const auto &e : fs::directory_iterator(root / "small")) fs::remove_all(e.path());
        std::vector<std::string> argv = {ZELK_CLI,  "--program-dir", root / "prog",
                                         "extract", root / "in",     root / "small"};
        if (one_core) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", "0"});
        ProgramResult r = RunProgram(argv);
        EXPECT_EQ(r.exit_status, 1) << r.output << r.errors;
        output[one_core] = r.output + r.errors;
        files[one_core] = DescribeTree(root / "small");
    }
    EXPECT_EQ(output[0], output[1]);
    EXPECT_EQ(files[0], files[1]);
    EXPECT_NE(output[0].find("error #50  not finished: disk full\n"), std::string::npos) << output[0];
    EXPECT_EQ(files[0].find(".zelk-"), std::string::npos) << files[0];
}

// The report holds the records the terminal prints, one JSON object a line, each valid
// under the schema the README documents; --json prints the same records.
TEST_F(CliTest, TheReportFollowsItsSchema) {
    if (std::system("python3 -c 'import jsonschema' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-jsonschema is not installed";
    MakeGoodSet();
    Shell(
        "cp ../in/good2.zip ../in/crc.zip && python3 -c \"import struct; p='../in/crc.zip'; "
        "b=bytearray(open(p,'rb').read()); n,m=struct.unpack('<HH',b[26:30]); b[30+n+m]^=1; "
        "open(p,'wb').write(b)\" && printf 'plain' > ../in/notzip.zip && printf '7z\\274\\257\\047\\034xx' > "
        "../in/x.7z");
    ProgramResult r = Cli({"--report", root / "work/report.jsonl", "test", root / "in"});
    EXPECT_EQ(r.exit_status, 1) << r.output << r.errors;
    ProgramResult json = Cli({"test", "--json", root / "in"});
    EXPECT_EQ(json.exit_status, 1) << json.errors;
    WriteFile(root / "work/stdout.jsonl", json.output);
    const std::string check =
        "import json, jsonschema, sys\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "for path in sys.argv[2:]:\n"
        "    records = [json.loads(line) for line in open(path)]\n"
        "    for r in records: jsonschema.validate(r, schema)\n"
        "    kinds = [r['kind'] for r in records]\n"
        "    assert kinds == ['archive'] * 4 + ['run'], kinds\n"
        "    byname = {r['name']: r for r in records[:4]}\n"
        "    assert byname['crc.zip']['verdict'] == 'failed' and byname['crc.zip']['code'] == 2\n"
        "    assert byname['crc.zip']['failed_members'] == ['c.txt'], byname['crc.zip']\n"
        "    assert byname['good1.zip']['members']['tested'] == 3, byname['good1.zip']\n"
        "    assert byname['notzip.zip']['reason'].startswith('not a zip archive')\n"
        "    run = records[-1]\n"
        "    assert (run['archives'], run['done'], run['failed'], run['stopped']) == (4, 4, 2, False), run\n"
        "    assert run['not_tested'] == {'archives': {'7z': 1}, 'split_parts': 0, 'subfolders': 0, 'not_regular': 0}, "
        "run\n"
        "    assert run['result'] == '2 error(s) in thoses zips' and run['log_written'], run\n";
    WriteFile(root / "work/check.py", check);
    Shell("python3 check.py '" + std::string(REPORT_SCHEMA) + "' report.jsonl stdout.jsonl");
    EXPECT_EQ(json.output.find("  OK"), std::string::npos) << "no lines for people among the records";
}

// An archive with nothing in it is a sound archive: OK, saying it is empty; a warning the
// zip library gives about an archive it still reads reaches the terminal and the report,
// not only the log.
TEST_F(CliTest, AnEmptyArchiveAndAWarningAreSaidBesideTheResult) {
    MakeGoodSet();
    // An end record alone, then one whose comment length runs past the end of the file.
    WriteFile(root / "in/empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    WriteFile(root / "in/runs_past.zip", std::string("PK\x05\x06", 4) + std::string(16, '\0') + "\x32" + '\0' + "abc");
    ProgramResult r = Cli({"test", root / "in"});
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("empty.zip  OK  empty archive\ngood1.zip  OK\ngood2.zip  OK\n"
                            "runs_past.zip  OK  empty archive\n"
                            "  warning: the comment length of its end record runs past the end of the file\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(Log().find(root / "in/empty.zip: empty archive"), std::string::npos) << "the log as before";

    ProgramResult json = Cli({"test", "--json", root / "in"});
    EXPECT_EQ(json.exit_status, 0) << json.errors;
    EXPECT_NE(json.output.find("\"name\":\"empty.zip\",\"type\":\"zip\",\"verdict\":\"ok\",\"severity\":\"ok\","
                               "\"code\":0,\"reason\":\"empty archive\""),
              std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"warnings\":[\"the comment length of its end record runs past the end of the file\"]"),
              std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"name\":\"good1.zip\""), std::string::npos);
    EXPECT_NE(json.output.find("\"warnings\":[]"), std::string::npos) << "every record has the field";
}

TEST_F(CliTest, EmptyFolderHasNothingToDo) {
    ProgramResult r = Cli({"test", root / "in"});
    EXPECT_EQ(r.exit_status, 1) << "nothing tested is no success";
    EXPECT_NE(r.output.find("no files to test or extract"), std::string::npos);
}

TEST_F(CliTest, MissingEngineIsReportedOnceAndEveryArchiveFails) {
    MakeGoodSet();
    // A copy of the program alone in a folder: no libunzip32.so beside it.
    fs::copy_file(ZELK_CLI, root / "prog/zelk-cli");
    ProgramResult r = RunProgram({root / "prog/zelk-cli", "test", root / "in"});
    EXPECT_EQ(r.exit_status, 1) << r.output << r.errors;
    EXPECT_NE(r.output.find("good1.zip  error #99  the zip library could not be loaded\n"
                            "good2.zip  error #99  the zip library could not be loaded\n"),
              std::string::npos)
        << r.output;
    size_t first = r.errors.find("libunzip32.so");
    ASSERT_NE(first, std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("could not be loaded", first + 40), std::string::npos) << "said once";
}

// A '"' in a folder's name is part of the name: that folder is tested, and a folder that
// is not there is refused, never swapped for the folder zelk-cli was started in.
TEST_F(CliTest, AFolderNameWithAQuotationMarkIsTakenExactly) {
    MakeGoodSet();
    fs::rename(root / "in", root / "q\"x");
    fs::copy_file(root / "q\"x/good2.zip", root / "work/here.zip");
    ProgramResult in_work = RunProgram(
        {"/bin/sh", "-c",
         "cd '" + (root / "work") + "' && '" + ZELK_CLI + "' --program-dir '" + (root / "prog") + "' test '../q\"x'"});
    EXPECT_EQ(in_work.exit_status, 0) << in_work.output << in_work.errors;
    EXPECT_NE(in_work.output.find("good1.zip  OK\ngood2.zip  OK\n"), std::string::npos) << in_work.output;
    EXPECT_EQ(in_work.output.find("here.zip"), std::string::npos) << "the folder it was started in is not tested";
    ProgramResult missing = RunProgram(
        {"/bin/sh", "-c",
         "cd '" + (root / "work") + "' && '" + ZELK_CLI + "' --program-dir '" + (root / "prog") + "' test '../q\"y'"});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.errors, "zelk-cli: ../q\"y: no such folder\n");
    EXPECT_EQ(missing.output, "");
}

// The archive libraries come from the executable's side only: a copy of the zip library
// planted in the program folder or the settings folder is never loaded.
TEST_F(CliTest, LibrariesAreNeverLoadedFromTheProgramOrSettingsFolder) {
    MakeGoodSet();
    fs::create_directories(root / "alone");
    fs::create_directories(root / "config/zelk");
    fs::copy_file(ZELK_CLI, root / "alone/zelk-cli");
    const std::string library = fs::path(ZELK_CLI).parent_path() / "libunzip32.so";
    fs::copy_file(library, root / "prog/libunzip32.so");
    fs::copy_file(library, root / "config/zelk/libunzip32.so");
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{root / "alone/zelk-cli", "--program-dir", root / "prog", "test", root / "in"},
          std::vector<std::string>{root / "alone/zelk-cli", "test", root / "in"}}) {
        ProgramResult r = RunProgram(argv, {{"XDG_CONFIG_HOME", root / "config"}, {"ZELK_PROGRAM_DIR", ""}});
        EXPECT_EQ(r.exit_status, 1) << r.output << r.errors;
        EXPECT_NE(r.output.find("good1.zip  error #99  the zip library could not be loaded\n"), std::string::npos)
            << r.output;
    }
    // Beside the executable it is the one that ships: it is loaded.
    fs::copy_file(library, root / "alone/libunzip32.so");
    ProgramResult beside = RunProgram({root / "alone/zelk-cli", "--program-dir", root / "prog", "test", root / "in"});
    EXPECT_EQ(beside.exit_status, 0) << beside.output << beside.errors;
}

TEST_F(CliTest, UnwritableLogIsReportedAndTheArchivesAreStillTested) {
    MakeGoodSet();
    WriteFile(root / "elsewhere.txt", "precious");
    const std::string log = root / "prog/log.txt";
    // Whatever stands in the log's place is left as it is, and the parting line names no log.
    for (const auto &[kind, make] : std::initializer_list<std::pair<const char *, std::function<void()>>>{
             {"a folder", [&] { fs::create_directory(log); }},
             {"a link", [&] { fs::create_symlink(root / "elsewhere.txt", log); }},
             {"a pipe", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }}}) {
        SCOPED_TRACE(kind);
        fs::remove_all(log);
        make();
        ProgramResult r = Cli({"test", root / "in"});
        EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
        EXPECT_NE(r.errors.find("cannot write the log file"), std::string::npos) << r.errors;
        EXPECT_NE(r.output.find("good2.zip  OK\n"), std::string::npos);
        EXPECT_NE(r.output.find("log: none complete (" + log + " could not be written)\n"), std::string::npos)
            << r.output;
    }
    EXPECT_EQ(ReadFile(root / "elsewhere.txt"), "precious");
}

TEST_F(CliTest, UnwritableOutputFolderIsRefusedOnceBeforeTheRun) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    MakeGoodSet();
    fs::permissions(root / "out", fs::perms::owner_read | fs::perms::owner_exec);
    ProgramResult r = Cli({"extract", root / "in", root / "out"});
    fs::permissions(root / "out", fs::perms::owner_all);
    EXPECT_EQ(r.exit_status, 2) << r.output << r.errors;
    EXPECT_EQ(r.errors,
              "zelk-cli: " + (root / "out") + ": cannot write into this folder: " + std::strerror(EACCES) + "\n");
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(fs::is_empty(root / "out"));
    EXPECT_FALSE(fs::exists(root / "prog/log.txt")) << "no run was started";
}

TEST_F(CliTest, UnreadableInputFolderIsRefusedInsteadOfHavingNoArchives) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    MakeGoodSet();
    fs::permissions(root / "in", fs::perms::owner_write | fs::perms::owner_exec);
    ProgramResult r = Cli({"test", root / "in"});
    fs::permissions(root / "in", fs::perms::owner_all);
    EXPECT_EQ(r.exit_status, 2) << r.output << r.errors;
    EXPECT_EQ(r.errors, "zelk-cli: " + (root / "in") + ": cannot read this folder: " + std::strerror(EACCES) + "\n");
    EXPECT_EQ(r.output, "");
}

TEST_F(CliTest, ReadOnlyProgramFolderStillTestsTheArchives) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    MakeGoodSet();
    fs::permissions(root / "prog", fs::perms::owner_read | fs::perms::owner_exec);
    ProgramResult r = Cli({"test", root / "in"});
    fs::permissions(root / "prog", fs::perms::owner_all);
    EXPECT_EQ(r.exit_status, 0) << r.output << r.errors;
    EXPECT_NE(r.errors.find("cannot write the log file"), std::string::npos) << r.errors;
    EXPECT_NE(r.output.find("good1.zip  OK\ngood2.zip  OK\n"), std::string::npos) << r.output;
}

// On a terminal, as a person runs it: three archives, the second of which asks whether to
// replace c.txt; Ctrl-C is typed at that question.
class CliOnTerminalTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        MakeGoodSet();
        Shell("printf 'three\\n' > d.txt && zip -q ../in/good3.zip d.txt");
        WriteFile(root / "out/c.txt", "mine");
    }
    TerminalResult Run(std::vector<std::string> arguments, const std::vector<TerminalStep> &steps) {
        arguments.insert(arguments.begin(), {ZELK_CLI, "--program-dir", root / "prog"});
        return RunOnTerminal(arguments, steps);
    }
    static inline const std::vector<TerminalStep> kCtrlCAtTheQuestion = {{"[y]es, [n]o or [c]ancel? ", "\x03"}};
};

TEST_F(CliOnTerminalTest, CtrlCWithAllowCancelStopsAfterTheCurrentArchiveSaysSoAndExits130) {
    TerminalResult r = Run({"-c", "extract", root / "in", root / "out"}, kCtrlCAtTheQuestion);
    EXPECT_TRUE(r.all_steps_seen) << r.screen;
    EXPECT_EQ(r.exit_status, 130) << r.screen;
    EXPECT_NE(r.screen.find("stopped after 2 of 3, no error"), std::string::npos) << r.screen;
    EXPECT_EQ(ReadFile(root / "out/c.txt"), "mine") << "the question got the safe answer";
    EXPECT_EQ(ReadFile(root / "out/a.txt"), "hello\n");
    EXPECT_FALSE(fs::exists(root / "out/d.txt")) << "the third archive was not started";
    EXPECT_TRUE(Log().ends_with("\"stopped after 2 of 3 archive(s), no error among them\r\n\"\r\n")) << Log();
}

TEST_F(CliOnTerminalTest, CtrlCWithoutAllowCancelEndsAtOnceWithTheLogOfWhatWasDone) {
    TerminalResult r = Run({"extract", root / "in", root / "out"}, kCtrlCAtTheQuestion);
    EXPECT_TRUE(r.all_steps_seen) << r.screen;
    EXPECT_EQ(r.end_signal, SIGINT) << "ended as an interrupted program does: " << r.screen;
    EXPECT_NE(r.screen.find("\nzelk-cli: interrupted"), std::string::npos) << r.screen;
    EXPECT_EQ(ReadFile(root / "out/c.txt"), "mine");
    EXPECT_FALSE(fs::exists(root / "out/d.txt"));
    const std::string log = Log();
    EXPECT_NE(log.find("\"good3.zip\"\r\n"), std::string::npos) << "the list copy: " << log;
    EXPECT_NE(log.find("ZipInfo is:"), std::string::npos) << "the first archive's records: " << log;

    // Without a log, the parting line names none.
    fs::remove(root / "prog/log.txt");
    fs::create_directory(root / "prog/log.txt");
    r = Run({"extract", root / "in", root / "out"}, kCtrlCAtTheQuestion);
    EXPECT_TRUE(r.all_steps_seen) << r.screen;
    EXPECT_NE(r.screen.find("\nzelk-cli: interrupted\r\n"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("log.txt holds"), std::string::npos) << r.screen;
}

// About one wrong password in 256 passes traditional encryption's check byte; the data
// then fails its CRC, and the result says the password may be wrong.
TEST_F(CliOnTerminalTest, AWrongPasswordThatPassesTheCheckByteIsSaidToBeMaybeWrong) {
    for (const char *name : {"good1.zip", "good2.zip", "good3.zip"}) fs::remove(root / ("in/" + std::string(name)));
    Shell("printf 'secret data, secret data\\n' > s.txt && zip -q -P right ../in/locked.zip s.txt");
    // A wrong password whose decrypted header ends in the archive's check byte.
    const std::string find =
        "import struct, zlib\n"
        "d = open('../in/locked.zip', 'rb').read()\n"
        "flags, mtime, crc = struct.unpack('<H', d[6:8])[0], struct.unpack('<H', d[10:12])[0], "
        "struct.unpack('<I', d[14:18])[0]\n"
        "n, m = struct.unpack('<HH', d[26:30])\n"
        "head = d[30 + n + m:42 + n + m]\n"
        "check = (mtime >> 8) if flags & 8 else (crc >> 24)\n"
        "def crc32(c, b): return zlib.crc32(bytes([b]), c ^ 0xffffffff) ^ 0xffffffff\n"
        "for i in range(100000):\n"
        "    k0, k1, k2 = 0x12345678, 0x23456789, 0x34567890\n"
        "    for ch in b'wrong%d' % i:\n"
        "        k0 = crc32(k0, ch); k1 = ((k1 + (k0 & 0xff)) * 134775813 + 1) & 0xffffffff; "
        "k2 = crc32(k2, k1 >> 24)\n"
        "    for b in head:\n"
        "        t = (k2 | 2) & 0xffff; p = b ^ (((t * (t ^ 1)) >> 8) & 0xff)\n"
        "        k0 = crc32(k0, p); k1 = ((k1 + (k0 & 0xff)) * 134775813 + 1) & 0xffffffff; "
        "k2 = crc32(k2, k1 >> 24)\n"
        "    if p == check:\n"
        "        open('password', 'w').write('wrong%d' % i); break\n";
    WriteFile(root / "work/find.py", find);
    Shell("python3 find.py");
    const std::string password = ReadFile(root / "work/password");
    ASSERT_FALSE(password.empty());
    TerminalResult r = Run({"test", root / "in"}, {{"Password!", password + "\r"}});
    EXPECT_TRUE(r.all_steps_seen) << r.screen;
    EXPECT_EQ(r.exit_status, 1) << r.screen;
    EXPECT_NE(r.screen.find("locked.zip  crc error (wrong password?)"), std::string::npos) << r.screen;
    EXPECT_NE(Log().find("\"crc error \r\n\""), std::string::npos) << "the log keeps its record";
}

TEST_F(CliOnTerminalTest, HostileMemberNameCannotRewriteTheQuestion) {
    Shell(
        "python3 -c \"import zipfile; z=zipfile.ZipFile('../in/good2.zip','w'); "
        "z.writestr('c\\x1b]0;owned\\x07\\x1b[2J.txt','x'); z.close()\"");
    fs::remove(root / "in/good1.zip");
    fs::remove(root / "in/good3.zip");
    ProgramResult first = Cli({"extract", root / "in", root / "out"});  // puts the file in place
    ASSERT_EQ(first.exit_status, 0) << first.output << first.errors;
    TerminalResult r = Run({"extract", root / "in", root / "out"}, {{"[y]es, [n]o or [c]ancel? ", "n\r"}});
    EXPECT_TRUE(r.all_steps_seen) << r.screen;
    EXPECT_EQ(r.exit_status, 0) << r.screen;
    EXPECT_EQ(r.screen.find("\x1b]0;owned"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find('\x07'), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("\x1b[2J"), std::string::npos) << r.screen;
}

}  // namespace
}  // namespace zelk::testing
