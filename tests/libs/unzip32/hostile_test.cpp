// hostile_test.cpp: damaged and malicious archives: the code, the message, and nothing lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support.h"

using namespace unzip32_test;

namespace {

std::string flip_byte(std::string s, size_t at) {
    s[at] = char(s[at] ^ 0x55);
    return s;
}

std::string good_zip() {
    return make_zip(
        {{.name = "keep.txt", .data = std::string(4000, 'k'), .method = 8}, {.name = "b.txt", .data = "bbb"}});
}

// A member whose local header and data lie inside another member's data: the
// overlapping-member zip bomb. (Two entries for the very same member are no overlap.)
std::string overlapping_zip() {
    const std::string inner = make_zip({{.name = "b", .data = "bbbb"}});
    const std::string inner_local = inner.substr(0, inner.find("PK\x01\x02"));
    Entry a{.name = "a", .data = "xxxx" + inner_local};
    Entry b{.name = "b", .data = "bbbb", .local_offset = uint32_t(30 + 1 + 4)};
    return make_zip({a, b});
}

struct HostileCase {
    const char *label;
    std::function<std::string()> archive;
    int32_t result;
    const char *message;             // a line holding this text
    std::vector<std::string> files;  // what the extraction folder holds afterwards
};

const HostileCase kHostile[] = {
    {"not_a_zip", [] { return std::string(3000, 'x'); }, UZ_NOT_FOUND, "not a zip archive", {"keep.txt"}},
    {"empty_file", [] { return std::string(); }, UZ_NOT_FOUND, "not a zip archive", {"keep.txt"}},
    {"truncated_to_local_headers",
     [] { return good_zip().substr(0, 200); },
     UZ_UNEXPECTED_EOF,
     "central directory is missing",
     {"keep.txt"}},
    {"central_directory_cut",
     [] {
         std::string z = good_zip();
         return z.erase(z.size() - 40, 10);
     },
     UZ_FORMAT_ERROR,
     "",
     {"keep.txt"}},
    {"flipped_data_byte",
     [] { return flip_byte(make_zip({{.name = "keep.txt", .data = std::string(4000, 'z')}}), 100); },
     UZ_DATA_ERROR,
     "keep.txt: CRC error",
     {"keep.txt"}},
    {"corrupt_deflate_stream",
     [] { return flip_byte(make_zip({{.name = "keep.txt", .data = std::string(4000, 'z'), .method = 8}}), 40); },
     UZ_DATA_ERROR,
     "keep.txt:",
     {"keep.txt"}},
    {"declared_size_too_small",
     [] { return make_zip({{.name = "keep.txt", .data = std::string(4000, 'z'), .method = 8, .central_usize = 10}}); },
     UZ_FORMAT_ERROR,
     "disagree on sizes",
     {"keep.txt"}},
    {"overlapping_members", overlapping_zip, UZ_FORMAT_ERROR, "overlaps another member", {"keep.txt"}},
    {"local_name_differs",
     [] { return make_zip({{.name = "safe.txt", .data = "x", .local_name = "evil.txt"}}); },
     UZ_FORMAT_ERROR,
     "local and central names differ",
     {"keep.txt"}},
    {"central_header_running_past_the_directory",
     [] {
         std::string zip = make_zip({{.name = "a", .data = "x"}});
         const size_t central = zip.find("PK\x01\x02");
         zip[central + 28] = zip[central + 29] = '\xff';  // a name longer than the directory
         return zip;
     },
     UZ_FORMAT_ERROR,
     "its central directory is damaged: a central directory header runs past the directory's end",
     {"keep.txt"}},
    {"absurd_member_count",
     [] { return make_zip({{.name = "a", .data = "x"}}, {.total_override = 60000}); },
     UZ_FORMAT_ERROR,
     "more members than its directory can hold",
     {"keep.txt"}},
    // A ZIP64 end record naming the last of four billion parts: the search ends at the first.
    {"split_archive_of_absurd_size",
     [] {
         std::string z = make_zip({{.name = "a", .data = "x"}}, {.zip64_end = true});
         size_t at = z.rfind(std::string("PK\x06\x06", 4));
         for (size_t k = 16; k < 20; ++k) z[at + k] = '\xff';  // this part's number
         return z;
     },
     UZ_NOT_FOUND,
     "part h.z01 of this split archive (4294967296 parts) is missing",
     {"keep.txt"}},
    {"split_archive_without_its_parts",
     [] { return make_zip({{.name = "a", .data = "x"}}, {.disk_override = 2}); },
     UZ_NOT_FOUND,
     "part h.z01 of this split archive (3 parts) is missing",
     {"keep.txt"}},
    {"unsupported_method",
     [] { return make_zip({{.name = "a", .data = "xx", .method = 97}}); },
     UZ_UNSUPPORTED,
     "a: its compression method (wavpack, 97) is not supported",
     {"keep.txt"}},
    {"dot_dot_path",
     [] { return make_zip({{.name = "../../escape.txt", .data = "x"}}); },
     UZ_WARNING,
     "written as escape.txt",
     {"escape.txt", "keep.txt"}},
    {"absolute_path",
     [] { return make_zip({{.name = "/tmp/abs.txt", .data = "x"}}); },
     UZ_WARNING,
     "written as tmp/abs.txt",
     {"keep.txt", "tmp/", "tmp/abs.txt"}},
    {"dos_drive_and_backslashes",
     [] { return make_zip({{.name = "C:\\..\\dos.txt", .data = "x", .host = 0}}); },
     UZ_WARNING,
     "written as dos.txt",
     {"dos.txt", "keep.txt"}},
    {"symlink_out_of_the_folder",
     [] { return make_zip({{.name = "link", .data = "../../../etc", .attributes = 0120777u << 16}}); },
     UZ_DISK_FULL,
     "leads outside the extraction folder",
     {"keep.txt"}},
    {"symlink_then_file_through_it",
     [] {
         return make_zip(
             {{.name = "dir", .data = "sub", .attributes = 0120777u << 16}, {.name = "dir/planted.txt", .data = "x"}});
     },
     UZ_DISK_FULL,
     "refused to write through dir",
     {"dir", "keep.txt"}},
    {"name_longer_than_the_file_system_allows",
     [] { return make_zip({{.name = std::string(300, 'n'), .data = "x"}}); },
     UZ_DISK_FULL,
     "File name too long",
     {"keep.txt"}},
    {"file_where_a_folder_is_needed",
     [] { return make_zip({{.name = "keep.txt/inside.txt", .data = "x"}}); },
     UZ_DISK_FULL,
     "keep.txt/inside.txt: a file stands where a folder is needed: keep.txt",
     {"keep.txt"}},
    {"name_with_control_characters",
     [] { return make_zip({{.name = "a\nb", .data = "x"}}); },
     0,
     "a?b: extracted",
     {"a\nb", "keep.txt"}},
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.label; }

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, IsReportedAndLosesNothing) {
    const HostileCase &c = GetParam();
    TempDir tmp;
    write_file(tmp / "h.zip", c.archive());
    write_file(tmp / "out/keep.txt", "precious");
    Call call;
    call.mode = Call::extract;
    call.archive = tmp / "h.zip";
    call.dir = tmp / "out";
    call.run();
    EXPECT_EQ(call.result, c.result) << call.raw_messages;
    EXPECT_TRUE(call.has_line(c.message)) << call.raw_messages;
    // A member that could not be written is a failure of the archive, not a skip.
    if (c.result == UZ_DISK_FULL) {
        EXPECT_TRUE(call.has_line(" skipped, 1 failed")) << call.raw_messages;
    }
    EXPECT_EQ(tree(tmp / "out"), c.files) << call.raw_messages;
    EXPECT_EQ(read_file(tmp / "out/keep.txt"), "precious");  // never touched without being asked
    EXPECT_EQ(tree(tmp.Path()).size(), c.files.size() + 2) << "something was written outside the folder";

    Call test;  // testing reports the same without writing anything
    test.archive = tmp / "h.zip";
    test.run();
    // Faults of the archive itself; what writing meets is not met by a test.
    if (c.result != 0 && c.result != UZ_WARNING && c.result != UZ_DISK_FULL) {
        EXPECT_EQ(test.result, c.result) << test.raw_messages;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, Hostile, ::testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Hostile, PlantedLinkInTheFolderIsNotFollowed) {
    TempDir tmp, outside;
    write_file(tmp / "h.zip", make_zip({{.name = "planted/x.txt", .data = "x"}, {.name = "file_link", .data = "y"}}));
    ASSERT_EQ(mkdir((tmp / "out").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.Path().c_str(), (tmp / "out/planted").c_str()), 0);
    ASSERT_EQ(symlink((outside / "target").c_str(), (tmp / "out/file_link").c_str()), 0);
    Call call;
    call.mode = Call::extract;
    call.archive = tmp / "h.zip";
    call.dir = tmp / "out";
    call.overwrite = true;
    call.run();
    EXPECT_EQ(call.result, UZ_DISK_FULL) << call.raw_messages;
    EXPECT_TRUE(call.has_line("refused to write through planted"));
    EXPECT_TRUE(call.has_line("2 members extracted: 1 OK, 0 skipped, 1 failed")) << call.raw_messages;
    EXPECT_TRUE(tree(outside.Path()).empty());
    // Overwriting a link replaces the link itself, never what it points at.
    EXPECT_EQ(read_file(tmp / "out/file_link"), "y");
}

TEST(Hostile, AFolderInTheWayOfAMemberIsAFailureOfTheArchive) {
    TempDir tmp;
    write_file(tmp / "h.zip", make_zip({{.name = "a", .data = "x"}}));
    ASSERT_EQ(mkdir((tmp / "out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tmp / "out/a").c_str(), 0755), 0);
    for (bool overwrite : {false, true}) {
        Call call;
        call.mode = Call::extract;
        call.archive = tmp / "h.zip";
        call.dir = tmp / "out";
        call.overwrite = overwrite;
        call.run();
        EXPECT_EQ(call.result, UZ_DISK_FULL) << call.raw_messages;
        EXPECT_TRUE(call.has_line("a: a folder of that name is in the way")) << call.raw_messages;
        EXPECT_TRUE(call.has_line("1 member extracted: 0 OK, 0 skipped, 1 failed")) << call.raw_messages;
    }
}

TEST(Hostile, DamagedDataOutranksAMissingPasswordWhateverTheirOrder) {
    const Entry damaged{.name = "damaged.txt", .data = "hello", .crc = 0x12345678u};
    // ZipCrypto: a 12-byte header before the data; no password is given for it.
    const Entry encrypted{.name = "secret.txt", .data = std::string(12, 'h') + "data", .flags = 1};
    for (const auto &members : {std::vector<Entry>{damaged, encrypted}, std::vector<Entry>{encrypted, damaged}}) {
        TempDir tmp;
        write_file(tmp / "h.zip", make_zip(members));
        Call call;
        call.archive = tmp / "h.zip";
        call.run();
        EXPECT_EQ(call.result, UZ_DATA_ERROR) << call.raw_messages;
    }
}

// What a callback throws is no fault of the archive: the call says so with its own code.
std::string *internal_messages = nullptr;
int32_t RecordPrint(const char *message, uint32_t length) {
    internal_messages->append(message, length);
    return 0;
}
void ThrowingList(uint32_t, uint32_t, int32_t, int16_t, int16_t, int16_t, int16_t, int16_t, char, const char *,
                  const char *, uint32_t, char) {
    throw std::runtime_error("the caller's list failed");
}

TEST(Hostile, AnUnexpectedFailureIsAnInternalErrorNotADamagedArchive) {
    TempDir tmp;
    write_file(tmp / "h.zip", make_zip({{.name = "a.txt", .data = "x"}}));
    const std::string archive = tmp / "h.zip";
    UnzipOptions options{};
    options.list = 1;
    options.zip_file_name = archive.c_str();
    UnzipNameList none{};
    UnzipCallbacks callbacks{};
    callbacks.print = &RecordPrint;
    callbacks.list = &ThrowingList;
    std::string messages;
    internal_messages = &messages;
    EXPECT_EQ(Wiz_SingleEntryUnzip(0, &none, 0, &none, &options, &callbacks), UZ_INTERNAL_ERROR);
    internal_messages = nullptr;
    EXPECT_NE(messages.find("h.zip: internal error of the zip library: the caller's list failed"), std::string::npos)
        << messages;
}

TEST(Hostile, ZstdMemberDeclaredShorterThanItsData) {
    TempDir tmp;
    // The local header agrees (both lie), so only decompression can notice.
    Entry e{.name = "z", .data = std::string(100000, 'q'), .method = 93};
    std::string zip = make_zip({e});
    // Patch both uncompressed sizes (local at 22, central after the data) to 1000.
    size_t central = zip.find("PK\x01\x02");
    for (size_t at : {size_t(22), central + 24}) {
        zip[at] = char(0xe8);
        zip[at + 1] = char(0x03);
        zip[at + 2] = zip[at + 3] = 0;
    }
    write_file(tmp / "z.zip", zip);
    Call call;
    call.archive = tmp / "z.zip";
    call.run();
    EXPECT_EQ(call.result, UZ_DATA_ERROR) << call.raw_messages;
    EXPECT_TRUE(call.has_line("more data than its declared size"));
}

TEST(Hostile, CpAndUnicodeNamesBecomeUtf8) {
    TempDir tmp;
    std::string utf8 = "gr\xc3\xbc\xc3\x9f.txt";  // "grüß.txt"
    // Unicode path field: version 1, CRC-32 of the stored name, the UTF-8 name.
    std::string stored = "old.txt", extra = "\x75\x70", body = "\x01";
    uint32_t crc = 0xffffffffu;
    for (char ch : stored) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int k = 0; k < 4; ++k) body.push_back(char(crc >> (8 * k)));
    body += utf8;
    extra.push_back(char(body.size()));
    extra.push_back('\0');
    extra += body;
    write_file(tmp / "n.zip", make_zip({{.name = "\x81"
                                                 "ber.txt",
                                         .data = "1",
                                         .host = 0},
                                        {.name = stored, .data = "2", .extra = extra}}));
    Call call;
    call.mode = Call::extract;
    call.archive = tmp / "n.zip";
    call.dir = tmp / "out";
    call.run();
    EXPECT_EQ(call.result, 0) << call.raw_messages;
    EXPECT_EQ(tree(tmp / "out"), (std::vector<std::string>{utf8,
                                                           "\xc3\xbc"
                                                           "ber.txt"}));
}

}  // namespace

namespace {

TEST(Hostile, WriteFailureLeavesNoPartialFileAndTheOldOneIntact) {
    TempDir tmp;
    write_file(tmp / "big.zip", make_zip({{.name = "big", .data = std::string(300000, 'b'), .method = 8},
                                          {.name = "small", .data = "s"}}));
    write_file(tmp / "out/big", "old contents");
    Call call;
    call.mode = Call::extract;
    call.archive = tmp / "big.zip";
    call.dir = tmp / "out";
    call.overwrite = true;
    {
        const FileSizeLimit limit(65536);  // every write past 64 KiB fails, as a full disk would
        call.run();
    }
    EXPECT_EQ(call.result, UZ_DISK_FULL) << call.raw_messages;
    EXPECT_TRUE(call.has_line("big: cannot write"));
    EXPECT_EQ(read_file(tmp / "out/big"), "old contents");
    EXPECT_EQ(tree(tmp / "out"), (std::vector<std::string>{"big", "small"}));
}

// A real full disk: a small tmpfs, mounted in a mount namespace of this test's own (it goes
// with the process). A member that compresses a thousandfold fills it; the members after
// it, which a worker takes in the same run, must find its blocks given back.
TEST(Hostile, AFullDiskIsReportedOnTheMemberThatFilledItOnly) {
    TempDir tmp;
    const std::string disk = tmp / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (it needs the right to mount): " << strerror(errno);
    write_file(tmp / "full.zip", make_zip({{.name = "filler", .data = std::string(8 << 20, '\0'), .method = 8},
                                           {.name = "after.txt", .data = "after\n"},
                                           {.name = "later.txt", .data = "later\n", .method = 8}}));
    for (int threads : {1, 3}) {
        Call call{.mode = Call::extract, .archive = tmp / "full.zip", .dir = disk + "/out" + std::to_string(threads)};
        call.threads = threads;
        call.run();
        EXPECT_EQ(call.result, UZ_DISK_FULL) << call.raw_messages;
        EXPECT_TRUE(call.has_line("filler: disk full")) << call.raw_messages;
        EXPECT_TRUE(call.has_line("after.txt: extracted")) << call.raw_messages;
        EXPECT_TRUE(call.has_line("later.txt: extracted")) << call.raw_messages;
        EXPECT_EQ(tree(call.dir), (std::vector<std::string>{"after.txt", "later.txt"})) << "nothing half-written";
    }
    umount2(disk.c_str(), MNT_DETACH);
}

// A caller holding its folder open hands it over as /proc/self/fd/N/: the files go there
// whatever its path leads to by then, and questions name the folder by its real path.
TEST(Hostile, AFolderHeldOpenIsWrittenThroughAndNamedByItsPath) {
    TempDir tmp;
    ASSERT_EQ(mkdir((tmp / "chosen").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tmp / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink((tmp / "chosen").c_str(), (tmp / "link").c_str()), 0);
    const int held = open((tmp / "link").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(unlink((tmp / "link").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "link").c_str()), 0);
    write_file(tmp / "h.zip", make_zip({{.name = "a.txt", .data = "new"}}));
    write_file(tmp / "chosen/a.txt", "old");
    Call call{.mode = Call::extract, .archive = tmp / "h.zip", .dir = "/proc/self/fd/" + std::to_string(held) + "/"};
    call.replace_answers = {UZ_REPLACE_YES};
    call.run();
    close(held);
    EXPECT_EQ(call.result, 0) << call.raw_messages;
    EXPECT_EQ(call.replace_questions, std::vector<std::string>{tmp / "chosen/a.txt"});
    EXPECT_EQ(read_file(tmp / "chosen/a.txt"), "new");
    EXPECT_TRUE(tree(tmp / "elsewhere").empty());
}

TEST(Hostile, StoppingMidwayLeavesNoTemporaryFiles) {
    TempDir tmp;
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back(
            {.name = "f" + std::to_string(i), .data = std::string(200000, char('a' + i % 26)), .method = 8});
    write_file(tmp / "many.zip", make_zip(entries));
    Call call;
    call.mode = Call::extract;
    call.archive = tmp / "many.zip";
    call.dir = tmp / "out";
    call.stop_after = 3;
    call.threads = 4;
    call.run();
    EXPECT_EQ(call.result, UZ_STOPPED);
    EXPECT_EQ(call.serviced.size(), 3u);
    // Members already finished by their workers stay, and are reported; nothing else is left.
    for (const auto &f : tree(tmp / "out")) EXPECT_TRUE(call.has_line(f + ": extracted")) << f;
}

}  // namespace

namespace {

TEST(Hostile, ArchiveThatIsAFolderOrAFifoIsRefusedWithoutWaiting) {
    TempDir tmp;
    ASSERT_EQ(mkfifo((tmp / "fifo.zip").c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {{tmp / "fifo.zip", "not a regular file: it is a FIFO"},
                                                         {tmp.Path(), "not a regular file: it is a folder"},
                                                         {"/dev/zero", "not a regular file: it is a device"},
                                                         {tmp / "missing.zip", "No such file or directory"}};
    for (const auto &[path, why] : cases) {
        Call call;
        call.archive = path;
        call.run();
        EXPECT_EQ(call.result, UZ_NOT_FOUND) << path;
        EXPECT_TRUE(call.has_line(path + ": cannot be opened: " + why)) << call.raw_messages;
    }
}

}  // namespace
