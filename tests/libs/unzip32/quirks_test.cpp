// quirks_test.cpp: archives that real writers get slightly wrong, read the way their
// makers meant.
#include <gtest/gtest.h>

#include <zlib.h>

#include "support.h"

using namespace unzip32_test;

namespace {

// Unicode path field: version 1, CRC-32 of `stored`, the UTF-8 name.
std::string unicode_path(const std::string &stored, const std::string &utf8, bool right_crc = true) {
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(stored.data()), uInt(stored.size())));
    if (!right_crc) crc ^= 1;
    std::string body = "\x01";
    for (int k = 0; k < 4; ++k) body.push_back(char(crc >> (8 * k)));
    body += utf8;
    std::string extra = "\x75\x70";
    extra.push_back(char(body.size()));
    extra.push_back('\0');
    return extra + body;
}

const std::string kUtf8 = "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2.txt";  // ПРИВЕТ.txt

struct Quirk {
    const char *label;
    std::vector<Entry> entries;
    ZipLayout layout;
    int32_t result;
    std::vector<std::string> files;  // what extraction leaves, as tree() lists it
};

std::vector<Quirk> quirks() {
    std::vector<Quirk> q;
    // A different stored name in each header, the same Unicode path beside both.
    Entry two_forms{.name = "\x8f\x90\x88\x82\x85\x92.txt",
                    .data = "1",
                    .host = 0,
                    .extra = unicode_path("\x8f\x90\x88\x82\x85\x92.txt", kUtf8),
                    .local_name = std::string("PRIVET.TXT"),
                    .local_extra = unicode_path("PRIVET.TXT", kUtf8)};
    q.push_back({"names_in_two_forms_same_unicode_path", {two_forms}, {}, 0, {kUtf8}});
    // The local header holds the UTF-8 name itself, the central one a stand-in and the field.
    Entry utf8_local{.name = "PRIVET.TXT",
                     .data = "1",
                     .host = 0,
                     .extra = unicode_path("PRIVET.TXT", kUtf8),
                     .local_name = kUtf8,
                     .local_extra = std::string()};
    q.push_back({"utf8_name_in_local_header", {utf8_local}, {}, 0, {kUtf8}});
    // The Unicode path in the central header alone names the member, whatever the local
    // header stores.
    Entry central_only{.name = "\x8f\x90\x88\x82\x85\x92.txt",
                       .data = "1",
                       .host = 0,
                       .extra = unicode_path("\x8f\x90\x88\x82\x85\x92.txt", kUtf8),
                       .local_name = std::string("PRIVET~1.TXT"),
                       .local_extra = std::string()};
    q.push_back({"unicode_path_in_central_header_only", {central_only}, {}, 0, {kUtf8}});
    // The Unicode path only in the local header still names the member.
    Entry local_only{.name = "privet.txt", .data = "1", .local_extra = unicode_path("privet.txt", kUtf8)};
    q.push_back({"unicode_path_in_local_header_only", {local_only}, {}, 0, {kUtf8}});
    // A Unicode path whose CRC does not match the stored name is stale: the stored name holds.
    Entry stale{.name = "old.txt", .data = "1", .extra = unicode_path("old.txt", kUtf8, false)};
    q.push_back({"stale_unicode_path", {stale}, {}, 0, {"old.txt"}});
    // Different names that mean different things still fail.
    Entry differ{.name = "a.txt", .data = "1", .local_name = std::string("b.txt")};
    q.push_back({"names_that_differ", {differ}, {}, 3, {}});
    // A valid ZIP64 end record with junk in the classic record's disk fields.
    q.push_back({"zip64_end_with_bogus_classic_disks",
                 {{.name = "z.txt", .data = "zz"}},
                 {.disk_override = 0xffff, .directory_disk_override = 7, .zip64_end = true},
                 0,
                 {"z.txt"}});
    // Tar-style archivers: "./" is the extraction folder, "./name" is "name".
    q.push_back({"dot_slash_names",
                 {{.name = "./", .data = "", .attributes = 040755u << 16},
                  {.name = "./a.txt", .data = "a"},
                  {.name = "./sub/", .data = "", .attributes = 040755u << 16},
                  {.name = "././sub/b.txt", .data = "b", .method = 8}},
                 {},
                 0,
                 {"a.txt", "sub/", "sub/b.txt"}});
    return q;
}

void PrintTo(const Quirk &q, std::ostream *os) { *os << q.label; }

class Quirks : public ::testing::TestWithParam<Quirk> {};

TEST_P(Quirks, ExtractAsTheirMakersMeant) {
    const Quirk &q = GetParam();
    TempDir tmp;
    write_file(tmp / "q.zip", make_zip(q.entries, q.layout));
    Call ex;
    ex.mode = Call::extract;
    ex.archive = tmp / "q.zip";
    ex.dir = tmp / "out";
    ex.run();
    EXPECT_EQ(ex.result, q.result) << ex.raw_messages;
    EXPECT_EQ(tree(tmp / "out"), q.files) << ex.raw_messages;
    if (q.result == 0) {
        Call list;
        list.mode = Call::list;
        list.archive = tmp / "q.zip";
        list.run();
        for (const Listed &l : list.listed) EXPECT_FALSE(l.name.rfind("./", 0) == 0 && l.name != "./") << l.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, Quirks, ::testing::ValuesIn(quirks()),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
