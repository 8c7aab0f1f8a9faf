// archives_ahead_test.cpp: archives staged ahead of their turn with the real zip engine: an
// archive that changed since its staging is not taken from it, and no staging folder outlives
// its turn or the run.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "backends/zip/mod_unzip.h"
#include "backends/zip/unzip_library.h"
#include "main_window/archives_ahead.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

int StagingFolders(const std::string &folder) {
    int n = 0;
    for (const auto &entry : fs::directory_iterator(folder))
        n += entry.path().filename().string().starts_with(".zelk-stage-") && entry.is_directory();
    return n;
}

TEST(ArchivesAhead, AnArchiveChangedSinceItsStagingIsNotTakenFromItAndNoStagingOutlivesTheRun) {
    void *engine = dlopen(ZELK_UNZIP32_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(engine, nullptr) << dlerror();
    UnzipEntryPoints library;
    library.UzpVersion2 = reinterpret_cast<decltype(library.UzpVersion2)>(dlsym(engine, "UzpVersion2"));
    library.Wiz_SingleEntryUnzip =
        reinterpret_cast<decltype(library.Wiz_SingleEntryUnzip)>(dlsym(engine, "Wiz_SingleEntryUnzip"));
    ASSERT_TRUE(library.UzpVersion2 && library.Wiz_SingleEntryUnzip);

    testing::TempDir root;
    fs::create_directories(root / "in");
    fs::create_directories(root / "out");
    ASSERT_EQ(std::system(("cd '" + root / "in" + "' && seq 1 400000 > a.txt && zip -q a2.zip a.txt && " +
                           "seq 2 400000 > a.txt && zip -q a3.zip a.txt && rm a.txt")
                              .c_str()),
              0);
    const int out = ::open((root / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    UnzipRequestRecord request;
    request.honor_dirs = 1;
    request.extract_dir = root / "out/";
    const std::vector<std::string> paths = {"", "", root / "in/a2.zip", root / "in/a3.zip"};
    auto staging = [&] {
        return StagingPlace{out, "/proc/self/fd/" + std::to_string(out) + "/", {0, 0, 3000000, 3000000}, 0};
    };
    auto both_started = [&] {
        for (int waited = 0; waited < 500 && StagingFolders(root / "out") < 2; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return StagingFolders(root / "out") == 2;
    };
    {
        ArchivesAhead ahead(library, request, paths, 2, 3, 2, 4, staging());
        ASSERT_TRUE(both_started());
        // a3.zip changes after its staging began: a file put in its place, as a download
        // finishing under the run would.
        fs::copy_file(root / "in/a2.zip", root / "in/a3.new");
        fs::rename(root / "in/a3.new", root / "in/a3.zip");
        const ArchivesAhead::Ahead second = ahead.Take(2);
        EXPECT_FALSE(second.staging_dir.empty());
        const ArchivesAhead::Ahead third = ahead.Take(3);
        EXPECT_TRUE(third.staging_dir.empty()) << "a changed archive is extracted from what it holds now";
        EXPECT_EQ(StagingFolders(root / "out"), 1) << "its staging went at once";
        ahead.Done(2);
        EXPECT_EQ(StagingFolders(root / "out"), 0);
    }
    {
        // A run that stops (or ends) before the archives' turns leaves none behind either.
        ArchivesAhead ahead(library, request, paths, 2, 3, 2, 4, staging());
        ASSERT_TRUE(both_started());
    }
    EXPECT_EQ(StagingFolders(root / "out"), 0);
    EXPECT_TRUE(fs::is_empty(root / "out")) << "nothing of the archives is written before their turn";
    ::close(out);
}

}  // namespace
}  // namespace zelk
