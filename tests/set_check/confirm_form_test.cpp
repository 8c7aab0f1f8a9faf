// The set check dialog over real archives: the description it finds and shows, the
// members the user picks, and the archives it reports present or missing.
#include <sys/stat.h>

#include "main_window/main_form.h"
#include "set_check/description.h"
#include "set_check_fixture.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDiz = "SUPER.SET\r\ndisk [01/12]\r\n";
const std::string kNotice = "no file_id.diz found. Browse the\r\n avaible text file(s) by double clicking";

TEST_F(SetCheckTest, ADescriptionInCapitalsIsPickedExtractedAndShown) {
    MakeZip(InputFile("set01.zip"), {{"data.bin", "payload"}, {"FILE_ID.DIZ", kDiz}});
    ConfirmForm &f = Open();
    EXPECT_EQ(f.Caption(), "Informations to complete");
    EXPECT_EQ(f.List1.Lines(), std::vector<std::string>{"set01.zip"});
    EXPECT_EQ(f.List1.ListIndex(), 0);
    EXPECT_EQ(f.List2.Lines(), (std::vector<std::string>{"data.bin", "FILE_ID.DIZ"}));
    EXPECT_EQ(f.List2.ListIndex(), 1);
    EXPECT_EQ(f.Text1.Text(), kDiz);
    EXPECT_EQ(f.Text3.Text(), "1 file(s)");
    EXPECT_EQ(f.ihM_masque.Text(), "set##.zip");
    EXPECT_EQ(f.FileMask, "set##.zip");
    EXPECT_EQ(ReadFile(InputFile("FILE_ID.DIZ")), kDiz) << "extracted byte for byte, and it stays";
    EXPECT_FALSE(fs::exists(InputFile("data.bin")));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(UnzipRequest.overwrite, 1);
    EXPECT_EQ(UnzipRequest.case_insensitive, 1);
}

TEST_F(SetCheckTest, ADescriptionInsideAFolderShowsTheNoticeThenADoubleClickShowsIt) {
    MakeZip(InputFile("set01.zip"), {{"info/file_id.diz", "inside\n"}, {"readme", "r"}});
    ConfirmForm &f = Open();
    EXPECT_EQ(f.Text1.Text(), kNotice);
    EXPECT_EQ(f.List2.ListIndex(), 0);
    EXPECT_FALSE(fs::exists(InputFile("info")));
    f.List2.Click(0);
    f.List2.DoubleClick();
    EXPECT_EQ(f.Text1.Text(), "inside\r\n");
    EXPECT_EQ(ReadFile(InputFile("info/file_id.diz")), "inside\n");
    EXPECT_EQ(f.DescriptionFound, 0);
    EXPECT_TRUE(ui.messages.empty()) << "a .diz is a text file";

    // Text1's double click opens the shown file in the desktop's text editor.
    f.Text1.DoubleClick();
    ASSERT_EQ(ui.launches.size(), 1u);
    EXPECT_EQ(ui.launches[0].argv, (std::vector<std::string>{"xdg-open", Input() + "/info/file_id.diz"}));
}

TEST_F(SetCheckTest, ADamagedArchiveShowsTheErrorNumberBeforeTheText) {
    MakeZip(InputFile("set01.zip"), {{"file_id.diz", kDiz}, {"data.bin", std::string(100, 'x')}}, true);
    // Damage the second member's local header: the listing reports it, yet the
    // description can still be extracted.
    std::string bytes = ReadFile(InputFile("set01.zip"));
    bytes[bytes.find("PK\x03\x04", 1)] = 0;
    WriteFile(InputFile("set01.zip"), bytes);
    ConfirmForm &f = Open();
    EXPECT_EQ(f.List2.Lines(), (std::vector<std::string>{"file_id.diz", "data.bin"}));
    EXPECT_EQ(f.Text1.Text(), "Error #3 in archive" + kDiz) << "the listing's code, though extracting worked";
    EXPECT_EQ(ReadFile(InputFile("file_id.diz")), kDiz);
}

TEST_F(SetCheckTest, ADescriptionThatFailsItsCheckIsNotShownAndLeavesNoFile) {
    MakeZip(InputFile("set01.zip"), {{"file_id.diz", kDiz}}, true);
    std::string bytes = ReadFile(InputFile("set01.zip"));
    bytes[30 + 11] ^= 1;  // the first data byte, after the local header and the name
    WriteFile(InputFile("set01.zip"), bytes);
    ConfirmForm &f = Open();
    EXPECT_EQ(f.Text1.Text(), "Error #2 in archive");
    EXPECT_FALSE(fs::exists(InputFile("file_id.diz")));
}

// When the member does not extract, what stands under its name in the folder stays; a link
// there (it may lead to /etc/passwd) or a FIFO is not read but said to be refused.
TEST_F(SetCheckTest, ALinkOrAFifoLeftUnderTheDescriptionsNameIsRefusedWithItsReason) {
    MakeZip(InputFile("set01.zip"), {{"file_id.diz", kDiz}}, true);
    std::string bytes = ReadFile(InputFile("set01.zip"));
    bytes[30 + 11] ^= 1;  // the first data byte: the member fails its check
    WriteFile(InputFile("set01.zip"), bytes);
    WriteFile(root / "secret.txt", "secret\n");
    struct Case {
        bool link;
        const char *reason;
    };
    for (const Case &c : {Case{true, kDescriptionIsALink}, Case{false, kDescriptionNotARegularFile}}) {
        if (c.link)
            fs::create_symlink(root / "secret.txt", InputFile("file_id.diz"));
        else
            ASSERT_EQ(::mkfifo(InputFile("file_id.diz").c_str(), 0600), 0);
        ConfirmForm &f = Open();
        EXPECT_EQ(f.Text1.Text(), "Error #2 in archivecannot read " + InputFile("file_id.diz") + "\r\n" + c.reason);
        f.Text1.DoubleClick();
        EXPECT_TRUE(ui.launches.empty()) << "not opened in an editor either";
        f.Unload();
        fs::remove(InputFile("file_id.diz"));
    }
}

TEST_F(SetCheckTest, AMemberThatIsNotTextIsShownOnlyAfterOk) {
    MakeZip(InputFile("set01.zip"), {{"file_id.diz", kDiz}, {"cover.jpg", "JFIF\xc9\xcd\xbb"}});
    ConfirmForm &f = Open();
    f.List2.Click(1);
    ui.message_answers = {kAnswerCancel};
    f.List2.DoubleClick();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "this seems not to be a text file\r\ndo you still want to proceed ?");
    EXPECT_EQ(ui.messages[0].style, 1);
    EXPECT_EQ(ui.messages[0].title, "open this file ?");
    EXPECT_FALSE(fs::exists(InputFile("cover.jpg")));
    EXPECT_EQ(f.Text1.Text(), kDiz);

    ui.message_answers = {kAnswerOk};
    f.List2.DoubleClick();
    EXPECT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ReadFile(InputFile("cover.jpg")), "JFIF\xc9\xcd\xbb");
    EXPECT_EQ(f.Text1.Text(), "JFIF╔═╗\r\n") << "shown as code page 437";
    EXPECT_EQ(f.DescriptionFound, 0);
}

TEST_F(SetCheckTest, TheMemberPickedAmongMoreThanAHundredIsExtracted) {
    std::vector<Member> members;
    for (int i = 0; i < 150; ++i) members.push_back({"note" + std::to_string(i) + ".txt", "note " + std::to_string(i)});
    MakeZip(InputFile("big.zip"), members);
    ConfirmForm &f = Open();
    ASSERT_EQ(f.List2.ListCount(), 150);
    EXPECT_EQ(f.Text1.Text(), kNotice);
    f.List2.Click(140);
    f.List2.DoubleClick();
    EXPECT_EQ(f.Text1.Text(), "note 140\r\n");
    EXPECT_TRUE(fs::exists(InputFile("note140.txt")));
    EXPECT_FALSE(fs::exists(InputFile("note14.txt")));
}

TEST_F(SetCheckTest, AMemberNamedLikeAPatternExtractsExactlyThatMember) {
    MakeZip(InputFile("set01.zip"), {{"*.txt", "picked\n"},
                                     {"keep.txt", "from the archive\n"},
                                     {"a?c.txt", "question\n"},
                                     {"abc.txt", "abc\n"},
                                     {"back\\*.txt", "backslash\n"},
                                     {"back\\x.txt", "x\n"}});
    WriteFile(InputFile("keep.txt"), "precious");
    ConfirmForm &f = Open();
    for (const auto &[line, shown] : {std::pair{0, "picked\r\n"}, {2, "question\r\n"}, {4, "backslash\r\n"}}) {
        f.List2.Click(line);
        f.List2.DoubleClick();
        EXPECT_EQ(f.Text1.Text(), shown);
    }
    EXPECT_EQ(ReadFile(InputFile("keep.txt")), "precious") << "a file the user did not pick is never replaced";
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(Input())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"*.txt", "a?c.txt", "back\\*.txt", "keep.txt", "set01.zip"}));
}

// On this file system README.TXT and readme.txt are two files: picking one member never
// replaces the file of another whose name differs only in case.
TEST_F(SetCheckTest, APickedMemberIsMatchedWithItsOwnCaseOnly) {
    MakeZip(InputFile("set01.zip"), {{"README.TXT", "picked\n"}, {"readme.txt", "from the archive\n"}});
    WriteFile(InputFile("readme.txt"), "precious");
    ConfirmForm &f = Open();
    f.List2.Click(0);
    f.List2.DoubleClick();
    EXPECT_EQ(f.Text1.Text(), "picked\r\n");
    EXPECT_EQ(ReadFile(InputFile("readme.txt")), "precious") << "a file the user did not pick is never replaced";
    EXPECT_EQ(UnzipRequest.case_insensitive, 1) << "the request is left as the dialog leaves it";
}

TEST_F(SetCheckTest, ADoubleClickWithoutASelectionOrArchivesDoesNothing) {
    ConfirmForm &f = Open();  // an empty folder
    EXPECT_TRUE(f.List1.Lines().empty());
    EXPECT_EQ(f.Text3.Text(), "0 file(s)");
    EXPECT_EQ(f.ihM_masque.Text(), "##.zip");
    EXPECT_EQ(f.Text1.Text(), kNotice);
    f.List2.DoubleClick();
    f.Text1.DoubleClick();
    f.List1.DoubleClick();
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.launches.empty());
}

TEST_F(SetCheckTest, DoubleClickingAnArchiveListsItsMembersAndRebuildsTheMask) {
    MakeZip(InputFile("alpha1.zip"), {{"a.txt", "a"}});
    MakeZip(InputFile("beta07.zip"), {{"file_id.diz", "beta"}});
    ConfirmForm &f = Open();
    EXPECT_EQ(f.ihM_masque.Text(), "alph##.zip") << "alpha1.zip without its last six characters, whatever they are";
    EXPECT_EQ(f.List2.Lines(), std::vector<std::string>{"a.txt"});
    f.List1.Click(1);
    f.List1.DoubleClick();
    EXPECT_EQ(f.List2.Lines(), std::vector<std::string>{"file_id.diz"});
    EXPECT_EQ(f.Text1.Text(), "beta\r\n");
    EXPECT_EQ(f.ihM_masque.Text(), "beta##.zip");
}

// The count: the number typed, the mask, and what List1 then shows.
struct CountCase {
    const char *situation;
    const char *number;
    const char *mask;
    std::vector<std::string> lines;
    const char *message;  // nullptr: no message box
};

void PrintTo(const CountCase &c, std::ostream *out) { *out << c.situation; }

class CountTest : public SetCheckTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTest, ListsEveryNumberedNameAsPresentOrMissing) {
    const CountCase &c = GetParam();
    Archives({"set01.zip", "set02.zip", "SET03.ZIP", "set05.zip", "set100.zip", "set#01.zip"});
    ConfirmForm &f = Open();
    f.Text3.Type(c.number);
    f.ihM_masque.Type(c.mask);
    f.ok.Click();
    EXPECT_EQ(f.ok.Caption(), "start over");
    EXPECT_FALSE(f.List2.Enabled());
    EXPECT_EQ(f.ResultShown, -1);
    EXPECT_EQ(f.List1.Lines(), c.lines);
    if (c.message) {
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, c.message);
        EXPECT_EQ(ui.messages[0].style, 16);
        EXPECT_EQ(ui.messages[0].title, "error");
    } else {
        EXPECT_TRUE(ui.messages.empty());
    }
}

std::vector<std::string> Lines12() {
    std::vector<std::string> lines;
    for (int i = 1; i <= 12; ++i) {
        std::string name = (i < 10 ? "set0" : "set") + std::to_string(i) + ".zip";
        lines.push_back(name + (i <= 3 || i == 5 ? "  OK" : "  Missing"));
    }
    return lines;
}

std::vector<std::string> Lines100() {
    std::vector<std::string> lines = Lines12();
    for (int i = 13; i <= 100; ++i) lines.push_back("set" + std::to_string(i) + ".zip  Missing");
    lines.back() = "set100.zip  OK";
    return lines;
}

const char *kNotANumber = "number of files is not\r\n filled with numbers";

INSTANTIATE_TEST_SUITE_P(
    Numbers, CountTest,
    ::testing::Values(
        CountCase{"twelve", "12", "set##.zip", Lines12(), nullptr},
        CountCase{"blanks around the number", " 12 ", "set##.zip", Lines12(), nullptr},
        CountCase{"a hundred gives three digits", "100", "set##.zip", Lines100(), nullptr},
        CountCase{"two and a half rounds to even", "2.5", "set##.zip", {"set01.zip  OK", "set02.zip  OK"}, nullptr},
        CountCase{"three and a half rounds to even",
                  "3.5",
                  "set##.zip",
                  {"set01.zip  OK", "set02.zip  OK", "set03.zip  OK", "set04.zip  Missing"},
                  nullptr},
        CountCase{"zero lists nothing", "0", "set##.zip", {}, nullptr},
        CountCase{"a negative number lists nothing", "-4", "set##.zip", {}, nullptr},
        CountCase{"the text the dialog opens with", "1 file(s)", "set##.zip", {}, kNotANumber},
        CountCase{"a word", "twelve", "set##.zip", {}, kNotANumber},
        CountCase{"empty", "", "set##.zip", {}, kNotANumber},
        CountCase{"a hex number", "0x10", "set##.zip", {}, kNotANumber},
        CountCase{"beyond 16 bits", "40000", "set##.zip", {}, "number of files is too big\r\n (32767 at most)"},
        CountCase{"three hashes keep one in the prefix",
                  "2",
                  "set###.zip",
                  {"set#01.zip  OK", "set#02.zip  Missing"},
                  nullptr},
        CountCase{"wildcards in the prefix", "2", "s?t##.zip", {"s?t01.zip  OK", "s?t02.zip  OK"}, nullptr},
        CountCase{"a mask shorter than six characters", "1", "ab", {"01.zip  Missing"}, nullptr}),
    [](const ::testing::TestParamInfo<CountCase> &info) {
        std::string name;
        for (const char *p = info.param.situation; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(SetCheckTest, CountStraightAfterOpeningAsksForANumberAndStartOverGoesBack) {
    MakeZip(InputFile("set01.zip"), {{"file_id.diz", kDiz}});
    MakeZip(InputFile("set02.zip"), {{"b.txt", "b"}});
    ConfirmForm &f = Open();
    f.ihM_masque.Type("other##.zip");
    f.ok.Click();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, kNotANumber);
    EXPECT_TRUE(f.List1.Lines().empty());
    EXPECT_EQ(f.ok.Caption(), "start over");

    // In the result state a double click on List1 does nothing.
    f.List1.DoubleClick();
    EXPECT_TRUE(f.List1.Lines().empty());
    EXPECT_EQ(f.List2.Lines(), std::vector<std::string>{"file_id.diz"});

    f.ok.Click();
    EXPECT_EQ(f.ok.Caption(), "c&ount");
    EXPECT_EQ(f.ResultShown, 0);
    EXPECT_TRUE(f.List2.Enabled());
    EXPECT_EQ(f.List1.Lines(), (std::vector<std::string>{"set01.zip", "set02.zip"}));
    EXPECT_EQ(f.List2.Lines(), std::vector<std::string>{"file_id.diz"});
    EXPECT_EQ(f.Text3.Text(), "2 file(s)");
    EXPECT_EQ(f.ihM_masque.Text(), "set##.zip") << "rebuilt from the first archive";
    EXPECT_EQ(f.Text1.Text(), kDiz) << "kept";

    // Double clicks on List1 work again.
    f.List1.Click(1);
    f.List1.DoubleClick();
    EXPECT_EQ(f.List2.Lines(), std::vector<std::string>{"b.txt"});
}

TEST_F(SetCheckTest, SelectingTheNumberInTheDescriptionFillsTheNumberBox) {
    MakeZip(InputFile("set01.zip"), {{"file_id.diz", kDiz}});
    ConfirmForm &f = Open();
    f.Text1.Select(kDiz.find("12"), 2);
    f.Text1.Click();
    EXPECT_EQ(f.Text3.Text(), "12");
    f.ok.Click();
    EXPECT_EQ(f.List1.ListCount(), 12);
    EXPECT_EQ(f.List1.List(0), "set01.zip  OK");
    EXPECT_EQ(f.List1.List(1), "set02.zip  Missing");

    f.Text1.Select(0, 0);
    f.Text1.Click();
    EXPECT_EQ(f.Text3.Text(), "") << "a plain click empties the box";
}

TEST_F(SetCheckTest, ClosingEmptiesTheListsAndTheNextOpeningStartsAfresh) {
    MakeZip(InputFile("set01.zip"), {{"file_id.diz", kDiz}});
    ConfirmForm &f = Open();
    f.Text3.Type("1");
    f.ok.Click();
    f.IHM_cancel.Click();
    EXPECT_TRUE(f.CloseRequested());
    f.Unload();
    EXPECT_TRUE(f.List1.Lines().empty());
    EXPECT_TRUE(f.List2.Lines().empty());
    EXPECT_EQ(UnzipOutcome.entry_count, 0);

    Open();
    EXPECT_EQ(f.ok.Caption(), "c&ount");
    EXPECT_TRUE(f.List2.Enabled());
    EXPECT_EQ(f.List1.Lines(), std::vector<std::string>{"set01.zip"});
    EXPECT_EQ(f.List2.Lines(), std::vector<std::string>{"file_id.diz"}) << "the listing starts from 0 again";
    EXPECT_EQ(f.Text1.Text(), kDiz);
}

}  // namespace
}  // namespace zelk::testing

namespace zelk::testing {
namespace {

TEST_F(SetCheckTest, CountFilesScansTheInputFolderThenShowsTheDialog) {
    // A program folder of its own, with the engine beside it as an installed copy has.
    fs::create_directories(root / "prog");
    fs::create_symlink(std::string(ZELK_PROGRAM_DIR) + "/libunzip32.so", root / "prog/libunzip32.so");
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\n");
    MakeZip(InputFile("set01.zip"), {{"file_id.diz", kDiz}});
    HeadlessUi main_ui(root / "prog", Input());
    MainForm main(main_ui);
    main.EnsureLoaded();
    ASSERT_TRUE(main.count_files_menu.Enabled());
    Archives({"set03.zip"});  // arrives after the start-up's scan

    std::vector<std::string> archives, counted;
    main_ui.drive_modal = [&](Form &shown) {
        auto &dialog = dynamic_cast<ConfirmForm &>(shown);
        dialog.EnsureLoaded();
        archives = dialog.List1.Lines();
        dialog.Text3.Type("3");
        dialog.ok.Click();
        counted = dialog.List1.Lines();
        dialog.IHM_cancel.Click();
        if (dialog.CloseRequested()) dialog.Unload();
    };
    main.count_files_menu.Click();
    EXPECT_EQ(main_ui.modal_forms_shown, 1);
    EXPECT_EQ(archives, (std::vector<std::string>{"set01.zip", "set03.zip"}));
    EXPECT_EQ(counted, (std::vector<std::string>{"set01.zip  OK", "set02.zip  Missing", "set03.zip  OK"}));
    EXPECT_EQ(main.iHm_list_info.ListCount(), 3) << "the messages list shows the new scan";
}

TEST_F(SetCheckTest, CountFilesIsOfferedWhenTheProgramStartsInTheInputFolder) {
    // Started from a terminal in the set's folder, the folder lists begin there already.
    fs::create_directories(root / "prog");
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=test\nnewdir=new\n");
    Archives({"set01.zip"});
    const fs::path before = fs::current_path();
    fs::current_path(Input());
    HeadlessUi main_ui(root / "prog", Input());
    MainForm main(main_ui);
    main.EnsureLoaded();
    fs::current_path(before);
    EXPECT_TRUE(main.ihM_action.Enabled());
    EXPECT_TRUE(main.count_files_menu.Enabled());
}

}  // namespace
}  // namespace zelk::testing
