// run_unzip_test.cpp: what one RunUnzip hands to the library, and what it keeps of the
// library's return code.
#include <gtest/gtest.h>

#include "backends/zip/mod_unzip.h"
#include "fake_unzip_library.h"
#include "toolkit/headless_ui.h"

namespace zelk {
namespace {

class RunUnzipCall : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUnzipModuleState();
        UnzipRequest.zip_file_name = "/in/a.zip";
        UnzipRequest.extract_dir = "/out/";
    }
    void TearDown() override { ResetUnzipModuleState(); }

    FakeUnzipLibrary fake;
    HeadlessUi ui{"/nowhere"};
};

TEST_F(RunUnzipCall, KeepsTheLastFailureThroughALaterSuccess) {
    fake.Archive("bad.zip").Returns(UZ_DATA_ERROR);
    fake.Archive("good.zip").Returns(0);

    UnzipRequest.zip_file_name = "/in/bad.zip";
    RunUnzip(ui);
    EXPECT_EQ(UnzipOutcome.result, UZ_DATA_ERROR);
    UnzipRequest.zip_file_name = "/in/good.zip";
    RunUnzip(ui);
    EXPECT_EQ(UnzipOutcome.result, UZ_DATA_ERROR);
    UnzipOutcome.result = 0;
    RunUnzip(ui);
    EXPECT_EQ(UnzipOutcome.result, 0);
    EXPECT_TRUE(ui.messages.empty());
}

struct CodeCase {
    const char *situation;
    int32_t returned;
    int16_t stored;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const CodeCase &c, std::ostream *out) { *out << c.situation; }

class ReturnCode : public RunUnzipCall, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ReturnCode, IsStoredInSixteenBitsWithoutBecomingZero) {
    fake.Default().Returns(GetParam().returned);
    RunUnzip(ui);
    EXPECT_EQ(UnzipOutcome.result, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Codes, ReturnCode,
                         ::testing::Values(CodeCase{"library_code", UZ_BAD_PASSWORD, 82}, CodeCase{"negative", -1, -1},
                                           CodeCase{"largest_16_bit", 32767, 32767},
                                           CodeCase{"beyond_16_bits_saturates", 70000, 32767},
                                           CodeCase{"a_multiple_of_65536_does_not_wrap_to_zero", 65536, 32767},
                                           CodeCase{"below_16_bits_saturates", -70000, -32768}),
                         [](const auto &info) { return std::string(info.param.situation); });

TEST_F(RunUnzipCall, QueriesTheVersionWithAFreshRecordBeforeEveryCall) {
    for (int i = 0; i < 3; ++i) RunUnzip(ui);

    EXPECT_EQ(fake.version_queries, 3);
    ASSERT_EQ(fake.calls.size(), 3u);
    for (const FakeUnzipCall &call : fake.calls) {
        EXPECT_EQ(call.version_queries, 1);
        EXPECT_EQ(call.version_info.length, 64u);
        // The fake writes its own texts into the record; each query starts from blanks.
        EXPECT_STREQ(call.version_info.version_text, "         ");
        EXPECT_STREQ(call.version_info.date_text, "                   ");
        EXPECT_STREQ(call.version_info.inflate_version_text, "         ");
    }
}

TEST_F(RunUnzipCall, WidensTheFlagsWithTheirSignInTheRecordsOrder) {
    int16_t *fields[] = {&UnzipRequest.extract_only_newer,
                         &UnzipRequest.space_to_underscore,
                         &UnzipRequest.prompt_to_overwrite,
                         &UnzipRequest.quiet,
                         &UnzipRequest.to_stdout,
                         &UnzipRequest.test,
                         &UnzipRequest.list,
                         &UnzipRequest.freshen,
                         &UnzipRequest.show_comment,
                         &UnzipRequest.honor_dirs,
                         &UnzipRequest.overwrite,
                         &UnzipRequest.convert_crlf,
                         &UnzipRequest.zipinfo_verbose,
                         &UnzipRequest.case_insensitive,
                         &UnzipRequest.privilege};
    // Distinct values show the order; the last two show the sign carried into 32 bits.
    const int16_t values[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1, -32768};
    for (int i = 0; i < 15; ++i) *fields[i] = values[i];

    RunUnzip(ui);

    ASSERT_EQ(fake.calls.size(), 1u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(fake.calls[0].flags[i], int32_t{values[i]}) << i;
}

TEST_F(RunUnzipCall, PassesTheTextsAndNameListsByteForByte) {
    UnzipRequest.zip_file_name = "/in/\xe9t\xe9 caf\xc3\xa9.zip";  // not all of it UTF-8
    UnzipRequest.extract_dir = "";
    UnzipRequest.include_count = 0;
    UnzipRequest.include_names[0] = std::nullopt;
    UnzipRequest.include_names[1] = "";
    UnzipRequest.include_names[99] = "last.txt";
    UnzipRequest.exclude_names[0] = std::nullopt;
    UnzipRequest.exclude_names[5] = "*.bak";

    RunUnzip(ui);

    ASSERT_EQ(fake.calls.size(), 1u);
    const FakeUnzipCall &call = fake.calls[0];
    EXPECT_EQ(call.zip_file_name, "/in/\xe9t\xe9 caf\xc3\xa9.zip");
    EXPECT_FALSE(call.extract_dir_null);  // an empty text is a zero byte, not a null
    EXPECT_EQ(call.extract_dir, "");
    // A count of 0 goes to the library as it is, whatever the list holds: the whole
    // archive is then processed.
    EXPECT_EQ(call.include_count, 0);
    EXPECT_EQ(call.include_names[0], std::nullopt);
    EXPECT_EQ(call.include_names[1], std::optional<std::string>(""));
    EXPECT_EQ(call.include_names[2], std::nullopt);
    EXPECT_EQ(call.include_names[99], std::optional<std::string>("last.txt"));
    EXPECT_EQ(call.exclude_count, 0);
    EXPECT_EQ(call.exclude_names[0], std::nullopt);
    EXPECT_EQ(call.exclude_names[5], std::optional<std::string>("*.bak"));
    EXPECT_TRUE(call.callbacks_unused_slot_empty);
    EXPECT_TRUE(call.callbacks_reserved_zero);
}

TEST_F(RunUnzipCall, SelectsOneMemberByItsIndex) {
    // The set check's extraction: entries 0 to count - 1 empty but for the chosen one.
    UnzipRequest.include_count = 3;
    for (int i = 0; i < 3; ++i) UnzipRequest.include_names[i] = "";
    UnzipRequest.include_names[1] = "FILE_ID.DIZ";

    RunUnzip(ui);

    const FakeUnzipCall &call = fake.calls.at(0);
    EXPECT_EQ(call.include_count, 3);
    EXPECT_EQ(call.include_names[0], std::optional<std::string>(""));
    EXPECT_EQ(call.include_names[1], std::optional<std::string>("FILE_ID.DIZ"));
    EXPECT_EQ(call.include_names[2], std::optional<std::string>(""));
    EXPECT_EQ(call.include_names[3], std::nullopt);
}

TEST_F(RunUnzipCall, LeavesTheRequestAsTheCallerSetIt) {
    UnzipRequest.test = 1;
    UnzipRequest.include_names[0] = "x";
    UnzipOutcome.listing = "kept";
    UnzipOutcome.entry_count = 4;
    RunUnzip(ui);
    RunUnzip(ui);
    EXPECT_EQ(UnzipRequest.test, 1);
    EXPECT_EQ(UnzipRequest.zip_file_name, "/in/a.zip");
    EXPECT_EQ(UnzipRequest.include_names[0], std::optional<std::string>("x"));
    EXPECT_EQ(UnzipOutcome.listing, "kept");
    EXPECT_EQ(UnzipOutcome.entry_count, 4);
}

TEST_F(RunUnzipCall, GathersWhatTheLibraryReports) {
    fake.Archive("a.zip")
        .Print("testing: a.txt   OK\n")
        .List({"a.txt", 1234, 5, 7, 1999, 9, 5})
        .Print("No errors detected.\n")
        .Returns(0);
    RunUnzip(ui);
    EXPECT_EQ(UnzipOutcome.messages, "testing: a.txt   OK\r\nNo errors detected.\r\n");
    EXPECT_EQ(UnzipOutcome.entry_count, 1);
    EXPECT_EQ(UnzipOutcome.entry_names.at(1), "a.txt");
    EXPECT_NE(UnzipOutcome.listing.find("   1234  05/07/99   9:05"), std::string::npos);
}

}  // namespace
}  // namespace zelk
