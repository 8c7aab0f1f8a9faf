// output_test.cpp: the safe output's own promises: no name before the commit, nothing left
// by a killed writer, an existing name kept or replaced in one step, no link followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "safe_output/entry_name.h"
#include "safe_output/output.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace safe_output;

namespace {

using Dir = zelk::testing::TempDir;

using zelk::testing::ReadFile;
using zelk::testing::WriteFile;

std::vector<std::string> Names(const fs::path &dir) {
    std::vector<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// A process id that is certainly not running: a child that has ended and been reaped.
pid_t DeadPid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

TEST(PendingFile, HasNoNameUntilCommittedAndThenTheWholeData) {
    Dir dir;
    FolderTree tree;
    Error error;
    ASSERT_TRUE(tree.OpenRoot(dir.Folder().string(), error)) << error.text;
    PendingFile file;
    ASSERT_TRUE(file.Create(tree.root(), error)) << error.text;
    ASSERT_TRUE(file.Write("hello", 5, error));
    EXPECT_TRUE(Names(dir.Folder()).empty()) << "a file being written shows under no name";
    ASSERT_TRUE(file.Finish(int64_t(1000000000), 0640, error));
    ASSERT_TRUE(file.Commit("a.txt", false, error)) << error.text;
    EXPECT_EQ(Names(dir.Folder()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ReadFile(dir.Folder() / "a.txt"), "hello");
    struct stat st;
    ASSERT_EQ(stat((dir.Folder() / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The bits given are the bits the file has, whatever the umask: creation gives them where it
// can, and Finish sets them where the umask took some away.
TEST(PendingFile, GetsExactlyThePermissionBitsGiven) {
    Dir dir;
    FolderTree tree;
    Error error;
    ASSERT_TRUE(tree.OpenRoot(dir.Path(), error)) << error.text;
    const mode_t old_mask = umask(027);
    int n = 0;
    for (unsigned mode : {0644u, 0755u, 0600u, 0777u, 0444u, 0640u}) {
        PendingFile file;
        ASSERT_TRUE(file.Create(tree.root(), error, mode)) << error.text;
        ASSERT_TRUE(file.Write("x", 1, error));
        ASSERT_TRUE(file.Finish(std::nullopt, mode, error)) << error.text;
        const std::string name = "f" + std::to_string(n++);
        ASSERT_TRUE(file.Commit(name, false, error)) << error.text;
        struct stat st;
        ASSERT_EQ(stat((dir.Folder() / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
    umask(old_mask);
}

// Every byte arrives once and in order, however the size falls against the pieces it is
// written in; a write that fails says why.
TEST(WriteFully, WritesEverySizeWholeAndSaysWhyItFailed) {
    Dir d;
    for (size_t size : {size_t(0), size_t(1), kWritePiece - 1, kWritePiece, kWritePiece + 1, 3 * kWritePiece + 7}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = char(i * 131 + i / 4099);
        const fs::path file = d.Folder() / ("f" + std::to_string(size));
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        int err = -1;
        EXPECT_TRUE(WriteFully(fd, data.data(), data.size(), err)) << size;
        ::close(fd);
        EXPECT_EQ(ReadFile(file), data) << size;
    }
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here to show a failing write";
    int err = 0;
    EXPECT_FALSE(WriteFully(full, "x", 1, err));
    EXPECT_EQ(err, ENOSPC);
    ::close(full);
}

TEST(PendingFile, AKilledWriterLeavesNothingBehind) {
    Dir dir;
    pid_t child = fork();
    if (child == 0) {
        FolderTree tree;
        Error error;
        PendingFile file;
        if (!tree.OpenRoot(dir.Folder().string(), error) || !file.Create(tree.root(), error)) _exit(2);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 8; ++i) file.Write(block.data(), block.size(), error);
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to die in the middle";
    EXPECT_TRUE(Names(dir.Folder()).empty());
}

TEST(PendingFile, KeepsOrReplacesAnExistingNameAsAsked) {
    Dir dir;
    fs::create_directory(dir.Folder() / "outside");
    WriteFile(dir.Folder() / "outside/victim", "victim");
    WriteFile(dir.Folder() / "old.txt", "old");
    fs::create_symlink(dir.Folder() / "outside/victim", dir.Folder() / "link.txt");
    fs::create_directory(dir.Folder() / "folder");
    FolderTree tree;
    Error error;
    ASSERT_TRUE(tree.OpenRoot(dir.Folder().string(), error));
    struct Case {
        const char *leaf;
        bool replace, committed;
        Problem problem;
    } cases[] = {
        {"old.txt", false, false, Problem::kExists},
        {"link.txt", false, false, Problem::kExists},
        {"folder", false, false, Problem::kFolderInTheWay},
        {"folder", true, false, Problem::kFolderInTheWay},
        {"old.txt", true, true, Problem::kNone},
        {"link.txt", true, true, Problem::kNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + (c.replace ? " replaced" : " kept"));
        PendingFile file;
        ASSERT_TRUE(file.Create(tree.root(), error));
        ASSERT_TRUE(file.Write("new", 3, error));
        Error commit_error;
        EXPECT_EQ(file.Commit(c.leaf, c.replace, commit_error), c.committed);
        EXPECT_EQ(commit_error.problem, c.problem);
    }
    EXPECT_EQ(ReadFile(dir.Folder() / "old.txt"), "new");
    EXPECT_FALSE(fs::is_symlink(dir.Folder() / "link.txt")) << "the link itself is replaced";
    EXPECT_EQ(ReadFile(dir.Folder() / "link.txt"), "new");
    EXPECT_EQ(ReadFile(dir.Folder() / "outside/victim"), "victim") << "never written through the link";
    EXPECT_TRUE(fs::is_directory(dir.Folder() / "folder"));
    EXPECT_EQ(Names(dir.Folder()),
              (std::vector<std::string>{"folder", "link.txt", "old.txt", "outside", "outside/victim"}));
}

TEST(FolderTree, RefusesToEnterALinkOrAFile) {
    Dir dir;
    fs::create_directory(dir.Folder() / "elsewhere");
    fs::create_directory(dir.Folder() / "root");
    fs::create_directory_symlink(dir.Folder() / "elsewhere", dir.Folder() / "root/link");
    WriteFile(dir.Folder() / "root/file", "x");
    FolderTree tree;
    Error error;
    ASSERT_TRUE(tree.OpenRoot((dir.Folder() / "root/").string(), error));
    EXPECT_EQ(tree.Open({"link", "x"}, true, error), nullptr);
    EXPECT_EQ(error.problem, Problem::kLinkInPath);
    EXPECT_EQ(tree.Open({"file", "x"}, true, error), nullptr);
    EXPECT_EQ(error.problem, Problem::kFileInPath);
    EXPECT_EQ(error.text, "a file stands where a folder is needed: file");
    ASSERT_NE(tree.Open({"new", "deeper"}, true, error), nullptr);
    EXPECT_TRUE(tree.created_last());
    ASSERT_NE(tree.Open({"new"}, true, error), nullptr);
    EXPECT_TRUE(fs::is_empty(dir.Folder() / "elsewhere"));
}

TEST(FolderTree, RemovesTheTemporariesOfADeadRunOnly) {
    Dir dir;
    const pid_t dead = DeadPid();
    const std::string live = std::to_string(getppid());
    std::vector<std::string> stale = {".zelk-tmp-" + std::to_string(dead) + "-3",
                                      ".unzip32-" + std::to_string(dead) + "-0.tmp",
                                      ".unace-" + std::to_string(dead) + "-12.tmp"};
    std::vector<std::string> kept = {".zelk-tmp-" + live + "-1",
                                     ".zelk-tmp-" + std::to_string(dead),
                                     ".unzip32-" + std::to_string(dead) + "-0.tmp.bak",
                                     "user.txt",
                                     ".being.written.unrar-00c0ffee1234",
                                     ".x.unrar-00C0FFEE1234",
                                     "a.unrar-00c0ffee1234"};
    // The RAR form names no process: whether anyone has it open is asked of the kernel, by
    // a lease, which some systems switch off; there the file is left alone.
    WriteFile(dir.Folder() / "probe", "");
    const int probe = open((dir.Folder() / "probe").c_str(), O_RDONLY);
    const bool leases = fcntl(probe, F_SETLEASE, F_WRLCK) == 0;
    close(probe);
    (leases ? stale : kept).push_back(".big.iso.unrar-00c0ffee1234");
    fs::create_directory(dir.Folder() / "sub");
    for (const auto &n : stale) WriteFile(dir.Folder() / "sub" / n, "left by a killed run");
    for (const auto &n : kept) WriteFile(dir.Folder() / "sub" / n, "not ours to remove");
    // A writer still at work holds its file open.
    const int writer = open((dir.Folder() / "sub" / ".being.written.unrar-00c0ffee1234").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    FolderTree tree;
    Error error;
    ASSERT_TRUE(tree.OpenRoot(dir.Folder().string(), error));
    ASSERT_NE(tree.Open({"sub"}, true, error), nullptr);
    for (const auto &n : stale) EXPECT_FALSE(fs::exists(dir.Folder() / "sub" / n)) << n;
    for (const auto &n : kept) EXPECT_TRUE(fs::exists(dir.Folder() / "sub" / n)) << n;
    close(writer);
}

// A batch run stages archives ahead in folders of its own; one that a killed run left goes
// whole, without following a link in it, and a live run's stays.
TEST(FolderTree, RemovesTheStagingFoldersOfADeadRunWhole) {
    Dir dir;
    const std::string dead = ".zelk-stage-" + std::to_string(DeadPid()) + "-4";
    const std::string live = ".zelk-stage-" + std::to_string(getppid()) + "-4";
    fs::create_directories(dir.Folder() / "out" / dead);
    fs::create_directories(dir.Folder() / "out" / live);
    fs::create_directories(dir.Folder() / "precious");
    WriteFile(dir.Folder() / "precious/keep.txt", "not the run's");
    WriteFile(dir.Folder() / "out" / dead / "0-0-1234abcd-5", "staged");
    fs::create_directory_symlink(dir.Folder() / "precious", dir.Folder() / "out" / dead / "1-0-0-0");
    WriteFile(dir.Folder() / "out" / live / "0-0-1234abcd-5", "staged");
    FolderTree tree;
    Error error;
    ASSERT_TRUE(tree.OpenRoot((dir.Folder() / "out").string(), error));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Folder() / "out" / dead)));
    EXPECT_TRUE(fs::exists(dir.Folder() / "out" / live / "0-0-1234abcd-5"));
    EXPECT_EQ(ReadFile(dir.Folder() / "precious/keep.txt"), "not the run's");
}

// A batch run opens the output folder once per archive: only the first opening in a process
// lists it, so a folder that holds many files costs no time per archive. A folder made anew
// in place of one already seen is listed again.
TEST(FolderTree, ListsAFolderForStaleTemporariesOncePerProcess) {
    Dir dir;
    const std::string stale = ".zelk-tmp-" + std::to_string(DeadPid()) + "-7";
    auto open_root_and_sub = [&] {
        FolderTree tree;
        Error error;
        ASSERT_TRUE(tree.OpenRoot(dir.Path(), error)) << error.text;
        ASSERT_NE(tree.Open({"sub"}, false, error), nullptr) << error.text;
    };
    fs::create_directory(dir.Folder() / "sub");
    WriteFile(dir.Folder() / stale, "");
    WriteFile(dir.Folder() / "sub" / stale, "");
    open_root_and_sub();
    EXPECT_FALSE(fs::exists(dir.Folder() / stale));
    EXPECT_FALSE(fs::exists(dir.Folder() / "sub" / stale));

    WriteFile(dir.Folder() / stale, "");
    WriteFile(dir.Folder() / "sub" / stale, "");
    open_root_and_sub();
    EXPECT_TRUE(fs::exists(dir.Folder() / stale));
    EXPECT_TRUE(fs::exists(dir.Folder() / "sub" / stale));

    fs::remove_all(dir.Folder() / "sub");
    fs::create_directory(dir.Folder() / "sub");
    WriteFile(dir.Folder() / "sub" / stale, "");
    open_root_and_sub();
    EXPECT_FALSE(fs::exists(dir.Folder() / "sub" / stale));
}

TEST(EntryName, SaysWhatCouldLeaveTheFolder) {
    struct Case {
        const char *name;
        bool safe, absolute, parent, drive;
        std::vector<std::string> parts;
    } cases[] = {
        {"a/b.txt", true, false, false, false, {"a", "b.txt"}},
        {"./a//b/.", true, false, false, false, {"a", "b"}},
        {"a/..b/c..", true, false, false, false, {"a", "..b", "c.."}},
        {"/etc/passwd", false, true, false, false, {"etc", "passwd"}},
        {"a/../../x", false, false, true, false, {"a", "x"}},
        {"C:/x", false, false, false, true, {"C:", "x"}},
        {"a/d:/x", false, false, false, true, {"a", "d:", "x"}},
        {"", false, false, false, false, {}},
        {"./.", false, false, false, false, {}},
    };
    for (const Case &c : cases) {
        EntryName n = SplitEntryName(c.name);
        EXPECT_EQ(n.safe(), c.safe) << c.name;
        EXPECT_EQ(n.absolute, c.absolute) << c.name;
        EXPECT_EQ(n.parent, c.parent) << c.name;
        EXPECT_EQ(n.drive, c.drive) << c.name;
        EXPECT_EQ(n.parts, c.parts) << c.name;
    }
    EXPECT_FALSE(SplitEntryName(std::string_view("a\0b", 3)).safe());
}
