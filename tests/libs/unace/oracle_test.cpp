// oracle_test.cpp: the writer's ACE 1.0 archives checked by Debian's unace 1.2, an
// independent extractor, so that writer and library cannot share one misreading.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "run_archive.h"
#include "test_support.h"

namespace {

using namespace acetest;

constexpr const char *kUnace = "/usr/bin/unace";

// Runs unace in `folder` (it extracts into the current folder) and returns its exit code.
int RunUnace(const std::string &folder, const char *command, const std::string &archive) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(kUnace, "unace", command, "-y", archive.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the entries (solid or not), has unace test and extract them, and compares.
void CheckWithUnace(const std::vector<WriterEntry> &entries, const WriterOptions &options) {
    TempDir dir;
    const std::string archive = dir / "written.ace";
    ASSERT_TRUE(WriteFile(archive, WriteArchive(entries, options)));
    EXPECT_EQ(RunUnace(dir.Path(), "t", archive), 0);
    std::filesystem::create_directories(dir / "unace");
    ASSERT_EQ(RunUnace(dir / "unace", "x", archive), 0);
    for (const WriterEntry &e : entries) {
        std::string name = e.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        EXPECT_EQ(ReadFile(dir / ("unace/" + name)), e.data) << "unace on " << name;
    }
    // And our library reads the same archive.
    const ArchiveRun run = RunArchive(archive, ACE_TEST);
    ASSERT_EQ(run.entries.size(), entries.size());
    for (const auto &e : run.entries) EXPECT_EQ(e.result, ACE_OK) << e.name;
}

WriterEntry Entry(const char *name, Bytes data, unsigned method, unsigned dictionary_bits = 20) {
    WriterEntry e;
    e.name = name;
    e.data = std::move(data);
    e.method = method;
    e.dictionary_bits = dictionary_bits;
    return e;
}

TEST(UnaceOracle, AcceptsAndExtractsWhatTheWriterWrites) {
    if (access(kUnace, X_OK) != 0) GTEST_SKIP() << "Debian's unace is not installed";
    Bytes runs(50000, 'a');
    for (size_t i = 0; i < runs.size(); i += 997) runs[i] = 'b';
    CheckWithUnace({Entry("text.txt", TextData(200000, 1), 1),      // two Huffman blocks, repeat distances
                    Entry("random.bin", RandomData(70000, 2), 1),   // literals, near-empty length table
                    Entry("small.txt", TextData(30000, 3), 1, 10),  // 1 KiB dictionary
                    Entry("stored.bin", RandomData(3000, 4), 0), Entry("one.txt", Bytes{'x'}, 1),
                    Entry("sub\\nested.txt", TextData(5000, 5), 1),  // a folder made for a file
                    Entry("runs.txt", runs, 1)},                     // long overlapping matches
                   {});
}

TEST(UnaceOracle, AcceptsTheWritersSolidArchives) {
    if (access(kUnace, X_OK) != 0) GTEST_SKIP() << "Debian's unace is not installed";
    const Bytes text = TextData(40000, 6);
    WriterOptions solid;
    solid.solid = true;
    CheckWithUnace({Entry("a.txt", text, 1), Entry("b.bin", RandomData(2000, 7), 0),
                    Entry("c.txt", Bytes(text.begin() + 100, text.end()), 1)},
                   solid);
}

}  // namespace
