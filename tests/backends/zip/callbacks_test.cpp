// callbacks_test.cpp: the library's messages, and its overwrite and password questions.
#include <gtest/gtest.h>

#include "backends/zip/mod_unzip.h"
#include "backends/zip/unzip_callbacks.h"
#include "fake_unzip_library.h"
#include "toolkit/headless_ui.h"

namespace zelk {
namespace {

struct PrintCase {
    const char *situation;
    std::string bytes;     // what the library's buffer holds
    uint32_t length;       // the length it passes
    std::string appended;  // what reaches UnzipOutcome.messages
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const PrintCase &c, std::ostream *out) { *out << c.situation; }

class PrintCallback : public ::testing::TestWithParam<PrintCase> {
protected:
    void SetUp() override { ResetUnzipModuleState(); }
    void TearDown() override { ResetUnzipModuleState(); }
};

TEST_P(PrintCallback, AppendsTheMessage) {
    const PrintCase &c = GetParam();
    UnzipOutcome.messages = "before\r\n";
    EXPECT_EQ(UnzipPrintCallback(c.bytes.c_str(), c.length), 0);
    EXPECT_EQ(UnzipOutcome.messages, "before\r\n" + c.appended);
}

INSTANTIATE_TEST_SUITE_P(
    LineFeeds, PrintCallback,
    ::testing::Values(PrintCase{"text_and_lf_gets_cr_lf", "testing: a.txt   OK\n", 20, "testing: a.txt   OK\r\n"},
                      PrintCase{"lf_inside_but_not_at_the_end_is_kept", "one\ntwo", 7, "one\ntwo"},
                      PrintCase{"leading_lf_gives_cr_cr_lf_whatever_follows", "\nrest of it\n", 12, "\r\r\n"},
                      PrintCase{"every_lf_goes_when_it_ends_with_one", "a\nb\n", 4, "ab\r\n"},
                      PrintCase{"cr_lf_from_the_library_gets_another_cr", "dos\r\n", 5, "dos\r\r\n"},
                      PrintCase{"the_length_cuts_the_text", "abc\n", 3, "abc"},
                      PrintCase{"a_zero_byte_ends_the_text", std::string("ab\0cd\n", 6), 6, "ab"},
                      PrintCase{"an_empty_message_adds_nothing", "", 0, ""}),
    [](const auto &info) { return std::string(info.param.situation); });

TEST(PrintCallbackBound, ReadsAtMost32801Bytes) {
    ResetUnzipModuleState();
    const std::string huge = std::string(40000, 'x') + "\n";
    UnzipPrintCallback(huge.c_str(), static_cast<uint32_t>(huge.size()));
    // Cut before its LF, so the text goes in unchanged.
    EXPECT_EQ(UnzipOutcome.messages, std::string(32801, 'x'));
    UnzipPrintCallback(nullptr, 10);
    EXPECT_EQ(UnzipOutcome.messages.size(), 32801u);
    ResetUnzipModuleState();
}

// Callbacks that ask the user, reached through a call of the fake library.
class QuestionCallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUnzipModuleState();
        UnzipRequest.zip_file_name = "/in/a.zip";
    }
    void TearDown() override { ResetUnzipModuleState(); }

    FakeUnzipLibrary fake;
    HeadlessUi ui{"/nowhere"};
};

struct ReplaceCase {
    const char *situation;
    int answer;
    int32_t returned;
};
void PrintTo(const ReplaceCase &c, std::ostream *out) { *out << c.situation; }

class ReplaceCallback : public QuestionCallbacks, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceCallback, MapsTheAnswer) {
    fake.Archive("a.zip").AskReplace("/out/a.txt");
    ui.message_answers = {GetParam().answer};
    RunUnzip(ui);

    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Overwrite /out/a.txt?");
    EXPECT_EQ(ui.messages[0].title, "VBUnZip32 - File Already Exists!");
    EXPECT_EQ(ui.messages[0].style, 48 + 3);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].replace_answers, std::vector<int32_t>{GetParam().returned});
}

INSTANTIATE_TEST_SUITE_P(Answers, ReplaceCallback,
                         ::testing::Values(ReplaceCase{"no_keeps_the_file", kAnswerNo, 100},
                                           ReplaceCase{"cancel_keeps_every_file", kAnswerCancel, 104},
                                           ReplaceCase{"yes_replaces", kAnswerYes, 102},
                                           ReplaceCase{"any_other_answer_replaces", kAnswerOk, 102}),
                         [](const auto &info) { return std::string(info.param.situation); });

TEST_F(QuestionCallbacks, ReplaceShowsAtMost256BytesOfTheName) {
    fake.Archive("a.zip").AskReplace(std::string(300, 'f'));
    ui.message_answers = {kAnswerNo};
    RunUnzip(ui);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Overwrite " + std::string(256, 'f') + "?");
}

TEST(QuestionsWithoutACall, GetTheSafeAnswersWithoutAsking) {
    ResetUnzipModuleState();
    char buffer[8] = {};
    EXPECT_EQ(UnzipReplaceCallback("/out/a.txt"), 100);
    EXPECT_EQ(UnzipPasswordCallback(buffer, 8, "", ""), 1);
    EXPECT_EQ(PasswordDeclined, 0);
    EXPECT_EQ(UnzipServiceCallback("a.txt", 5), 0);
}

struct PasswordCase {
    const char *situation;
    int32_t buffer_size;
    std::string answer;
    std::string stored;
};
void PrintTo(const PasswordCase &c, std::ostream *out) { *out << c.situation; }

class PasswordCallback : public QuestionCallbacks, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordCallback, FillsTheBufferWithAZeroAfterThePassword) {
    const PasswordCase &c = GetParam();
    fake.Archive("a.zip").AskPassword(c.buffer_size);
    ui.input_answers = {c.answer};
    RunUnzip(ui);

    ASSERT_EQ(ui.inputs.size(), 1u);
    EXPECT_EQ(ui.inputs[0].prompt, "Please Enter The Password!\r\na.zip") << "the prompt names the archive";
    EXPECT_EQ(ui.inputs[0].title, "");
    EXPECT_EQ(ui.inputs[0].default_text, "");
    EXPECT_TRUE(ui.inputs[0].secret);
    const FakeUnzipPasswordAnswer &answer = fake.calls.at(0).password_answers.at(0);
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.password, c.stored);
    // The first `size` bytes, at most 257, are cleared; the library's bytes beyond stay.
    const std::size_t cleared = std::min<std::size_t>(c.buffer_size, 257);
    EXPECT_EQ(answer.buffer.substr(c.stored.size(), cleared - c.stored.size()),
              std::string(cleared - c.stored.size(), '\0'));
    EXPECT_EQ(answer.buffer.substr(cleared), std::string(c.buffer_size - cleared, '\xAA'));
    EXPECT_EQ(PasswordDeclined, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, PasswordCallback,
    ::testing::Values(PasswordCase{"fits", 81, "secret", "secret"},
                      PasswordCase{"cut_to_size_less_one", 4, "secret", "sec"},
                      PasswordCase{"exactly_size_less_one", 7, "secret", "secret"},
                      PasswordCase{"never_more_than_256_bytes", 300, std::string(400, 'p'), std::string(256, 'p')},
                      PasswordCase{"utf8_bytes_kept_as_they_are", 81, "p\xc3\xa4ss", "p\xc3\xa4ss"}),
    [](const auto &info) { return std::string(info.param.situation); });

TEST_F(QuestionCallbacks, AnEmptyPasswordIsNeverAskedForAgain) {
    fake.Archive("a.zip").AskPassword().AskPassword().Returns(UZ_BAD_PASSWORD);
    fake.Archive("b.zip").AskPassword().Returns(UZ_BAD_PASSWORD);
    ui.input_answers = {"", "never asked"};

    RunUnzip(ui);
    UnzipRequest.zip_file_name = "/in/b.zip";
    RunUnzip(ui);

    EXPECT_EQ(ui.inputs.size(), 1u);
    EXPECT_EQ(PasswordDeclined, 1);
    ASSERT_EQ(fake.calls.size(), 2u);
    ASSERT_EQ(fake.calls[0].password_answers.size(), 2u);
    EXPECT_EQ(fake.calls[0].password_answers[0].code, 1);
    EXPECT_EQ(fake.calls[0].password_answers[1].code, 1);
    ASSERT_EQ(fake.calls[1].password_answers.size(), 1u);
    EXPECT_EQ(fake.calls[1].password_answers[0].code, 1);
}

TEST_F(QuestionCallbacks, AnExceptionFromTheUiStopsTheCallAndComesBack) {
    fake.Archive("a.zip").AskReplace("/out/a.txt").AskPassword().Service("a.txt").Print("after\n");
    ui.answer_message = [](const HeadlessUi::MessageShown &) -> int { throw ProgramEnded{}; };
    ui.input_answers = {"never asked"};

    EXPECT_THROW(RunUnzip(ui), ProgramEnded);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].replace_answers, std::vector<int32_t>{104});
    EXPECT_EQ(fake.calls[0].password_answers.at(0).code, 1);
    EXPECT_EQ(fake.calls[0].service_answers, std::vector<int32_t>{1});
    EXPECT_EQ(UnzipOutcome.result, UZ_STOPPED);
    EXPECT_EQ(UnzipOutcome.messages, "");
    EXPECT_TRUE(ui.inputs.empty());
    EXPECT_EQ(PasswordDeclined, 0);

    // The next call starts clean.
    fake.Archive("b.zip").Service("b.txt").Print("fine\n");
    UnzipRequest.zip_file_name = "/in/b.zip";
    RunUnzip(ui);
    EXPECT_EQ(fake.calls.at(1).service_answers, std::vector<int32_t>{0});
    EXPECT_EQ(UnzipOutcome.messages, "fine\r\n");
}

}  // namespace
}  // namespace zelk
