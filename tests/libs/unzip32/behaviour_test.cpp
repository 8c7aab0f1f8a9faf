// behaviour_test.cpp: selection, existing files, passwords, messages and return codes.
#include <gtest/gtest.h>

#include "support.h"

using namespace unzip32_test;

namespace {

std::string three_members(const TempDir &tmp) {
    std::string path = tmp / "three.zip";
    write_file(path, make_zip({{.name = "Readme.TXT", .data = "readme"},
                               {.name = "docs/guide.txt", .data = std::string(5000, 'g'), .method = 8},
                               {.name = "docs/image.png", .data = "png"}}));
    return path;
}

struct SelectionCase {
    const char *label;
    std::vector<std::optional<std::string>> include, exclude;
    bool case_insensitive;
    int32_t include_count;  // -1: all given
    std::vector<std::string> tested;
    int32_t result;
};

const SelectionCase kSelections[] = {
    {"nothing_given_selects_all", {}, {}, false, -1, {"Readme.TXT", "docs/guide.txt", "docs/image.png"}, 0},
    {"star_crosses_folders", {"*.txt"}, {}, false, -1, {"docs/guide.txt"}, 0},
    {"question_mark_is_one_character", {"docs/????e.png"}, {}, false, -1, {"docs/image.png"}, 0},
    {"case_matters_by_default", {"readme.txt"}, {}, false, -1, {}, UZ_NO_MATCH},
    {"case_insensitive_matches", {"readme.txt"}, {}, true, -1, {"Readme.TXT"}, 0},
    {"exclude_removes", {}, {"docs/*"}, false, -1, {"Readme.TXT"}, 0},
    {"empty_entries_select_nothing", {"", "", "docs/image.png"}, {}, true, 3, {"docs/image.png"}, 0},
    {"count_zero_ignores_the_list", {"nothing"}, {}, false, 0, {"Readme.TXT", "docs/guide.txt", "docs/image.png"}, 0},
    {"unmatched_name_is_a_warning", {"docs/image.png", "missing"}, {}, false, -1, {"docs/image.png"}, UZ_WARNING},
};

void PrintTo(const SelectionCase &c, std::ostream *os) { *os << c.label; }

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, PicksTheNamedMembers) {
    const SelectionCase &c = GetParam();
    TempDir tmp;
    Call call;
    call.archive = three_members(tmp);
    call.include = c.include;
    call.exclude = c.exclude;
    call.include_count = c.include_count;
    call.case_insensitive = c.case_insensitive;
    call.run();
    EXPECT_EQ(call.result, c.result) << call.raw_messages;
    EXPECT_EQ(call.serviced, c.tested) << call.raw_messages;
}

INSTANTIATE_TEST_SUITE_P(Names, Selection, ::testing::ValuesIn(kSelections),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Messages, OneLinePerMemberInOrderThenASummaryAllEndingWithLf) {
    TempDir tmp;
    std::vector<Entry> entries;
    for (int i = 0; i < 60; ++i)
        entries.push_back({.name = "f" + std::to_string(i),
                           .data = std::string(1000 + i * 97, char('a' + i % 26)),
                           .method = uint16_t(i % 2 ? 8 : 0)});
    write_file(tmp / "many.zip", make_zip(entries));
    Call call;
    call.archive = tmp / "many.zip";
    call.threads = 4;  // workers finish out of order; the lines must not
    call.run();
    ASSERT_EQ(call.result, 0);
    ASSERT_EQ(call.lines.size(), 61u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(call.lines[i], "f" + std::to_string(i) + ": OK");
    EXPECT_EQ(call.lines[60], call.archive + ": 60 members tested, no errors");
    EXPECT_EQ(call.raw_messages.back(), '\n');
    EXPECT_EQ(call.raw_messages.find('\r'), std::string::npos);
}

TEST(Messages, ServiceCallbackStopsTheCall) {
    TempDir tmp;
    Call call;
    call.archive = three_members(tmp);
    call.stop_after = 1;
    call.run();
    EXPECT_EQ(call.result, UZ_STOPPED);
    EXPECT_EQ(call.serviced.size(), 1u);
    EXPECT_TRUE(call.has_line("stopped at the user's request"));
}

TEST(Listing, ReportsSizesRatioDateMethodAndFlags) {
    TempDir tmp;
    Call call;
    call.mode = Call::list;
    call.archive = three_members(tmp);
    call.run();
    ASSERT_EQ(call.result, 0);
    ASSERT_EQ(call.listed.size(), 3u);
    const Listed &guide = call.listed[1];
    EXPECT_EQ(guide.name, "docs/guide.txt");
    EXPECT_EQ(guide.usize, 5000);
    EXPECT_LT(guide.csize, 100);
    EXPECT_GE(guide.ratio, 98);
    EXPECT_EQ(guide.method, "deflate");
    EXPECT_EQ((std::vector<int>{guide.year, guide.month, guide.day, guide.hour, guide.minute}),
              (std::vector<int>{2020, 1, 1, 12, 0}));
    EXPECT_EQ(call.listed[0].method, "stored");
    EXPECT_TRUE(call.serviced.size() == 3);
}

TEST(Listing, ASizeBeyond32BitsComesAsALineBeforeTheMembersListCall) {
    TempDir tmp;
    // A deflated member of 5 GiB of zeros would take long to make: its sizes are declared in
    // a ZIP64 field instead, which the listing reads without decompressing anything.
    const uint64_t declared = 5ull << 30;
    std::string zip64(4, '\0');
    zip64[0] = 1;
    zip64[2] = 8;
    for (int i = 0; i < 8; ++i) zip64 += char((declared >> (8 * i)) & 0xff);
    write_file(tmp / "big.zip", make_zip({{.name = "big.bin",
                                           .data = std::string(1000, '\0'),
                                           .method = 8,
                                           .flags = 8,
                                           .extra = zip64,
                                           .central_usize = 0xFFFFFFFFu}}));
    Call call;
    call.mode = Call::list;
    call.archive = tmp / "big.zip";
    call.run();
    ASSERT_EQ(call.listed.size(), 1u) << call.raw_messages;
    EXPECT_EQ(call.listed[0].usize, 0xFFFFFFFFu);
    EXPECT_TRUE(call.has_line("big.bin: 5368709120 bytes")) << call.raw_messages;
}

TEST(Arguments, BadOnesAreRefusedWithCode10) {
    UnzipOptions options{};
    UnzipNameList names{};
    EXPECT_EQ(Wiz_SingleEntryUnzip(0, &names, 0, &names, nullptr, nullptr), UZ_BAD_ARGUMENTS);
    EXPECT_EQ(Wiz_SingleEntryUnzip(0, &names, 0, &names, &options, nullptr), UZ_BAD_ARGUMENTS);
    options.zip_file_name = "/nonexistent.zip";
    options.test = 1;
    EXPECT_EQ(Wiz_SingleEntryUnzip(101, &names, 0, &names, &options, nullptr), UZ_BAD_ARGUMENTS);
    EXPECT_EQ(Wiz_SingleEntryUnzip(1, nullptr, 0, &names, &options, nullptr), UZ_BAD_ARGUMENTS);
    options.test = 0;  // extracting needs a folder
    EXPECT_EQ(Wiz_SingleEntryUnzip(0, &names, 0, &names, &options, nullptr), UZ_BAD_ARGUMENTS);
    // No callbacks at all is allowed: the call works silently.
    options.test = 1;
    EXPECT_EQ(Wiz_SingleEntryUnzip(0, &names, 0, &names, &options, nullptr), UZ_NOT_FOUND);
    UnzipVersionInfo info{};
    EXPECT_EQ(UzpVersion2(&info), UZ_BAD_ARGUMENTS);  // length not set
    info.length = sizeof info;
    EXPECT_EQ(UzpVersion2(&info), 0);
    EXPECT_STREQ(info.version_text, "1.0.0");
}

// ---- existing files ------------------------------------------------------------------------

struct ReplaceCase {
    const char *label;
    bool overwrite;
    std::vector<int32_t> answers;
    size_t questions;
    const char *first, *second;  // contents afterwards
};

const ReplaceCase kReplaces[] = {
    {"no_keeps", false, {UZ_REPLACE_NO, UZ_REPLACE_NO}, 2, "old1", "old2"},
    {"yes_replaces", false, {UZ_REPLACE_YES, UZ_REPLACE_NO}, 2, "new1", "old2"},
    {"all_replaces_the_rest_unasked", false, {UZ_REPLACE_ALL}, 1, "new1", "new2"},
    {"none_keeps_the_rest_unasked", false, {UZ_REPLACE_NONE}, 1, "old1", "old2"},
    {"overwrite_never_asks", true, {}, 0, "new1", "new2"},
};

void PrintTo(const ReplaceCase &c, std::ostream *os) { *os << c.label; }

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, FollowsTheAnswers) {
    const ReplaceCase &c = GetParam();
    TempDir tmp;
    write_file(tmp / "a.zip",
               make_zip({{.name = "one", .data = "new1"}, {.name = "two", .data = "new2", .method = 8}}));
    write_file(tmp / "out/one", "old1");
    write_file(tmp / "out/two", "old2");
    Call call;
    call.mode = Call::extract;
    call.archive = tmp / "a.zip";
    call.dir = tmp / "out/";
    call.overwrite = c.overwrite;
    call.replace_answers = c.answers;
    call.run();
    EXPECT_EQ(call.result, 0) << call.raw_messages;
    EXPECT_EQ(call.replace_questions.size(), c.questions);
    if (!call.replace_questions.empty()) {
        EXPECT_EQ(call.replace_questions[0], tmp / "out/one");
    }
    EXPECT_EQ(read_file(tmp / "out/one"), c.first);
    EXPECT_EQ(read_file(tmp / "out/two"), c.second);
    EXPECT_EQ(tree(tmp / "out"), (std::vector<std::string>{"one", "two"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, Replace, ::testing::ValuesIn(kReplaces),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Replace, TwoMembersForOnePathAskInOrder) {
    TempDir tmp;
    write_file(tmp / "a.zip", make_zip({{.name = "a/x", .data = "first"}, {.name = "b/x", .data = "second"}}));
    Call call;
    call.mode = Call::extract;
    call.archive = tmp / "a.zip";
    call.dir = tmp / "out";
    call.honor_dirs = false;
    call.threads = 2;
    call.replace_answers = {UZ_REPLACE_YES};
    call.run();
    EXPECT_EQ(call.result, 0) << call.raw_messages;
    EXPECT_EQ(call.replace_questions.size(), 1u);
    EXPECT_EQ(read_file(tmp / "out/x"), "second");
}

// ---- passwords ---------------------------------------------------------------------------------

class Passwords : public ::testing::Test {
protected:
    void SetUp() override {
        // AES: its 16-bit password check lets a wrong password through once in 65,536
        // tries; the traditional cipher's 8-bit one would make these tests flaky.
        if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
        write_file(tmp / "src/secret.txt", std::string(3000, 's'));
        write_file(tmp / "src/plain.txt", "plain");
        ASSERT_EQ(run_tool({"7zz", "a", "-tzip", "-mem=AES256", "-pright", "../enc.zip", "secret.txt"}, tmp / "src"),
                  0);
        ASSERT_EQ(run_tool({"7zz", "a", "-tzip", "../enc.zip", "plain.txt"}, tmp / "src"), 0);
    }
    Call call(std::vector<std::optional<std::string>> answers) {
        Call c;
        c.archive = tmp / "enc.zip";
        c.passwords = std::move(answers);
        c.run();
        return c;
    }
    TempDir tmp;
};

TEST_F(Passwords, NoPasswordSkipsTheMember) {
    Call c = call({std::nullopt});
    EXPECT_EQ(c.result, UZ_BAD_PASSWORD) << c.raw_messages;
    EXPECT_TRUE(c.has_line("secret.txt: skipped: it is encrypted and no password was given"));
    EXPECT_TRUE(c.has_line("plain.txt: OK"));
}

TEST_F(Passwords, WrongPasswordIsSaidAndAskedAgain) {
    Call c = call({"wrong", "right"});
    EXPECT_EQ(c.result, 0) << c.raw_messages;
    EXPECT_EQ(c.password_prompts.size(), 2u);
    EXPECT_TRUE(c.has_line("secret.txt: wrong password, asking again"));
    EXPECT_TRUE(c.has_line("secret.txt: OK"));
}

TEST_F(Passwords, AskingStopsAfterThreeWrongAnswers) {
    Call c = call({"a", "b", "c", "right"});
    EXPECT_EQ(c.result, UZ_BAD_PASSWORD) << c.raw_messages;
    EXPECT_EQ(c.password_prompts.size(), 3u);
    EXPECT_TRUE(c.has_line("secret.txt: skipped: no right password was given"));
}

}  // namespace
