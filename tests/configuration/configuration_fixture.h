// configuration_fixture.h: a configuration dialog on a headless Ui, with a program folder
// for zelk.ini, a folder holding the zelk executable, and XDG folders of its own, so that
// nothing of the user running the tests is read or written.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "configuration/configuration.h"
#include "configuration/registry_store.h"
#include "support/temp_dir.h"
#include "toolkit/headless_ui.h"

namespace zelk::testing {

class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        for (const char *folder : {"prog", "config", "data"}) fs::create_directories(root / folder);
        fs::create_directories(BinFolder());
        // It records its arguments, so that a test can see what an entry started.
        WriteFile(Program(), "#!/bin/sh\nline=$(printf '[%s]' \"$@\")\nprintf '%s\\n' \"$line\" >> \"$RECORD\"\n");
        fs::permissions(Program(), fs::perms::owner_all);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "no system defaults").c_str(), 1);
        TakeRegistryNotices();
    }
    void TearDown() override {
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS"}) ::unsetenv(name);
    }

    std::string ProgramFolder() const { return root / "prog"; }
    // Blanks, a quote and a dollar: every entry's quoting is put to work.
    std::string BinFolder() const { return root / "my bin's $dir"; }
    std::string Program() const { return BinFolder() + "/zelk"; }
    std::string IniPath() const { return root / "prog/zelk.ini"; }
    std::string Ini() const { return std::filesystem::exists(IniPath()) ? ReadFile(IniPath()) : "<none>"; }
    std::string RegistryPath() const { return root / "config/zelk/registry.reg"; }
    std::string Registry() const {
        return std::filesystem::exists(RegistryPath()) ? ReadFile(RegistryPath()) : "<none>";
    }
    std::string DesktopEntryPath() const { return root / "data/applications/zelk-zip.desktop"; }

    // Opens the dialog on `ini` (no file when null), as the main window shows it.
    ConfigurationForm &Open(const char *ini) {
        if (ini) WriteFile(IniPath(), ini);
        form = std::make_unique<ConfigurationForm>(ui, BinFolder());
        form->EnsureLoaded();
        return *form;
    }
    // The messages shown since the last call, as "title: text".
    std::vector<std::string> Messages() {
        std::vector<std::string> shown;
        for (const auto &m : ui.messages) shown.push_back(m.title + ": " + m.text);
        ui.messages.clear();
        return shown;
    }

    static constexpr const char *kRequired = "attention: at least \"start with\" and \"newdir alias\" must be filled";

    TempDir root;
    HeadlessUi ui{root / "prog"};
    std::unique_ptr<ConfigurationForm> form;
};

}  // namespace zelk::testing
