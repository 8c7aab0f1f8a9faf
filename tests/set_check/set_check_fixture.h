// set_check_fixture.h: an input folder of real zip archives made in the test, and the
// set check dialog on it over the real zip engine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backends/zip/mod_unzip.h"
#include "settings/archive_list.h"
#include "set_check/confirm_form.h"
#include "settings/program_values.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "toolkit/folder_listing.h"
#include "toolkit/headless_ui.h"

namespace zelk::testing {

struct Member {
    std::string name;
    std::string bytes;
};

// Writes a zip archive with Python's zipfile: exact names (capitals, folders) and bytes.
// Stored members keep their data as it is, so that one flipped byte damages only its CRC.
inline void MakeZip(const std::string &path, const std::vector<Member> &members, bool stored = false) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-c",
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED if sys.argv[2] == 's' else zipfile.ZIP_DEFLATED)\n"
        "for i in range(3, len(sys.argv), 2): z.writestr(sys.argv[i], bytes.fromhex(sys.argv[i + 1]))\n"
        "z.close()\n",
        path, stored ? "s" : "d"};
    for (const Member &m : members) {
        argv.push_back(m.name);
        std::string hex;
        for (unsigned char c : m.bytes) {
            static const char *digits = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        argv.push_back(hex);
    }
    ProgramResult made = RunProgram(argv);
    ASSERT_EQ(made.exit_status, 0) << made.errors;
}

class SetCheckTest : public ::testing::Test {
protected:
    SetCheckTest() {
        UnzipRequest = {};
        UnzipOutcome = {};
        PasswordDeclined = 0;
        std::filesystem::create_directories(Input());
    }
    ~SetCheckTest() override {
        if (form && form->IsLoaded()) form->Unload();
    }

    std::string Input() const { return root / "in"; }
    std::string InputFile(const std::string &name) const { return root / ("in/" + name); }

    // The archives of the input folder, as the main window's scan leaves them.
    void Scan() {
        InputPath = Input() + "/";
        ArchiveNames.assign(1, "");
        ArchiveCount = 0;
        FolderListing listing;
        for (std::string name = listing.First(InputPath + "*.zip", FolderListing::Kinds::kFilesAndFolders);
             !name.empty(); name = listing.Next()) {
            ArchiveNames.push_back(name);
            ++ArchiveCount;
        }
    }

    // Opens the dialog on the input folder as it is now.
    ConfirmForm &Open() {
        Scan();
        if (!form) form = std::make_unique<ConfirmForm>(ui);
        form->EnsureLoaded();
        return *form;
    }

    // Empty files standing for the archives of a set.
    void Archives(std::initializer_list<const char *> names) {
        for (const char *name : names) WriteFile(InputFile(name), "PK");
    }

    TempDir root;
    // The real zip engine, from the program's build folder.
    HeadlessUi ui{ZELK_PROGRAM_DIR};
    std::unique_ptr<ConfirmForm> form;
};

}  // namespace zelk::testing
