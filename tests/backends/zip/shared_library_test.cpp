// shared_library_test.cpp: RunUnzip through dlopen — a real libunzip32.so that checks the
// records from its own side, a missing library and a missing entry point.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "backends/zip/mod_unzip.h"
#include "backends/zip/unzip_library.h"
#include "fake_unzip_library.h"
#include "support/temp_dir.h"
#include "toolkit/headless_ui.h"

namespace zelk {
namespace {

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUnzipModuleState();
        // Each case loads afresh, from the folder its Ui names.
        fresh_load_.emplace(UnzipLibrary(), kUnzipLibraryFileName);
        UnzipRequest.zip_file_name = "/in/a.zip";
        UnzipRequest.extract_dir = "/out/";
    }
    void TearDown() override {
        ResetUnzipModuleState();
        fresh_load_.reset();
    }
    std::optional<LibraryBinding<UnzipEntryPoints>::ScopedFileName> fresh_load_;
};

TEST_F(SharedLibrary, SeesTheRecordsAsTheProgramBuiltThem) {
    HeadlessUi ui{FAKE_PROGRAM_FOLDER};
    UnzipRequest.test = 1;
    UnzipRequest.honor_dirs = 1;
    UnzipRequest.privilege = -1;
    UnzipRequest.include_names[99] = "z.txt";
    UnzipRequest.exclude_names[0] = "";

    RunUnzip(ui);
    RunUnzip(ui);

    const std::string once =
        "version ok\r\n"
        "0 0 0 0 0 1 0 0 0 1 0 0 0 0 -1 \r\n"
        "zip [/in/a.zip] dir [/out/]\r\n"
        "include 0 [(null)] [z.txt] exclude 0 []\r\n"
        "slots empty zero\r\n";
    EXPECT_EQ(UnzipOutcome.messages, once + once);
    EXPECT_EQ(UnzipOutcome.result, 0);
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(SharedLibrary, ListsSixtyFourBitSizesAndAsksTheUi) {
    HeadlessUi ui{FAKE_PROGRAM_FOLDER};
    UnzipRequest.zip_file_name = "/in/list.zip";
    RunUnzip(ui);
    EXPECT_EQ(UnzipOutcome.entry_names.at(1), "dir/member.txt");
    EXPECT_TRUE(Contains(UnzipOutcome.listing, "6789012  12/31/99   9:05      \r\n"));

    UnzipRequest.zip_file_name = "/in/ask.zip";
    ui.message_answers = {kAnswerNo};
    ui.input_answers = {"longpassword"};
    RunUnzip(ui);
    // The library's buffer holds 8 bytes: seven characters and the zero.
    EXPECT_TRUE(Contains(UnzipOutcome.messages, "replace 100 password 0 [longpas]\r\n"));
}

TEST_F(SharedLibrary, SaturatesACodeBeyondSixteenBits) {
    HeadlessUi ui{FAKE_PROGRAM_FOLDER};
    UnzipRequest.zip_file_name = "/in/big.zip";
    RunUnzip(ui);
    EXPECT_EQ(UnzipOutcome.result, 32767);
}

TEST_F(SharedLibrary, AnExceptionInACallbackDoesNotUnwindThroughTheLibrary) {
    HeadlessUi ui{FAKE_PROGRAM_FOLDER};
    ui.answer_message = [](const HeadlessUi::MessageShown &) -> int { throw ProgramEnded{}; };
    UnzipRequest.zip_file_name = "/in/throw.zip";
    EXPECT_THROW(RunUnzip(ui), ProgramEnded);
    EXPECT_EQ(UnzipOutcome.result, UZ_STOPPED);
    EXPECT_FALSE(Contains(UnzipOutcome.messages, "went on"));
}

TEST_F(SharedLibrary, AMissingLibraryIsNamedOnceAndEveryCallFails) {
    if (void *found = dlopen(kUnzipLibraryFileName, RTLD_NOW | RTLD_LOCAL)) {
        dlclose(found);
        GTEST_SKIP() << "a libunzip32.so is on this machine's library path";
    }
    zelk::testing::TempDir empty_program_folder;
    HeadlessUi ui{empty_program_folder.Path()};

    for (int archive = 0; archive < 3; ++archive) {
        UnzipOutcome = {};
        RunUnzip(ui);
        EXPECT_EQ(UnzipOutcome.result, kUnzipLibraryUnavailable);
        EXPECT_TRUE(Contains(UnzipOutcome.messages, "libunzip32.so")) << UnzipOutcome.messages;
    }
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(Contains(ui.messages[0].text, "libunzip32.so"));
    EXPECT_EQ(ui.messages[0].style, kCritical);
    EXPECT_EQ(ui.messages[0].title, "error");
}

TEST_F(SharedLibrary, AMissingEntryPointIsNamed) {
    HeadlessUi ui{FAKE_PROGRAM_FOLDER_WITHOUT_WIZ};
    RunUnzip(ui);
    RunUnzip(ui);
    EXPECT_EQ(UnzipOutcome.result, kUnzipLibraryUnavailable);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(Contains(ui.messages[0].text, "Wiz_SingleEntryUnzip"));
    EXPECT_EQ(ui.messages[0].title, "error");
}

TEST_F(SharedLibrary, AFakeTableTakesThePlaceOfTheFile) {
    // With the scripted fake in place nothing is loaded, even from a folder without one.
    HeadlessUi ui{"/nowhere"};
    {
        FakeUnzipLibrary fake;
        fake.Default().Returns(UZ_WARNING);
        RunUnzip(ui);
        EXPECT_EQ(UnzipOutcome.result, UZ_WARNING);
    }
    EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace zelk
