// other_readers_test.cpp: archives that 7zz, unzip, bsdtar and Python's zipfile read alike,
// each built here in its smallest form: the engine reads them as they do.
#include <gtest/gtest.h>

#include <lzma.h>
#include <sys/stat.h>

#include <functional>

#include "support.h"

using namespace unzip32_test;

namespace {

std::string le(uint64_t v, int bytes) {
    std::string s;
    for (int k = 0; k < bytes; ++k) s.push_back(char(v >> (8 * k)));
    return s;
}

std::string extra_field(uint16_t tag, const std::string &body) { return le(tag, 2) + le(body.size(), 2) + body; }

// A zip LZMA member (version, properties' size, properties, stream) without the end marker:
// the stream stops where the declared size is reached.
std::string lzma_without_end_marker(const std::string &data) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = 1 << 16;
    options.ext_flags = 0;  // no end marker
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint32_t props_size = 0;
    lzma_properties_size(&props_size, &filters[0]);
    std::string props(props_size, '\0');
    lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t *>(props.data()));
    std::string out(data.size() + 4096, '\0');
    size_t written = 0;
    lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                           reinterpret_cast<uint8_t *>(out.data()), &written, out.size());
    out.resize(written);
    // A byte left after the stream, which a decoder not told the size decodes on into more
    // data than the member holds (bsdtar and Python read the member; 7zz calls it an error).
    return std::string("\x10\x02", 2) + le(props.size(), 2) + props + out + std::string(1, '\0');
}

// A name whose last bytes look like a ZIP64 end record and its locator, right where a reader
// looks for them before the classic end record.
std::string zip64_lookalike_name() {
    return "n" + std::string("PK\x06\x06", 4) + std::string(52, 'a') + std::string("PK\x06\x07", 4) +
           std::string(16, 'a');
}

struct Case {
    const char *label;
    std::function<std::string()> archive;
    int32_t result;
    const char *message;             // a line holding this text
    std::vector<std::string> files;  // what extraction leaves, as tree() lists it
    std::function<void(const std::string &out)> check = nullptr;
    // Independent readers that read the archive whole without an error, run where installed.
    std::vector<std::string> readers = {};
};

// Each reader reads every member's data of h.zip in `dir`: true when it found no error.
bool reader_agrees(const std::string &reader, const std::string &dir) {
    if (reader == "7zz") return run_tool({"7zz", "t", "-bso0", "-bse0", "h.zip"}, dir) == 0;
    if (reader == "unzip") return run_tool({"unzip", "-tqq", "h.zip"}, dir) == 0;
    if (reader == "bsdtar") return run_tool({"sh", "-c", "bsdtar -xOf h.zip >/dev/null 2>&1"}, dir) == 0;
    return run_tool({"python3", "-c",
                     "import sys, zipfile\n"
                     "sys.exit(1 if zipfile.ZipFile('h.zip').testzip() else 0)"},
                    dir) == 0;
}

int64_t mtime_of(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return int64_t(st.st_mtim.tv_sec);
}

const std::string kText = "zip archives other readers agree on\n";
// 2021-06-15 10:00:00 UTC: far from the DOS time every entry also carries (2020-01-01).
constexpr int64_t kWhen = 1623751200;

const Case kCases[] = {
    {"lzma_without_end_marker",
     [] {
         std::string data;
         for (int i = 0; i < 3000; ++i) data += std::to_string(i * 7919) + ",";
         return make_zip({{.name = "l.txt", .data = data, .method = 14, .stored = lzma_without_end_marker(data)}});
     },
     0,
     "l.txt: extracted",
     {"l.txt"},
     nullptr,
     {"bsdtar", "python3"}},
    {"zip64_record_and_locator_bytes_in_a_name",
     [] {
         return make_zip({{.name = "a.txt", .data = "a"}, {.name = zip64_lookalike_name(), .data = "b"}});
     },
     0,
     "2 members extracted, no errors",
     {"a.txt", zip64_lookalike_name()},
     nullptr,
     {"7zz", "unzip", "bsdtar"}},
    {"backslash_in_central_name_slash_in_local_name",
     [] { return make_zip({{.name = "a\\txt", .data = kText, .local_name = std::string("a/txt")}}); },
     0,
     "extracted",
     {"a\\txt"},
     nullptr,
     {"7zz", "bsdtar"}},
    {"one_member_listed_twice",
     [] {
         Entry a{.name = "twice.txt", .data = std::string(5000, 't'), .method = 8};
         Entry again = a;
         again.local_offset = 0;
         return make_zip({a, again});
     },
     0,
     "twice.txt: listed twice in the central directory; read once",
     {"twice.txt"},
     nullptr,
     {"7zz", "bsdtar", "python3"}},
    {"unix_file_of_mode_zero_with_the_dos_folder_bit",
     [] { return make_zip({{.name = "file", .data = kText, .host = 3, .attributes = 0x10}}); },
     0,
     "file: extracted",
     {"file"},
     [](const std::string &out) { EXPECT_EQ(read_file(out + "/file"), kText); },
     {"7zz", "unzip", "bsdtar", "python3"}},
    {"ntfs_time_field",
     [] {
         uint64_t ticks = (uint64_t(kWhen) + 11644473600u) * 10000000u;
         std::string body = le(0, 4) + le(1, 2) + le(24, 2) + le(ticks, 8) + le(ticks, 8) + le(ticks, 8);
         return make_zip({{.name = "t", .data = "t", .host = 10, .extra = extra_field(0x000a, body)}});
     },
     0,
     "t: extracted",
     {"t"},
     [](const std::string &out) { EXPECT_EQ(mtime_of(out + "/t"), kWhen); },
     {"7zz", "unzip", "bsdtar", "python3"}},
    {"old_info_zip_unix_time_field",
     [] {
         return make_zip({{.name = "t", .data = "t", .extra = extra_field(0x5855, le(kWhen - 50, 4) + le(kWhen, 4))}});
     },
     0,
     "t: extracted",
     {"t"},
     [](const std::string &out) { EXPECT_EQ(mtime_of(out + "/t"), kWhen); },
     {"7zz", "unzip", "bsdtar", "python3"}},
    {"unix_time_past_2038_is_unsigned",
     [] { return make_zip({{.name = "t", .data = "t", .extra = extra_field(0x5455, "\x01" + le(0x85000000u, 4))}}); },
     0,
     "t: extracted",
     {"t"},
     [](const std::string &out) { EXPECT_EQ(mtime_of(out + "/t"), int64_t(0x85000000u)); },
     {"7zz", "unzip", "bsdtar", "python3"}},
    {"dos_read_only_attribute",
     [] { return make_zip({{.name = "ro.txt", .data = kText, .host = 0, .attributes = 0x01}}); },
     0,
     "ro.txt: extracted",
     {"ro.txt"},
     [](const std::string &out) {
         struct stat st {};
         ASSERT_EQ(stat((out + "/ro.txt").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 0222, 0u);
         EXPECT_NE(st.st_mode & 0444, 0u);
     },
     {"7zz", "unzip", "bsdtar", "python3"}},
    {"empty_archive",
     [] { return make_zip({}); },
     0,
     "h.zip: empty archive",
     {},
     nullptr,
     {"7zz", "bsdtar", "python3"}},
    {"empty_archive_with_a_garbage_comment",
     [] { return make_zip({}, {.comment = std::string("\x01\xff garbage \x00\x7f PK", 17)}); },
     0,
     "h.zip: empty archive",
     {},
     nullptr,
     {"7zz", "bsdtar", "python3"}},
    {"comment_length_past_the_end",
     [] {
         std::string z = make_zip({{.name = "c.txt", .data = kText}}, {.comment = "a comment cut short"});
         return z.substr(0, z.size() - 6);
     },
     0,
     "h.zip: warning: the comment length of its end record runs past the end of the file",
     {"c.txt"},
     nullptr,
     {"unzip", "bsdtar", "python3"}},
    {"directory_size_larger_than_its_headers",
     [] {
         std::string z = make_zip({{.name = "c.txt", .data = kText}});
         const size_t size_field = z.rfind("PK\x05\x06") + 12;
         z[size_field] = char(uint8_t(z[size_field]) + 10);
         return z;
     },
     0,
     "h.zip: warning: its end record gives the central directory's size as 61 bytes",
     {"c.txt"},
     nullptr,
     {"bsdtar"}},
    {"data_descriptor_disagreeing_with_the_central_header",
     [] {
         // A stored member with flag bit 3 and, after its data, a descriptor whose CRC is off.
         const std::string data = kText;
         std::string z = make_zip({{.name = "d.txt", .data = data, .flags = 8}});
         const size_t after_data = 30 + 5 + data.size();
         std::string descriptor =
             std::string("PK\x07\x08", 4) + le(0x12345678, 4) + le(data.size(), 4) + le(data.size(), 4);
         z.insert(after_data, descriptor);
         const size_t offset_field = z.rfind("PK\x05\x06") + 16;
         z.replace(offset_field, 4, le(after_data + descriptor.size(), 4));
         return z;
     },
     0,
     "h.zip: warning: the data descriptor of d.txt disagrees with its central header on sizes or CRC",
     {"d.txt"},
     nullptr,
     {"7zz", "unzip", "bsdtar", "python3"}},
    {"nameless_member",
     [] {
         return make_zip({{.name = "", .data = "x"}, {.name = "b.txt", .data = "b"}});
     },
     UZ_FORMAT_ERROR,
     ": member without a usable name",
     {"b.txt"}},
    {"name_with_a_zero_byte",
     [] { return make_zip({{.name = std::string("te\0t", 4), .data = "x"}}); },
     UZ_FORMAT_ERROR,
     "te?t: member without a usable name",
     {}},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class OtherReaders : public ::testing::TestWithParam<Case> {};

TEST_P(OtherReaders, AgreeWithTheEngine) {
    const Case &c = GetParam();
    TempDir tmp;
    write_file(tmp / "h.zip", c.archive());
    Call ex;
    ex.mode = Call::extract;
    ex.archive = tmp / "h.zip";
    ex.dir = tmp / "out";
    ex.run();
    EXPECT_EQ(ex.result, c.result) << ex.raw_messages;
    EXPECT_TRUE(ex.has_line(c.message)) << ex.raw_messages;
    EXPECT_EQ(tree(tmp / "out"), c.files) << ex.raw_messages;
    if (c.check) c.check(tmp / "out");
    for (const std::string &reader : c.readers) {
        if (have_tool(reader)) {
            EXPECT_TRUE(reader_agrees(reader, tmp.Path())) << reader << " does not read it whole";
        }
    }

    // A test finds the same, and so does a listing where the fault is the archive's.
    Call test;
    test.archive = tmp / "h.zip";
    test.run();
    EXPECT_EQ(test.result, c.result) << test.raw_messages;
    if (std::string(c.message).find("extracted") == std::string::npos) {
        EXPECT_TRUE(test.has_line(c.message)) << test.raw_messages;
    }
    Call list;
    list.mode = Call::list;
    list.archive = tmp / "h.zip";
    list.run();
    EXPECT_EQ(list.result, c.result) << list.raw_messages;
}

INSTANTIATE_TEST_SUITE_P(Archives, OtherReaders, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
