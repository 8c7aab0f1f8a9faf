// `zelk-cli check` on sets with check files and PAR2 recovery files: one verdict for the
// set, --repair and --json.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "set_check_fixture.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

class VerifyCommandTest : public ::testing::Test {
protected:
    VerifyCommandTest() { fs::create_directories(root / "in"); }

    ProgramResult Check(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {ZELK_CLI, "--program-dir", root / "prog"});
        return RunProgram(arguments);
    }
    std::string In(const std::string &name) const { return root / ("in/" + name); }
    ProgramResult Shell(const std::string &command) {
        return RunProgram({"/bin/sh", "-c", "cd '" + root / "in" + "' && " + command});
    }
    bool Have(const char *tool) {
        return RunProgram({"/bin/sh", "-c", std::string("command -v ") + tool}).exit_status == 0;
    }
    // Four archives of random members (so that they do not compress), with a SHA-256 list
    // and PAR2 files of `redundancy` per cent.
    void MakeSet(int redundancy) {
        std::mt19937 random(5);
        for (int i = 1; i <= 4; ++i) {
            std::string bytes(size_t(12000 * i), '\0');
            for (char &c : bytes) c = static_cast<char>(random());
            const std::string name = "set0" + std::to_string(i) + ".zip";
            MakeZip(In(name), {{"part.bin", bytes}});
            originals[name] = ReadFile(In(name));
        }
        ASSERT_EQ(Shell("sha256sum set0?.zip > SHA256SUMS").exit_status, 0);
        ASSERT_EQ(Shell("par2 create -q -q -s4096 -r" + std::to_string(redundancy) + " set.par2 set0?.zip").exit_status,
                  0);
    }
    void Damage() {
        std::string bytes = originals["set02.zip"];
        bytes[bytes.size() / 3] ^= 0x20;
        WriteFile(In("set02.zip"), bytes);
        fs::remove(In("set03.zip"));
    }

    TempDir root;
    std::map<std::string, std::string> originals;
};

TEST_F(VerifyCommandTest, OnePassGivesOneVerdictAndRepairRestoresTheSet) {
    if (!Have("par2") || !Have("sha256sum")) GTEST_SKIP() << "par2 or sha256sum is not installed (make deps)";
    MakeSet(60);
    ProgramResult intact = Check({"check", root / "in"});
    EXPECT_EQ(intact.exit_status, 0) << intact.output << intact.errors;
    EXPECT_NE(intact.output.find("SHA256SUMS: 4 ok, 0 failed, 0 missing\n"), std::string::npos) << intact.output;
    EXPECT_NE(intact.output.find("set02.zip  complete\n"), std::string::npos) << intact.output;
    EXPECT_TRUE(intact.output.ends_with("\nverdict: set complete and verified\n")) << intact.output;

    Damage();
    ProgramResult damaged = Check({"check", root / "in", "--count", "4"});
    EXPECT_EQ(damaged.exit_status, 1) << damaged.output;
    EXPECT_NE(damaged.output.find("set02.zip  sha256 failed\nset03.zip  Missing\n"), std::string::npos)
        << damaged.output;
    EXPECT_NE(damaged.output.find("set02.zip  damaged (1 of "), std::string::npos) << damaged.output;
    EXPECT_NE(damaged.output.find("3 of 4 present, 1 missing\n"), std::string::npos) << damaged.output;
    EXPECT_NE(damaged.output.find("\nverdict: 2 volumes damaged, repairable with "), std::string::npos)
        << damaged.output;
    EXPECT_EQ(Shell("sha256sum -c --quiet SHA256SUMS").exit_status, 1) << "the oracle agrees";
    EXPECT_FALSE(fs::exists(In("set03.zip"))) << "without --repair the folder is only read";

    ProgramResult repaired = Check({"check", root / "in", "--count", "4", "--repair"});
    EXPECT_EQ(repaired.exit_status, 0) << repaired.output << repaired.errors;
    EXPECT_NE(repaired.output.find("set02.zip  repaired (the damaged file kept as set02.zip.damaged)\n"),
              std::string::npos)
        << repaired.output;
    EXPECT_NE(repaired.output.find("set03.zip  repaired\n"), std::string::npos) << repaired.output;
    EXPECT_TRUE(repaired.output.ends_with("\nverdict: set complete and verified\n")) << repaired.output;
    for (const auto &[name, bytes] : originals) EXPECT_EQ(ReadFile(In(name)), bytes) << name;
    EXPECT_EQ(Shell("sha256sum -c --quiet SHA256SUMS").exit_status, 0);
    EXPECT_EQ(Shell("par2 verify -q -q set.par2").exit_status, 0);

    // --replace keeps nothing of the damaged file.
    Damage();
    ProgramResult replaced = Check({"check", root / "in", "--count", "4", "--repair", "--replace"});
    EXPECT_EQ(replaced.exit_status, 0) << replaced.output;
    EXPECT_FALSE(fs::exists(In("set02.zip.damaged.1")));
    EXPECT_EQ(ReadFile(In("set02.zip")), originals["set02.zip"]);
}

TEST_F(VerifyCommandTest, TooFewRecoveryBlocksSayHowManyMoreAreNeededAndWriteNothing) {
    if (!Have("par2")) GTEST_SKIP() << "par2 is not installed (make deps)";
    MakeSet(5);
    Damage();
    const ProgramResult par2 = Shell("par2 verify set.par2");
    EXPECT_EQ(par2.exit_status, 2) << par2.output;
    const size_t at = par2.output.find("You need ");
    ASSERT_NE(at, std::string::npos) << par2.output;
    const std::string needed = par2.output.substr(at + 9, par2.output.find(' ', at + 9) - at - 9);
    ProgramResult r = Check({"check", root / "in", "--count", "4", "--repair"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.output.ends_with("\nverdict: not repairable: " + needed + " more blocks needed\n")) << r.output;
    EXPECT_FALSE(fs::exists(In("set03.zip")));
    EXPECT_FALSE(fs::exists(In("set02.zip.damaged")));
}

TEST_F(VerifyCommandTest, JsonPrintsOneWellFormedRecordPerLineEndingWithTheSet) {
    if (!Have("par2") || !Have("sha256sum") || !Have("python3")) GTEST_SKIP() << "par2, sha256sum or python3 missing";
    MakeSet(60);
    Damage();
    WriteFile(In("odd.md5"), std::string(32, '0') + "  bad\xff\x01name.zip\n" + "not a line\n");
    ProgramResult r = Check({"check", root / "in", "--json"});
    EXPECT_EQ(r.exit_status, 1);
    WriteFile(root / "out.jsonl", r.output);
    // Every line is a record of the report's schema; the kinds come in order; the set's
    // record is last.
    const bool schema = RunProgram({"/usr/bin/env", "python3", "-c", "import jsonschema"}).exit_status == 0;
    const ProgramResult parsed =
        RunProgram({"/usr/bin/env", "python3", "-c",
                    "import json,sys\n"
                    "r=[json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
                    "if sys.argv[3] == '1':\n"
                    "    import jsonschema\n"
                    "    s=json.load(open(sys.argv[2]))\n"
                    "    for x in r: jsonschema.validate(x, s)\n"
                    "print(' '.join(dict.fromkeys(x['kind'] for x in r)))\n"
                    "print(r[0]['version'], r[-1]['verdict'], r[-1]['complete'])\n"
                    "print([x['name'] for x in r if x['kind']=='check_line' and x['check_file']=='odd.md5'][0])\n",
                    root / "out.jsonl", REPORT_SCHEMA, schema ? "1" : "0"});
    ASSERT_EQ(parsed.exit_status, 0) << parsed.errors << r.output;
    EXPECT_EQ(parsed.output,
              "check numbered count check_line check_file par2_file par2_target par2_set set\n"
              "2 2 volumes damaged, repairable with 10 of 18 recovery blocks; 1 file fails its check and no recovery "
              "set holds it False\n"
              "bad%FF\x01name.zip\n")
        << r.output;
}

// A RAR volume set has no numbered zips to count: its PAR2 files alone give the verdict.
TEST_F(VerifyCommandTest, ASetWithoutZipsIsJudgedByItsCheckFiles) {
    if (!Have("par2")) GTEST_SKIP() << "par2 is not installed (make deps)";
    for (int i = 1; i <= 3; ++i)
        WriteFile(In("set.part" + std::to_string(i) + ".rar"), std::string(5000 * i, char('a' + i)));
    ASSERT_EQ(Shell("par2 create -q -q -s1024 -r50 set.par2 set.part?.rar").exit_status, 0);
    ProgramResult whole = Check({"check", root / "in"});
    EXPECT_EQ(whole.exit_status, 0) << whole.output;
    EXPECT_TRUE(whole.output.ends_with("\nverdict: set complete and verified\n")) << whole.output;
    fs::remove(In("set.part2.rar"));
    ProgramResult gap = Check({"check", root / "in"});
    EXPECT_EQ(gap.exit_status, 1) << gap.output;
    EXPECT_NE(gap.output.find("set.part2.rar  Missing\n"), std::string::npos) << gap.output;
    EXPECT_NE(gap.output.find("\nverdict: 1 volume damaged, repairable with 10 of "), std::string::npos) << gap.output;
}

TEST_F(VerifyCommandTest, ReplaceWithoutRepairIsBadUsage) {
    ProgramResult r = Check({"check", root / "in", "--replace"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.errors.find("--replace goes with --repair"), std::string::npos) << r.errors;
}

}  // namespace
}  // namespace zelk::testing
