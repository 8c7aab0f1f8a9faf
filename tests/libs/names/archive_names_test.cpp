// archive_names_test.cpp: one code page per archive, chosen from its names or by the user,
// and names that always come out as valid UTF-8 with every byte kept.
#include <gtest/gtest.h>

#include <set>

#include "archive_names.h"

using archive_names::CodePage;

namespace {

struct Detection {
    const char *label;
    std::vector<std::string> names;  // as stored
    const char *code_page;           // expected choice
    std::vector<std::string> utf8;   // expected names
};

const std::string kUpperCp866 = "\x8f\x90\x88\x82\x85\x92", kLowerCp866 = "\xaf\xe0\xa8\xa2\xa5\xe2";
const std::string kUpperKoi8 = "\xf0\xf2\xe9\xf7\xe5\xf4", kLowerKoi8 = "\xd0\xd2\xc9\xd7\xc5\xd4";
const std::string kUpper1251 = "\xcf\xd0\xc8\xc2\xc5\xd2", kLower1251 = "\xef\xf0\xe8\xe2\xe5\xf2";
const std::string kUpper = "ПРИВЕТ", kLower = "привет";

const Detection kDetections[] = {
    {"cp866_pair", {kUpperCp866 + ".txt", kLowerCp866 + ".txt"}, "CP866", {kUpper + ".txt", kLower + ".txt"}},
    {"cp866_upper_alone", {kUpperCp866 + ".TXT"}, "CP866", {kUpper + ".TXT"}},
    {"cp866_lower_alone", {kLowerCp866}, "CP866", {kLower}},
    {"koi8r_pair", {kUpperKoi8 + ".txt", kLowerKoi8 + ".txt"}, "KOI8-R", {kUpper + ".txt", kLower + ".txt"}},
    {"koi8r_lower_alone", {kLowerKoi8}, "KOI8-R", {kLower}},
    {"cp1251_pair", {kUpper1251 + ".txt", kLower1251 + ".txt"}, "CP1251", {kUpper + ".txt", kLower + ".txt"}},
    {"cp1251_lower_alone", {kLower1251}, "CP1251", {kLower}},
    {"cp932_folder_and_file",
     {"\x95\x5c\x82\xbe\x82\xe6/", "\x95\x5c\x82\xbe\x82\xe6/\x88\xea\x97\x97\x95\x5c.txt"},
     "CP932",
     {"表だよ/", "表だよ/一覧表.txt"}},
    {"utf8_without_flag", {kUpper + ".txt", kLower + ".txt"}, "UTF-8", {kUpper + ".txt", kLower + ".txt"}},
    // Western DOS names stay in CP437.
    {"cp437_german",
     {"M\x81ller.txt",
      "Gr\x94\xe1"
      "e.doc",
      "caf\x82.txt"},
     "CP437",
     {"Müller.txt", "Größe.doc", "café.txt"}},
    {"cp437_western",
     {"Resum\x82.doc", "Espa\xa4ol.txt",
      "\x9a"
      "bersicht.txt"},
     "CP437",
     {"Resumé.doc", "Español.txt", "Übersicht.txt"}},
    // A lead byte of Shift-JIS followed by a letter makes a kanji of "Äp": Western names
    // must not read as Japanese.
    {"cp437_german_not_japanese",
     {"\x8epfel.txt", "\x99l.txt",
      "\x9a"
      "bung.doc",
      "f\x81r.txt"},
     "CP437",
     {"Äpfel.txt", "Öl.txt", "Übung.doc", "für.txt"}},
    {"cp932_with_ascii",
     {"\x8e\x91\x97\xbf"
      "A.doc",
      "\x89\xef\x8b\x63\x98\x5e"
      "2020.txt"},
     "CP932",
     {"資料A.doc", "会議録2020.txt"}},
    {"cp866_sentence", {"\x8f\xe0\xa8\xa2\xa5\xe2 \xac\xa8\xe0.txt"}, "CP866", {"Привет мир.txt"}},
    {"ascii_only", {"readme.txt", "file_id.diz"}, "CP437", {"readme.txt", "file_id.diz"}},
};

void PrintTo(const Detection &d, std::ostream *os) { *os << d.label; }

class Detections : public ::testing::TestWithParam<Detection> {};

TEST_P(Detections, PickTheCodePageTheNamesWereWrittenIn) {
    const Detection &d = GetParam();
    std::vector<std::string_view> views(d.names.begin(), d.names.end());
    CodePage page = archive_names::choose(views, "auto");
    EXPECT_EQ(page.name(), d.code_page);
    for (size_t i = 0; i < d.names.size(); ++i) EXPECT_EQ(page.to_utf8(d.names[i]), d.utf8[i]);
}

INSTANTIATE_TEST_SUITE_P(Names, Detections, ::testing::ValuesIn(kDetections),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(CodePages, TheUsersChoiceWinsAndUnknownChoicesAreRefused) {
    std::vector<std::string_view> cp866 = {kUpperCp866};
    EXPECT_EQ(archive_names::choose(cp866, "koi8-r").name(), "KOI8-R");
    EXPECT_EQ(archive_names::choose(cp866, "CP437").to_utf8(kUpperCp866), "ÅÉêéàÆ");
    EXPECT_EQ(archive_names::choose(cp866, "AUTO").name(), "CP866");
    EXPECT_EQ(archive_names::choose(cp866, "no-such-page").name(), "CP866");
    for (const char *good : {"auto", "", "CP866", "koi8-r", "Shift_JIS", "cp437", "UTF-8"})
        EXPECT_TRUE(archive_names::is_valid_setting(good)) << good;
    for (const char *bad : {"no-such-page", "UTF-8//IGNORE", "CP866 "})
        EXPECT_FALSE(archive_names::is_valid_setting(bad)) << bad;
}

TEST(CodePages, BytesThatDoNotDecodeAreKeptVisiblyAndTheResultIsUtf8) {
    struct Case {
        const char *page;
        std::string bytes, utf8;
    };
    const Case cases[] = {
        {"SHIFT_JIS", "a\x82", "a%82"},               // a lead byte cut by the name's end
        {"SHIFT_JIS", "\xff\xfe.txt", "%FF%FE.txt"},  // bytes that start no character
        // In names 0x5c is the DOS separator and 0x7e the tilde of a short name, as Windows
        // reads them, not a yen sign and an overline.
        {"SHIFT_JIS", "DIR\\PROGRA~1.TXT", "DIR\\PROGRA~1.TXT"},
        {"sjis", "\x95\x5c~", "表~"},
        {"UTF-8", "ok\xc3(", "ok%C3("},
        {"CP437", "\xff\x80", "\u00a0Ç"},  // every byte is a character
    };
    for (const Case &c : cases) {
        std::optional<CodePage> page = CodePage::named(c.page);
        ASSERT_TRUE(page) << c.page;
        std::string out = page->to_utf8(c.bytes);
        EXPECT_EQ(out, c.utf8) << c.page;
        EXPECT_TRUE(archive_names::is_valid_utf8(out));
    }
    // Whatever a detector makes of bytes no code page explains, the names stay distinct and UTF-8.
    std::vector<std::string> junk = {"\xff\xfe\xfd", "\x80\x81\x82\x83", "\xed\xa0\x80"};
    std::vector<std::string_view> views(junk.begin(), junk.end());
    CodePage page = archive_names::choose(views, "auto");
    std::set<std::string> seen;
    for (const auto &n : junk) {
        std::string out = page.to_utf8(n);
        EXPECT_TRUE(archive_names::is_valid_utf8(out)) << page.name();
        EXPECT_TRUE(seen.insert(out).second);
    }
}

}  // namespace
