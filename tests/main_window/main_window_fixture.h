// main_window_fixture.h: a main window on a headless Ui, with a program folder and an
// input folder of its own, as a user would start it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "backends/zip/mod_unzip.h"
#include "fake_unzip_library.h"
#include "main_window/main_form.h"
#include "settings/program_values.h"
#include "support/temp_dir.h"
#include "toolkit/headless_ui.h"

namespace zelk::testing {

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() { ResetUnzipModuleState(); }

    std::string ProgramFolder() const { return root / "prog"; }
    std::string InputFolder() const { return root / "in"; }
    std::string OutputFolder() const { return root / "out"; }

    void SetUp() override {
        std::filesystem::create_directories(ProgramFolder());
        std::filesystem::create_directories(InputFolder());
        std::filesystem::create_directories(OutputFolder());
    }

    // A program that has been configured once: without the start mode and the newdir alias
    // the window would first open the configuration dialog.
    static constexpr const char *kConfigured = "[settings]\r\nopen=test\r\nnewdir=newdir\r\n";

    // Writes zelk.ini; a [settings] section without the start mode or the newdir alias gets
    // them, as a configured program has them (the first start has tests of its own).
    void Settings(std::string ini) {
        const std::string section = "[settings]\n";
        if (ini.rfind(section, 0) == 0) {
            if (ini.find("\nnewdir=") == std::string::npos) ini.insert(section.size(), "newdir=newdir\n");
            if (ini.find("\nopen=") == std::string::npos) ini.insert(section.size(), "open=test\n");
        }
        WriteFile(ProgramFolder() + "/zelk.ini", ini);
    }
    void Archives(std::initializer_list<const char *> names) {
        for (const char *name : names) WriteFile(InputFolder() + "/" + name, "PK");
    }

    // Starts the program with `command_line`, as the load of the window does.
    MainForm &Start(const std::string &command_line) {
        if (!std::filesystem::exists(ProgramFolder() + "/zelk.ini")) Settings(kConfigured);
        ui = std::make_unique<HeadlessUi>(ProgramFolder(), command_line);
        form = std::make_unique<MainForm>(*ui);
        form->EnsureLoaded();
        return *form;
    }

    std::vector<std::string> ListLines() const { return form->iHm_list_info.Lines(); }

    TempDir root;
    FakeUnzipLibrary fake;
    std::unique_ptr<HeadlessUi> ui;
    std::unique_ptr<MainForm> form;
};

}  // namespace zelk::testing
