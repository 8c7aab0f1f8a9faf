// The batch run over a folder of archives, against a scripted zip library: marks, error
// count, captions, the log byte for byte, cancel, "close when done".
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main_window/read_ahead.h"
#include "main_window_fixture.h"

namespace zelk::testing {
namespace {

using Lines = std::vector<std::string>;

class BatchRunTest : public MainWindowTest {
protected:
    MainForm &StartInTestMode(const std::string &extra_settings = "") {
        Settings("[settings]\nopen=test\nnewdir=new\n" + extra_settings);
        return Start(InputFolder());
    }
    std::string Log() const { return ReadFile(ProgramFolder() + "/log.txt"); }
};

TEST_F(BatchRunTest, FailedArchivesAreMarkedCountedAndSummed) {
    Archives({"a.zip", "b.zip", "c.zip"});
    fake.Archive("b.zip").Returns(UZ_DATA_ERROR);
    fake.Archive("c.zip").Returns(UZ_FORMAT_ERROR);
    StartInTestMode().ihM_action.Click();
    EXPECT_EQ(ListLines(),
              (Lines{"===== file(s) in " + InputFolder() + "/ =====", "a.zip", "b.zip  crc error", "c.zip  error #3"}));
    EXPECT_EQ(form->Text1.Text(), "2");
    EXPECT_EQ(form->Caption(), "Zelk By Dravo  2 error(s) in thoses zips");
    EXPECT_TRUE(Log().ends_with("\"2 error(s) in archive(s)\r\n\"\r\n")) << Log();
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[2].zip_file_name, InputFolder() + "/c.zip");
    EXPECT_EQ(fake.calls[2].flags[kFakeFlagTest], 1);
    EXPECT_EQ(fake.calls[2].extract_dir, InputFolder() + "/");
}

// The run hands back what it did: the record the marks, the count and the caption come
// from, with what the library's member lines said of each member.
TEST_F(BatchRunTest, RunHandsBackARecordOfEveryArchive) {
    Archives({"a.zip", "b.zip", "c.zip", "d.zip"});
    fake.Archive("a.zip").Print("one.txt: OK\n").Service("one.txt", 5).Print("dir/: OK\n").Service("dir/");
    fake.Archive("b.zip")
        .Print("one.txt: CRC error (stored 00000001, found 00000002)\n")
        .Service("one.txt", 7)
        .Print("two.txt: skipped: it is encrypted and no password was given\n")
        .Service("two.txt", 3)
        .Returns(UZ_DATA_ERROR);
    fake.Archive("c.zip")
        .Print("s.txt: CRC error (stored 00000001, found 00000002), or a wrong password\n")
        .Service("s.txt")
        .Returns(UZ_DATA_ERROR);
    fake.Archive("d.zip").Print("d.zip: not a zip archive\n").Returns(UZ_NOT_FOUND);
    std::vector<std::string> told;
    StartInTestMode();
    form->on_archive_done = [&](const ArchiveOutcome &archive) {
        told.push_back(archive.name + " " + archive.ResultText() + " / " + form->Text1.Text());
    };
    form->ihM_action.Click();
    EXPECT_EQ(told, (Lines{"a.zip OK / 0", "b.zip crc error / 1", "c.zip crc error (wrong password?) / 2",
                           "d.zip error #9  not a zip archive, or a part of it is missing / 3"}))
        << "each archive is told once its mark and count show";

    const RunOutcome &run = form->LastRun();
    EXPECT_TRUE(run.test);
    EXPECT_EQ(run.archive_count, 4);
    EXPECT_EQ(run.done, 4);
    EXPECT_EQ(run.failed, 3);
    EXPECT_FALSE(run.Stopped());
    EXPECT_TRUE(run.log_written);
    EXPECT_EQ(run.ResultText(), "3 error(s) in thoses zips");
    ASSERT_EQ(run.archives.size(), 4u);
    const ArchiveOutcome &a = run.archives[0], &b = run.archives[1];
    EXPECT_EQ(a.verdict, ArchiveOutcome::Verdict::kOk);
    EXPECT_EQ(a.members_tested, 2);
    EXPECT_EQ(a.member_bytes, 5u);
    EXPECT_EQ(a.archive_bytes, 2u) << "the archive's file";
    EXPECT_EQ(b.code, UZ_DATA_ERROR);
    EXPECT_EQ(b.CodeSeverity(), Severity::kError);
    EXPECT_EQ(b.members_failed, 1);
    EXPECT_EQ(b.members_skipped, 1);
    EXPECT_EQ(b.failed_members, Lines{"one.txt"});
    EXPECT_EQ(b.reason, "damaged data");
    EXPECT_EQ(ListLines()[2], "b.zip" + b.Mark());
}

// The messages list follows the run: each archive's line comes into view in its turn,
// and at the end the first failure does.
TEST_F(BatchRunTest, TheMessagesFollowTheRunAndEndOnTheFirstFailure) {
    Archives({"a.zip", "b.zip", "c.zip"});
    fake.Archive("b.zip").Print("b.zip: not a zip archive\n").Returns(UZ_NOT_FOUND);
    std::vector<int> shown;
    StartInTestMode();
    form->on_archive_done = [&](const ArchiveOutcome &) { shown.push_back(form->iHm_list_info.LineToShow()); };
    form->ihM_action.Click();
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(form->iHm_list_info.LineToShow(), 2);
}

// An empty archive is no failure, and what the library read past is no failure either:
// both are said below the archives' lines, whose marks stay as they are.
TEST_F(BatchRunTest, AnEmptyArchiveAndAWarningAreSaidBelowTheArchives) {
    Archives({"a.zip", "e.zip"});
    fake.Archive("a.zip").Print(InputFolder() + "/a.zip: warning: its comment runs past the end\n");
    fake.Archive("e.zip").Print(InputFolder() + "/e.zip: empty archive\n");
    StartInTestMode();
    form->ihM_action.Click();
    const Lines lines = ListLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "a.zip");
    EXPECT_EQ(lines[2], "e.zip");
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"a.zip  warning: its comment runs past the end", "e.zip  empty archive"}));
    EXPECT_EQ(form->Text1.Text(), "0");
}

// A member that finds the disk full stops the run there: the archive is marked and
// counted as the library's code says, the rest are not started, and the messages end with
// the reason, below the archives' lines and below what the run did not look at.
TEST_F(BatchRunTest, AFullDiskStopsTheRunAfterTheArchiveUnderWay) {
    Archives({"a.zip", "b.zip", "c.zip"});
    WriteFile(InputFolder() + "/notes.rar", "Rar!\x1a\x07");
    fake.Archive("b.zip").Print("big.bin: disk full\n").Service("big.bin", 9).Returns(UZ_DISK_FULL);
    Settings("[settings]\nopen=extract\nnewdir=new\nallow_cancel=1\n");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    form->ihM_action.Click();
    ASSERT_EQ(fake.calls.size(), 2u) << "c.zip is not started";
    EXPECT_EQ(fake.calls[1].service_answers, std::vector<int32_t>{1}) << "the library is asked to stop at once";
    EXPECT_EQ(ListLines(), (Lines{"===== file(s) in " + InputFolder() + "/ =====", "a.zip", "b.zip  error #50", "c.zip",
                                  "not tested: 1 rar archive", "stopped: disk full"}));
    EXPECT_EQ(form->Text1.Text(), "1");
    EXPECT_EQ(form->Caption(), "Zelk By Dravo  stopped: disk full after 2 of 3, 1 error(s)");
    EXPECT_EQ(form->ihM_action.Caption(), "&extract");
    const RunOutcome &run = form->LastRun();
    EXPECT_EQ(run.stop, RunStop::kDiskFull);
    ASSERT_EQ(run.archives.size(), 3u);
    EXPECT_EQ(run.archives[1].verdict, ArchiveOutcome::Verdict::kNotFinished);
    EXPECT_EQ(run.archives[1].ResultText(), "error #50  not finished: disk full");
    EXPECT_EQ(run.archives[2].verdict, ArchiveOutcome::Verdict::kNotStarted);
    EXPECT_TRUE(Log().ends_with("\"stopped: disk full after 2 of 3 archive(s), 1 error(s) among them\r\n\"\r\n"))
        << Log();
}

// report= in zelk.ini: the window's runs write the JSON Lines report, a relative path
// taken from the program folder; the log stays as it was.
TEST_F(BatchRunTest, ReportOfTheSettingsHoldsARecordPerArchiveAndOneForTheRun) {
    Archives({"a.zip", "b.zip"});
    fake.Archive("b.zip").Returns(UZ_DATA_ERROR);
    StartInTestMode("report=runs/report.jsonl\n");
    std::filesystem::create_directories(ProgramFolder() + "/runs");
    form->ihM_action.Click();
    const std::string report = ReadFile(ProgramFolder() + "/runs/report.jsonl");
    const Lines lines = [&] {
        Lines split;
        for (size_t at = 0, end; (end = report.find('\n', at)) != std::string::npos; at = end + 1)
            split.push_back(report.substr(at, end - at));
        return split;
    }();
    ASSERT_EQ(lines.size(), 3u) << report;
    EXPECT_EQ(
        lines[0].rfind("{\"kind\":\"archive\",\"version\":2,\"name\":\"a.zip\",\"type\":\"zip\",\"verdict\":\"ok\"", 0),
        0u)
        << lines[0];
    EXPECT_NE(lines[1].find("\"verdict\":\"failed\",\"severity\":\"error\",\"code\":2,\"reason\":\"damaged data\""),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("\"kind\":\"run\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"failed\":1,\"stopped\":false"), std::string::npos) << lines[2];
    EXPECT_TRUE(Log().ends_with("\"1 error(s) in archive(s)\r\n\"\r\n"));
    EXPECT_TRUE(ui->messages.empty());
}

// Before an extraction the archives' central directories are held against the output
// folder's free space: a line below the archives' lines says what is missing, and the run goes on.
TEST_F(BatchRunTest, AnExtractionThatCannotFitIsWarnedOfAndStillRuns) {
    // A member whose directory entry states 2^60 bytes.
    ASSERT_EQ(
        std::system(("cd '" + InputFolder() +
                     "' && printf 12345 > five && zip -q -fz big.zip five && rm five && python3 -c \"import struct; "
                     "d = bytearray(open('big.zip', 'rb').read()); i = d.find(b'PK\\x01\\x02'); "
                     "n, e = struct.unpack('<HH', d[i + 28:i + 32]); x = d.find(b'\\x01\\x00\\x08\\x00', i + 46 + n); "
                     "struct.pack_into('<Q', d, x + 4, 1 << 60); open('big.zip', 'wb').write(bytes(d))\"")
                        .c_str()),
        0);
    Settings("[settings]\nopen=extract\nnewdir=new\n");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    form->ihM_action.Click();
    EXPECT_EQ(fake.calls.size(), 1u) << "the run goes on";
    const Lines lines = ListLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "big.zip");
    EXPECT_EQ(lines[2].rfind("needs 1152921505 GB, ", 0), 0u) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(" free on " + OutputFolder() + "/")) << lines[2];
    EXPECT_EQ(form->LastRun().space_warning, lines[2]);
    EXPECT_EQ(Log().find("needs"), std::string::npos) << "the log's list copy holds the scan's lines only";
}

TEST_F(BatchRunTest, LogHoldsEveryRecordByteForByte) {
    Archives({"a.zip", "b.zip"});
    fake.Archive("a.zip").Print("messages of a.zip\n");
    fake.Archive("b.zip").Print("messages of b.zip\n").Returns(UZ_DATA_ERROR);
    StartInTestMode().ihM_action.Click();
    const std::string in = InputFolder() + "/";
    EXPECT_EQ(Log(), "\"===== file(s) in " + in +
                         " =====\"\r\n"
                         "\"a.zip\"\r\n"
                         "\"b.zip\"\r\n"
                         "\"\r\nZipInfo is:\r\nmessages of a.zip\r\n\"\r\n"
                         "\"\r\n\"\r\n"
                         "\"\r\nZipInfo is:\r\nmessages of b.zip\r\n\"\r\n"
                         "\"\r\n\"\r\n"
                         "\"crc error \r\n\"\r\n"
                         "\"1 error(s) in archive(s)\r\n\"\r\n");
}

TEST_F(BatchRunTest, ListingAndEntryCountAreLogged) {
    Archives({"a.zip"});
    fake.Archive("a.zip").List({"doc.txt", 1234, 5, 6, 2024, 9, 5});
    StartInTestMode().ihM_action.Click();
    std::string log = Log();
    EXPECT_NE(log.find("\"Filename:"), std::string::npos);
    EXPECT_NE(log.find("\"\r\nNumber Of Files:  1\"\r\n"), std::string::npos);
    EXPECT_NE(log.find("\"no error in zip(s)\"\r\n"), std::string::npos);
}

TEST_F(BatchRunTest, OneArchiveWithoutErrorShowsAHundredThenTheResult) {
    Archives({"a.zip"});
    std::vector<std::string> captions;
    StartInTestMode();
    fake.Archive("a.zip").Then([&](const UnzipCallbacks &) { captions.push_back(form->Caption()); });
    form->ihM_action.Click();
    EXPECT_EQ(captions, Lines{"Zelk By Dravo"});
    EXPECT_EQ(form->Caption(), "Zelk By Dravo  no error in zip(s)");
    EXPECT_TRUE(form->Timer1.Enabled());
    EXPECT_EQ(form->Text1.Text(), "0") << "only written when an error is counted";
}

TEST_F(BatchRunTest, ProgressBarNamesTheArchiveUnderWayAndEndsWithTheCount) {
    Archives({"a.zip", "b.zip"});
    std::vector<std::string> seen;
    auto look = [&](const UnzipCallbacks &) {
        seen.push_back(std::to_string(form->run_progress.Value()) + "/" + std::to_string(form->run_progress.Maximum()) +
                       " " + form->run_progress.Text());
    };
    fake.Archive("a.zip").Then(look);
    fake.Archive("b.zip").Returns(UZ_DATA_ERROR).Then(look);
    StartInTestMode().ihM_action.Click();
    EXPECT_EQ(seen, (Lines{"0/2 testing a.zip  (1 of 2)", "1/2 testing b.zip  (2 of 2)"}));
    EXPECT_EQ(form->run_progress.Value(), 2);
    EXPECT_EQ(form->run_progress.Text(), "2 of 2 archive(s) done, 1 error(s)");
}

TEST_F(BatchRunTest, PercentagesRoundHalvesUpAndReachAHundred) {
    for (int i = 1; i <= 8; ++i) WriteFile(InputFolder() + "/" + std::to_string(i) + ".zip", "");
    std::vector<std::string> seen;
    fake.Default().Then([&](const UnzipCallbacks &) { seen.push_back(form->Caption()); });
    StartInTestMode().ihM_action.Click();
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[1], "Zelk By Dravo 13%") << "one of eight is 12.5 per cent";
    EXPECT_EQ(seen[7], "Zelk By Dravo  88%") << "the 14 characters kept end with a blank";
}

TEST_F(BatchRunTest, FourHundredArchivesRunToAHundredPerCent) {
    for (int i = 1; i <= 400; ++i) WriteFile(InputFolder() + "/" + std::to_string(1000 + i) + ".zip", "");
    std::string last;
    fake.Default().Then([&](const UnzipCallbacks &) { last = form->Caption(); });
    StartInTestMode().ihM_action.Click();
    EXPECT_EQ(fake.calls.size(), 400u);
    EXPECT_EQ(last, "Zelk By Dravo  100%") << "399 of 400 rounds to 100";
    EXPECT_EQ(form->Caption(), "Zelk By Dravo  no error in zip(s)");
}

TEST_F(BatchRunTest, CancelAfterTheThirdOfTenStopsAndGivesTheButtonBack) {
    for (int i = 0; i < 10; ++i) WriteFile(InputFolder() + "/" + std::string(1, char('a' + i)) + ".zip", "");
    StartInTestMode("allow_cancel=1\n");
    ui->on_events = [&] {
        EXPECT_EQ(form->ihM_action.Caption(), "cancel");
        EXPECT_FALSE(form->Option2.Enabled()) << "the mode cannot change under a run";
        if (form->ArchiveIndex == 3) form->ihM_action.Click();
    };
    form->ihM_action.Click();
    EXPECT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(form->ihM_action.Caption(), "&test");
    EXPECT_TRUE(form->Option2.Enabled());
    EXPECT_EQ(form->Caption(), "Zelk By Dravo  stopped after 3 of 10, no error");
    EXPECT_TRUE(Log().ends_with("\"\r\n\"\r\n\"stopped after 3 of 10 archive(s), no error among them\r\n\"\r\n"))
        << Log();
    EXPECT_TRUE(form->RunStopped());
}

TEST_F(BatchRunTest, StoppedRunIsNotReportedAsASuccessNorClosesWhenDone) {
    Archives({"a.zip", "b.zip", "c.zip", "d.zip"});
    fake.Archive("a.zip").Returns(UZ_DATA_ERROR);
    StartInTestMode("allow_cancel=1\nclose_done=1\n");
    ui->on_events = [&] {
        if (form->ArchiveIndex == 2) form->ihM_action.Click();
    };
    EXPECT_NO_THROW(form->ihM_action.Click()) << "started on a folder, but the run did not finish";
    EXPECT_EQ(form->Caption(), "Zelk By Dravo  stopped after 2 of 4, 1 error(s)");
    std::string log = Log();
    EXPECT_TRUE(log.ends_with("\"stopped after 2 of 4 archive(s), 1 error(s) among them\r\n\"\r\n")) << log;
    EXPECT_EQ(log.find("no error in zip(s)"), std::string::npos);

    ui->on_events = nullptr;
    fake.Archive("a.zip").Returns(0);
    EXPECT_THROW(form->ihM_action.Click(), ProgramEnded) << "a run that finishes still closes";
    EXPECT_FALSE(form->RunStopped());
}

TEST_F(BatchRunTest, CancelDuringTheLastArchiveStillFinishesTheRun) {
    Archives({"a.zip", "b.zip"});
    StartInTestMode("allow_cancel=1\n");
    ui->on_events = [&] {
        if (form->ArchiveIndex == 2) form->ihM_action.Click();
    };
    form->ihM_action.Click();
    EXPECT_EQ(form->Caption(), "Zelk By Dravo  no error in zip(s)") << "every archive was done";
    EXPECT_FALSE(form->RunStopped());
}

TEST_F(BatchRunTest, CloseBoxDuringARunStopsItAndKeepsTheWindow) {
    Archives({"a.zip", "b.zip", "c.zip"});
    StartInTestMode("allow_cancel=1\n");
    bool closed = true;
    ui->on_events = [&] {
        if (form->ArchiveIndex == 1) closed = form->QueryClose();
        EXPECT_FALSE(form->exit_menu.Enabled());
    };
    form->ihM_action.Click();
    EXPECT_FALSE(closed);
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_TRUE(form->QueryClose()) << "once the run has ended the window closes";
    EXPECT_TRUE(form->exit_menu.Enabled());
}

TEST_F(BatchRunTest, ADialogChangingTheRequestMidRunDoesNotTurnATestIntoAnExtraction) {
    Archives({"a.zip", "b.zip"});
    StartInTestMode("allow_cancel=1\n");
    ui->on_events = [&] {  // what the set check dialog leaves behind
        UnzipRequest.test = 0;
        UnzipRequest.overwrite = 1;
        UnzipRequest.extract_dir = "/somewhere/else/";
    };
    form->ihM_action.Click();
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[1].flags[kFakeFlagTest], 1);
    EXPECT_EQ(fake.calls[1].extract_dir, InputFolder() + "/");
}

TEST_F(BatchRunTest, CloseWhenDoneEndsAfterARunWithoutErrorsOnly) {
    Archives({"a.zip"});
    StartInTestMode("close_done=1\n");
    std::string ini_before = ReadFile(ProgramFolder() + "/zelk.ini");
    EXPECT_THROW(form->ihM_action.Click(), ProgramEnded);
    std::string log = Log();
    EXPECT_EQ(log.substr(log.size() - 22), "\"no error in zip(s)\"\r\n") << "the log is complete";
    EXPECT_EQ(ReadFile(ProgramFolder() + "/zelk.ini"), ini_before) << "no settings written";

    fake.Archive("a.zip").Returns(UZ_DATA_ERROR);
    EXPECT_NO_THROW(form->ihM_action.Click());
    EXPECT_EQ(form->Caption(), "Zelk By Dravo  1 error(s) in thoses zips");
}

TEST_F(BatchRunTest, SecondRunScansAgainAndDropsTheOldMarks) {
    Archives({"a.zip"});
    fake.Archive("a.zip").Returns(UZ_DATA_ERROR);
    StartInTestMode().ihM_action.Click();
    EXPECT_EQ(ListLines()[1], "a.zip  crc error");
    Archives({"b.zip"});
    fake.Archive("a.zip").Returns(0);
    form->ihM_action.Click();
    EXPECT_EQ(ListLines(), (Lines{"===== file(s) in " + InputFolder() + "/ =====", "a.zip", "b.zip"}));
}

TEST_F(BatchRunTest, AboutTextIsCopiedAndMarkedByAFollowingRun) {
    Archives({"a.zip", "b.zip"});
    WriteFile(ProgramFolder() + "/readme.txt", "line one\r\nline two\nline three\n");
    fake.Archive("b.zip").Returns(UZ_DATA_ERROR);
    StartInTestMode();
    form->about.Click();
    EXPECT_EQ(ListLines(), (Lines{"line one", "line two", "line three"}));
    form->ihM_action.Click();
    EXPECT_EQ(ListLines(), (Lines{"line one", "line two", "line three  crc error"}));
    EXPECT_EQ(Log().rfind("\"line one\"\r\n\"line two\"\r\n\"line three\"\r\n", 0), 0u);
}

TEST_F(BatchRunTest, EmptyArchiveResultAddsOnlyTheSeparator) {
    Archives({"a.zip"});
    StartInTestMode().ihM_action.Click();
    const std::string header = "\"===== file(s) in " + InputFolder() + "/ =====\"\r\n\"a.zip\"\r\n";
    EXPECT_EQ(Log(), header + "\"\r\n\"\r\n\"no error in zip(s)\"\r\n");
}

TEST_F(BatchRunTest, LogThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
    Archives({"a.zip", "b.zip"});
    std::filesystem::create_directory(ProgramFolder() + "/log.txt");  // in the way of the file
    fake.Archive("b.zip").Returns(UZ_DATA_ERROR);
    StartInTestMode().ihM_action.Click();
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text.rfind("cannot write the log file", 0), 0u);
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(ListLines()[2], "b.zip  crc error");
}

TEST_F(BatchRunTest, LogHoldsEachRecordAsSoonAsItIsWritten) {
    Archives({"a.zip", "b.zip"});
    fake.Archive("a.zip").Print("messages of a.zip\n");
    std::string seen_during_b;
    fake.Archive("b.zip").Then([&](const UnzipCallbacks &) { seen_during_b = Log(); });
    StartInTestMode().ihM_action.Click();
    EXPECT_TRUE(seen_during_b.ends_with("\"\r\nZipInfo is:\r\nmessages of a.zip\r\n\"\r\n\"\r\n\"\r\n"))
        << "a run interrupted now leaves what it did: " << seen_during_b;
}

struct LogInTheWay {
    const char *name;
    void (*make)(const std::string &path, const std::string &elsewhere);
    const char *says;
    friend void PrintTo(const LogInTheWay &c, std::ostream *out) { *out << c.name; }
};

class LogNotARegularFile : public BatchRunTest, public ::testing::WithParamInterface<LogInTheWay> {};

TEST_P(LogNotARegularFile, IsNeitherFollowedNorWaitedForAndTheRunGoesOn) {
    Archives({"a.zip"});
    const std::string elsewhere = root / "precious.txt";
    WriteFile(elsewhere, "keep me");
    GetParam().make(ProgramFolder() + "/log.txt", elsewhere);
    alarm(20);  // opening a FIFO that nobody reads would block here
    StartInTestMode().ihM_action.Click();
    alarm(0);
    EXPECT_EQ(ReadFile(elsewhere), "keep me");
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "cannot write the log file\r\n" + ProgramFolder() + "/log.txt\r\n" +
                                        GetParam().says + "\r\nthe archives are processed without a log");
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(form->Caption(), "Zelk By Dravo  no error in zip(s)");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogNotARegularFile,
                         ::testing::Values(LogInTheWay{"link",
                                                       [](const std::string &path, const std::string &elsewhere) {
                                                           std::filesystem::create_symlink(elsewhere, path);
                                                       },
                                                       "it is a link, which is not followed"},
                                           LogInTheWay{"fifo",
                                                       [](const std::string &path, const std::string &) {
                                                           ::mkfifo(path.c_str(), 0644);
                                                       },
                                                       "it is not a regular file"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BatchRunTest, ExtractRunPassesTheOutputFolderAndTheTicks) {
    Archives({"a.zip"});
    Settings("[settings]\nopen=extract\nnewdir=new\noverwrite=1\nDir=0\n");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    form->ihM_action.Click();
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].flags[kFakeFlagTest], 0);
    EXPECT_EQ(fake.calls[0].flags[kFakeFlagOverwrite], 1);
    EXPECT_EQ(fake.calls[0].flags[kFakeFlagHonorDirs], 0);
    // The output folder, held open for the run: the library writes through the handle.
    EXPECT_EQ(fake.calls[0].extract_dir.rfind("/proc/self/fd/", 0), 0u) << fake.calls[0].extract_dir;
    EXPECT_EQ(UnzipRequest.extract_dir, OutputFolder() + "/") << "the user's folder again once the run is over";
    EXPECT_EQ(fake.calls[0].include_count, 0);
    EXPECT_EQ(fake.calls[0].exclude_count, 0);
}

// A link in the output folder's path swapped for another while the run goes on: every
// archive is still written into the folder the run began with.
TEST_F(BatchRunTest, ALinkSwappedIntoTheOutputPathMidRunLeadsNothingElsewhere) {
    namespace fs = std::filesystem;
    Archives({"a.zip", "b.zip", "c.zip"});
    Settings("[settings]\nopen=extract\nnewdir=new\n");
    const fs::path base = fs::path(OutputFolder()).parent_path();
    fs::create_directories(base / "chosen");
    fs::create_directories(base / "elsewhere");
    fs::create_symlink(base / "chosen", base / "link");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath((base / "link").string());
    auto write_into = [](const std::string &archive) {
        return [archive](const FakeUnzipCall &call) {
            std::ofstream(call.extract_dir + archive + ".txt") << archive;
            return 0;
        };
    };
    fake.Archive("a.zip").Returns([&](const FakeUnzipCall &call) {
        write_into("a")(call);
        fs::remove(base / "link");
        fs::create_symlink(base / "elsewhere", base / "link");
        return 0;
    });
    fake.Archive("b.zip").Returns(write_into("b"));
    fake.Archive("c.zip").Returns(write_into("c"));
    form->ihM_action.Click();
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) EXPECT_TRUE(fs::exists(base / "chosen" / name)) << name;
}

TEST_F(BatchRunTest, OverwriteQuestionAnsweredNoKeepsTheFile) {
    Archives({"a.zip"});
    Settings("[settings]\nopen=extract\nnewdir=new\n");
    Start(InputFolder());
    fake.Archive("a.zip").AskReplace(OutputFolder() + "/doc.txt");
    ui->message_answers = {kAnswerNo};
    form->ihM_action.Click();
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Overwrite " + OutputFolder() + "/doc.txt?");
    EXPECT_EQ(fake.calls[0].replace_answers, std::vector<int32_t>{UZ_REPLACE_NO});
}

// Each next archive is read ahead while the current one is handed to the library; a FIFO
// or a folder that took an archive's name since the scan must not hold the run there.
TEST_F(BatchRunTest, ReadingTheNextArchiveAheadNeverBlocksTheRun) {
    Archives({"a.zip", "b.zip", "c.zip"});
    Start(InputFolder());
    std::filesystem::remove(InputFolder() + "/b.zip");
    ASSERT_EQ(mkfifo((InputFolder() + "/b.zip").c_str(), 0600), 0);
    std::filesystem::remove(InputFolder() + "/c.zip");
    std::filesystem::create_directory(InputFolder() + "/c.zip");
    form->ihM_action.Click();
    EXPECT_EQ(fake.calls.size(), 3u);
}

}  // namespace
}  // namespace zelk::testing
