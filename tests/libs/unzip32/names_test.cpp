// names_test.cpp: wildcard matching, code page 437 and the safe path of a member name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "names.h"
#include "support.h"

using namespace unzip32;

TEST(Names, WildcardsMatchLinearlyEvenOnHostilePatterns) {
    EXPECT_TRUE(wildcard_match("*", "", false));
    EXPECT_TRUE(wildcard_match("a*b*c", "aXXbYYc", false));
    EXPECT_FALSE(wildcard_match("a*b*c", "aXXbYY", false));
    EXPECT_TRUE(wildcard_match("A?C", "abc", true));
    EXPECT_FALSE(wildcard_match("", "x", false));
    // Many stars against a long non-matching name: must not take exponential time.
    EXPECT_FALSE(wildcard_match(std::string(50, '*') + "b", std::string(5000, 'a'), false));
}

TEST(Names, ABackslashMakesTheNextCharacterPlain) {
    struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"\\*.txt", "*.txt", true}, {"\\*.txt", "a.txt", false}, {"a\\?c", "a?c", true},       {"a\\?c", "abc", false},
        {"x\\\\y", "x\\y", true},   {"*\\*", "ab*", true},       {"*\\*", "ab", false},        {"end\\", "end\\", true},
        {"\\A*", "a.txt", false},   {"\\a*", "a.txt", true},     {"*.txt\\*", "a.txt", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name, false), c.match) << c.pattern << " " << c.name;
    EXPECT_TRUE(wildcard_match("\\A\\*", "a*", true)) << "an escaped letter still folds its case when asked";
}

TEST(Names, Cp437UpperHalfBecomesUtf8) {
    EXPECT_EQ(cp437_to_utf8("\x80\x81\xe1\xff-a"), "\u00c7\u00fc\u00df\u00a0-a");
    EXPECT_TRUE(is_valid_utf8("\u00c7"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));  // overlong '/'
}

struct PathCase {
    const char *name;
    bool dos;
    const char *joined;
    bool altered;
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class SafePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(SafePaths, StayBelowTheFolder) {
    const PathCase &c = GetParam();
    SafePath p = make_safe_path(c.name, c.dos, false);
    EXPECT_EQ(p.joined(), c.joined);
    EXPECT_EQ(p.altered, c.altered);
}

INSTANTIATE_TEST_SUITE_P(Names, SafePaths,
                         ::testing::Values(PathCase{"a/b/c.txt", false, "a/b/c.txt", false},
                                           PathCase{"../../etc/passwd", false, "etc/passwd", true},
                                           PathCase{"/etc/passwd", false, "etc/passwd", true},
                                           PathCase{"a/./b/../c", false, "a/b/c", true},
                                           PathCase{"..\\..\\win.ini", true, "win.ini", true},
                                           PathCase{"C:\\boot.ini", true, "boot.ini", true},
                                           PathCase{"back\\slash", false, "back\\slash", false},
                                           PathCase{"c:name", false, "c:name", false}));

namespace {

using namespace unzip32_test;

struct CodePageArchive {
    const char *label;
    uint8_t host;
    std::vector<std::string> stored;    // names as stored, no UTF-8 flag
    const char *setting;                // the user's choice, or nullptr for auto
    std::vector<std::string> expected;  // as listed and as tree() finds them, sorted
};

const CodePageArchive kCodePageArchives[] = {
    {"cp866_from_dos",
     0,
     {"\x8f\x90\x88\x82\x85\x92.txt", "\xaf\xe0\xa8\xa2\xa5\xe2.txt"},
     nullptr,
     {"ПРИВЕТ.txt", "привет.txt"}},
    {"koi8r_from_unix",
     3,
     {"\xf0\xf2\xe9\xf7\xe5\xf4.txt", "\xd0\xd2\xc9\xd7\xc5\xd4.txt"},
     nullptr,
     {"ПРИВЕТ.txt", "привет.txt"}},
    {"cp932_from_dos",
     0,
     {"\x95\x5c\x82\xbe\x82\xe6/\x88\xea\x97\x97\x95\x5c.txt"},
     nullptr,
     {"表だよ/", "表だよ/一覧表.txt"}},
    // DOS separators, and 0x5c as the second byte of a character, which is no separator.
    {"cp932_with_dos_separator",
     0,
     {"\x95\x5c\x82\xbe\x82\xe6\\\x88\xea\x97\x97\x95\x5c.txt"},
     nullptr,
     {"表だよ/", "表だよ/一覧表.txt"}},
    // A Unix tool writes the local names' bytes: most are plainly not UTF-8, and one that
    // happens to be ("Ёлка" in CP866 is a valid four-byte sequence) is in the same code page.
    {"cp866_from_unix_with_a_name_that_is_also_utf8",
     3,
     {"\x8f\x90\x88\x82\x85\x92.txt", "\xf0\xab\xaa\xa0.doc", "\xe0\xa0\xaa.txt"},
     nullptr,
     {"Ёлка.doc", "ПРИВЕТ.txt", "рак.txt"}},
    // ... while a real UTF-8 name beside them stays UTF-8.
    {"utf8_beside_cp866_from_unix",
     3,
     {"\x8f\x90\x88\x82\x85\x92.txt", "M\xc3\xbcller.txt", "\xd1\x91\xd0\xb6.txt"},
     nullptr,
     {"Müller.txt", "ПРИВЕТ.txt", "ёж.txt"}},
    {"utf8_unflagged_from_dos", 0, {"\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2.txt"}, nullptr, {"ПРИВЕТ.txt"}},
    {"users_choice_wins", 0, {"\x8f\x90\x88\x82\x85\x92.txt"}, "CP437", {"ÅÉêéàÆ.txt"}},
    // Named as Shift-JIS, DOS names keep their folders.
    {"users_shift_jis_keeps_dos_separators",
     0,
     {"\x95\x5c\x82\xbe\x82\xe6\\\x88\xea\x97\x97\x95\x5c.txt", "DIR\\A~1.TXT"},
     "SHIFT_JIS",
     {"DIR/", "DIR/A~1.TXT", "表だよ/", "表だよ/一覧表.txt"}},
    {"users_code_page_for_short_name", 0, {"\xe1.txt"}, "CP1251", {"б.txt"}},
    // No code page makes sense of these bytes: still extracted, under valid UTF-8 names.
    {"undecodable", 0, {"\xff\xfe\xfd.bin"}, "SHIFT_JIS", {"%FF%FE%FD.bin"}},
};

void PrintTo(const CodePageArchive &c, std::ostream *os) { *os << c.label; }

class CodePageArchives : public ::testing::TestWithParam<CodePageArchive> {
protected:
    void TearDown() override { unsetenv(archive_names::kSettingVariable); }
};

TEST_P(CodePageArchives, ListAndExtractUnderTheirRealNames) {
    const CodePageArchive &c = GetParam();
    if (c.setting) setenv(archive_names::kSettingVariable, c.setting, 1);
    std::vector<Entry> entries;
    for (const auto &n : c.stored) entries.push_back({.name = n, .data = n, .host = c.host});
    TempDir tmp;
    write_file(tmp / "cp.zip", make_zip(entries));

    Call list{.mode = Call::list, .archive = tmp / "cp.zip"};
    list.run();
    std::vector<std::string> listed;
    for (const Listed &l : list.listed) listed.push_back(l.name);
    Call x{.mode = Call::extract, .archive = tmp / "cp.zip", .dir = tmp / "out"};
    x.run();
    EXPECT_EQ(x.result, 0) << x.raw_messages;
    std::vector<std::string> files = tree(tmp / "out");
    EXPECT_EQ(files, c.expected);
    for (const auto &f : files) {
        EXPECT_TRUE(is_valid_utf8(f)) << f;
        if (f.back() == '/') continue;
        EXPECT_NE(std::find(listed.begin(), listed.end(), f), listed.end()) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, CodePageArchives, ::testing::ValuesIn(kCodePageArchives),
                         [](const auto &info) { return std::string(info.param.label); });

// The decoded names are kept end to end in blocks; every name must come back whole, whatever
// block it fell in: short ones that cross from one block into the next, and the longest a
// header can hold, which no block fits. The directory runs to several megabytes, so the
// reader gives its pages back behind it in every pass and reads some of them again.
TEST(Names, EveryNameIsListedWholeWhereverItIsKept) {
    std::vector<std::string> names;
    for (int i = 0; i < 8000; ++i)
        names.push_back("folder/" + std::string(150 + i % 90, char('a' + i % 26)) + std::to_string(i));
    names.push_back(std::string(65535, 'L'));
    names.push_back("after-the-longest");
    names.push_back(std::string(65000, 'M'));
    names.push_back("z");
    std::vector<Entry> entries;
    for (const auto &n : names) entries.push_back({.name = n, .data = "x"});
    TempDir tmp;
    write_file(tmp / "long.zip", make_zip(entries));

    Call list{.mode = Call::list, .archive = tmp / "long.zip"};
    list.run();
    std::vector<std::string> listed;
    for (const Listed &l : list.listed) listed.push_back(l.name);
    EXPECT_EQ(listed, names);
    Call test{.mode = Call::test, .archive = tmp / "long.zip"};
    test.run();
    EXPECT_EQ(test.result, 0) << test.raw_messages;
    EXPECT_EQ(test.serviced, names);
}

}  // namespace
