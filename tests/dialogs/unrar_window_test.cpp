// The real unrar dialog on Qt's offscreen platform, driven by the autopilot as a person
// would: every archive of both RAR fixture folders typed in, extracted into a folder of
// its own (the password typed into the box the dialog shows for encrypted ones), and the
// files compared with the manifests.
#include <gtest/gtest.h>

#include <filesystem>

#include "rar_manifest.h"
#include "support/run_program.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

fs::path Shared() {
    const char *env = getenv("ZELK_SHARED_FIXTURES");
    return env ? env : ZELK_SHARED_FIXTURES;
}

TEST(UnrarWindow, EveryFixtureArchiveExtractsToItsManifest) {
    if (!fs::is_directory(Shared() / "rar-corpus")) GTEST_SKIP() << "no shared RAR fixtures at " << Shared();
    TempDir root;
    fs::create_directories(root / "prog");
    fs::create_directories(root / "in");
    WriteFile(root / "prog/zelk.ini", "[settings]\nopen=extract\nnewdir=new\nsame=1\n");
    const auto archives = unrar_test::GoodArchives(Shared());
    std::string script = "click menu_unrar";
    for (size_t i = 0; i < archives.size(); ++i) {
        const auto &a = archives[i];
        const std::string out = root / ("out/" + std::to_string(i) + "/");
        fs::create_directories(out);
        script += "; type iHm_source " + (Shared() / a.folder / a.archive).string() + "; type Ihm_dest " + out;
        // The box comes after a first extraction without the password.
        if (!a.password.empty()) script += "; answer " + a.password;
        script += "; click IhM_unrar; print";
    }
    script += "; click ihm_cancel; close";
    const ProgramResult r = RunProgram({ZELK_BINARY, root / "in"},
                                       {{"QT_QPA_PLATFORM", "offscreen"},
                                        {"ZELK_PROGRAM_DIR", root / "prog"},
                                        {"ZELK_AUTOPILOT", script},
                                        {"XDG_RUNTIME_DIR", root.Path()}},
                                       "", 120);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(r.errors.find("autopilot:"), std::string::npos) << r.errors;
    for (size_t i = 0; i < archives.size(); ++i) {
        const auto &a = archives[i];
        SCOPED_TRACE(a.archive);
        const fs::path out = root / ("out/" + std::to_string(i));
        for (auto &[name, sha] : a.files) {
            if (sha == "-" || fs::is_symlink(out / name)) continue;  // links: no data of their own
            EXPECT_EQ(Sha256Hex(ReadFile(out / name)), sha) << name;
        }
        // Asked once, naming the archive, only where there is a password to give.
        const bool asked = r.output.find("Please Enter The Password!\\n" + a.archive) != std::string::npos;
        EXPECT_EQ(asked, !a.password.empty()) << r.output;
    }
    EXPECT_EQ(r.output.find("Failed to open RAR archive !"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zelk::testing
