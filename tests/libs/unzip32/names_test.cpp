// names_test.cpp: wildcard matching, code page 437 and the safe path of a member name.
#include <gtest/gtest.h>

#include "names.h"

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
