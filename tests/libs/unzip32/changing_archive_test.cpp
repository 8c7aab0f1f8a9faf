// changing_archive_test.cpp: an archive that shrinks or is rewritten while it is read is a
// data error of that archive; the process lives and the next archive is processed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

using namespace unzip32_test;

namespace {

std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char &c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return s;
}

// Three members of 300 KB: the second and third lie on pages the first never touches.
std::string three_members(uint16_t method) {
    return make_zip({{.name = "one.bin", .data = noise(300000, 1), .method = method},
                     {.name = "two.bin", .data = noise(300000, 2), .method = method},
                     {.name = "three.bin", .data = noise(300000, 3), .method = method}});
}

struct ChangeCase {
    const char *label;
    Call::Mode mode;
    uint16_t method;
    // What happens to the archive once the first member is done.
    void (*change)(const std::string &path);
    std::vector<std::string> files;  // in the extraction folder afterwards
};

void shrink(const std::string &path) { ASSERT_EQ(truncate(path.c_str(), 1000), 0); }

void rewrite_in_place(const std::string &path) {
    std::string bytes = read_file(path);
    for (size_t i = 310000; i < 320000; ++i) bytes[i] = char(~bytes[i]);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
    futimens(fd, later);
    close(fd);
}

class ChangingArchive : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangingArchive, IsADataErrorAndTheRunGoesOn) {
    const ChangeCase &c = GetParam();
    TempDir dir;
    write_file(dir / "changing.zip", three_members(c.method));
    write_file(dir / "next.zip", make_zip({{.name = "next.txt", .data = "after the change", .method = 8}}));

    Call call{.mode = c.mode, .archive = dir / "changing.zip", .dir = dir / "out"};
    // One thread: the later members are read only after the change.
    call.threads = 1;
    bool changed = false;
    call.on_member = [&](const std::string &) {
        if (!changed) c.change(call.archive);
        changed = true;
    };
    call.run();
    EXPECT_EQ(call.result, UZ_DATA_ERROR) << call.raw_messages;
    EXPECT_TRUE(call.has_line("changing.zip: the archive changed while it was read")) << call.raw_messages;
    EXPECT_TRUE(call.has_line("one.bin: ")) << call.raw_messages;
    if (c.mode == Call::extract) {
        EXPECT_EQ(tree(dir / "out"), c.files);
    }

    Call next{.mode = c.mode, .archive = dir / "next.zip", .dir = dir / "out"};
    next.run();
    EXPECT_EQ(next.result, UZ_OK) << next.raw_messages;
}

const ChangeCase kChanges[] = {
    {"shrunk_test_stored", Call::test, 0, shrink, {}},
    {"shrunk_test_deflated", Call::test, 8, shrink, {}},
    {"shrunk_extract", Call::extract, 8, shrink, {"one.bin"}},
    {"rewritten_extract", Call::extract, 0, rewrite_in_place, {"one.bin", "three.bin"}},
};
INSTANTIATE_TEST_SUITE_P(Archives, ChangingArchive, ::testing::ValuesIn(kChanges),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ChangingArchive, ShrunkArchiveFailsEveryLaterMemberWithTheReason) {
    TempDir dir;
    write_file(dir / "a.zip", three_members(8));
    Call call{.mode = Call::test, .archive = dir / "a.zip"};
    call.threads = 1;
    call.on_member = [&](const std::string &name) {
        if (name == "one.bin") shrink(call.archive);
    };
    call.run();
    EXPECT_TRUE(call.has_line("one.bin: OK")) << call.raw_messages;
    EXPECT_TRUE(call.has_line("two.bin: the archive changed while it was read")) << call.raw_messages;
    EXPECT_TRUE(call.has_line("three.bin: the archive changed while it was read")) << call.raw_messages;
}

}  // namespace
