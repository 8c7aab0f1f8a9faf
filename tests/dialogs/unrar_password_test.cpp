// The unrar dialog on the real RAR library and encrypted archives: it extracts without a
// password first, as the dialog always has, then asks once, naming the archive, and
// extracts the entries that wanted the password again; Cancel keeps the first outcome.
#include <gtest/gtest.h>

#include <filesystem>

#include "dialogs/unrar_form.h"
#include "support/temp_dir.h"
#include "toolkit/headless_ui.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string Corpus() {
    const char *env = getenv("ZELK_SHARED_FIXTURES");
    return std::string(env ? env : ZELK_SHARED_FIXTURES) + "/rar-corpus/";
}

class UnrarPassword : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_directory(Corpus())) GTEST_SKIP() << "no shared RAR corpus at " << Corpus();
        fs::create_directories(root / "out");
        output_folder.SetPath(root / "out");
    }
    Lines Extract(const std::string &archive) {
        dialog.EnsureLoaded();
        dialog.iHm_source.SetText(Corpus() + archive);
        dialog.Ihm_dest.SetText(root / "out/");
        dialog.IhM_unrar.Click();
        return dialog.IhM_info.Lines();
    }
    TempDir root;
    HeadlessUi ui{ZELK_PROGRAM_DIR};
    FolderList output_folder{"iHm_dir_sortie", nullptr, {}};
    UnrarForm dialog{ui, output_folder};
};

const Lines kAllSix = {"processing exe/test.exe", "processing jpg/test.jpg", "processing \u0442\u0435\u0441\u0442.txt",
                       "processing Empty",        "processing exe",          "processing jpg",
                       "6 file(s) extracted !"};

TEST_F(UnrarPassword, AskedOnceAfterEntriesFailedForWantOfIt) {
    ui.input_answers = {"test"};
    EXPECT_EQ(Extract("Rar5.encrypted_filesOnly.rar"), kAllSix);
    ASSERT_EQ(ui.inputs.size(), 1u);
    EXPECT_TRUE(ui.inputs[0].secret);
    EXPECT_NE(ui.inputs[0].prompt.find("Rar5.encrypted_filesOnly.rar"), std::string::npos) << ui.inputs[0].prompt;
    EXPECT_EQ(dialog.LastResult(), 6);
}

TEST_F(UnrarPassword, EncryptedHeadersAreReadOnceThePasswordIsGiven) {
    ui.input_answers = {"test"};
    EXPECT_EQ(Extract("Rar5.encrypted_filesAndHeader.rar"), kAllSix);
    EXPECT_EQ(ui.inputs.size(), 1u);
}

TEST_F(UnrarPassword, CancelKeepsTheFirstOutcomeAndAWrongPasswordSaysSo) {
    ui.input_answers = {""};
    const Lines cancelled = Extract("Rar5.encrypted_filesOnly.rar");
    EXPECT_EQ(cancelled,
              (Lines{"processing exe/test.exe  (password needed)", "processing jpg/test.jpg  (password needed)",
                     "processing \u0442\u0435\u0441\u0442.txt  (password needed)", "processing Empty", "processing exe",
                     "processing jpg", "3 file(s) extracted !"}));
    EXPECT_FALSE(fs::exists(root / "out/exe/test.exe"));

    fs::remove_all(root / "out");
    fs::create_directories(root / "out");
    ui.input_answers = {"failed"};
    const Lines wrong = Extract("Rar5.encrypted_filesOnly.rar");
    ASSERT_EQ(wrong.size(), 7u);
    EXPECT_EQ(wrong[0], "processing exe/test.exe  (wrong password)");
    EXPECT_EQ(wrong.back(), "3 file(s) extracted !");
    EXPECT_EQ(ui.inputs.size(), 2u) << "once per extraction";
}

TEST_F(UnrarPassword, AnArchiveWithoutEncryptionAsksNothing) {
    EXPECT_EQ(Extract("Rar5.rar").back(), "6 file(s) extracted !");
    EXPECT_TRUE(ui.inputs.empty());
}

}  // namespace
}  // namespace zelk::testing
