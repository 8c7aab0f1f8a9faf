// The configuration dialog as a user meets it: what it shows of zelk.ini, what Save writes
// and in which order it checks, the "..." buttons, "remove", and the main window's two
// ways of opening it.
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "configuration_fixture.h"
#include "dialogs/browse.h"
#include "main_window/main_form.h"
#include "settings/program_values.h"
#include "settings/settings.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char *kFilled = "[settings]\nopen=test\nnewdir=unzipped\n";

Settings ReadBack(const std::string &folder) {
    Settings s;
    ReadSettings(s, folder);
    return s;
}

TEST_F(ConfigurationTest, AFirstStartShowsNothingChosenAndRefusesEveryCloseUntilFilled) {
    Open(nullptr);
    EXPECT_EQ(form->Caption(), "Configuration");
    EXPECT_EQ(form->ihM_path_reg.Text(),
              "HKEY_CLASSES_ROOT\\Directory\\shell\\zelk zip\\command\r\n"
              "HKEY_CLASSES_ROOT\\Drive\\shell\\zelk zip\\command");
    EXPECT_FALSE(form->ihM_path_reg.Enabled());
    EXPECT_EQ(form->iHm_app_path.Text(), Program());
    EXPECT_FALSE(form->Option1.Value());
    EXPECT_FALSE(form->Option2.Value());
    for (CheckBox *box :
         {&form->iHm_dir, &form->ihm_over, &form->Ihm_same, &form->iHm_remember, &form->ihM_close, &form->iHm_allow})
        EXPECT_EQ(box->Value(), 0) << box->Name();
    EXPECT_TRUE(form->IhM_unrar_no.Value());
    EXPECT_TRUE(form->Bouton_ace_none.Value());
    for (TextBox *box : {&form->ihm_newdir, &form->ihm_default_path, &form->ihm_winrar_path, &form->ihM_winace_path})
        EXPECT_EQ(box->Text(), "") << box->Name();

    form->iHm_save.Click();
    form->Command2.Click();
    EXPECT_FALSE(form->QueryClose()) << "the close box";
    EXPECT_EQ(Messages(), (std::vector<std::string>(3, kRequired)));
    EXPECT_FALSE(form->CloseRequested());

    form->Option2.Click();  // a start mode alone is not enough
    form->iHm_save.Click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{kRequired}));
    form->ihm_newdir.Type("new");
    EXPECT_TRUE(form->QueryClose());
    form->Command2.Click();
    EXPECT_TRUE(form->CloseRequested());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Ini(), "<none>") << "Cancel writes nothing";
    EXPECT_EQ(Registry(), "<none>");
}

TEST_F(ConfigurationTest, OpeningShowsTheStoredValuesExactly) {
    struct Case {
        const char *ini;
        bool test, extract;
        int over, same;
        const char *rar_option;  // the option selected in the Unrar frame, "" for none
        const char *rar_path;
        bool rar_path_enabled;
        const char *ace_option;
        const char *ace_path;
    } cases[] = {
        {"[settings]\nopen=Test\noverwrite=2\nsame=1\n[unrar]\ninternal_rar=internal\nrar_path=/r\n"
         "[unace]\ninternal_ace=winace\nace_path=/a b/ace\n",
         false, false, 2, 1, "IhM_unrar_yes", "", false, "Bouton_winace", "/a b/ace"},
        {"[settings]\nopen=extract\noverwrite=7\n[unrar]\ninternal_rar=winrar\nrar_path=/r\n"
         "[unace]\ninternal_ace=none\n",
         false, true, 1, 0, "iHm_winrar", "/r", true, "Bouton_ace_none", ""},
        {"[settings]\nopen=test\n[unrar]\ninternal_rar=WinRar\nrar_path=/r\n[unace]\ninternal_ace=internal\n", true,
         false, 0, 0, "", "", false, "bouton_ace_internal", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        Open(c.ini);
        EXPECT_EQ(form->Option1.Value(), c.test);
        EXPECT_EQ(form->Option2.Value(), c.extract);
        EXPECT_EQ(form->ihm_over.Value(), c.over);
        EXPECT_EQ(form->Ihm_same.Value(), c.same);
        std::string rar_selected, ace_selected;
        for (OptionButton *o : form->Frame7.Options())
            if (o->Value()) rar_selected = o->Name();
        for (OptionButton *o : form->Frame8.Options())
            if (o->Value()) ace_selected = o->Name();
        EXPECT_EQ(rar_selected, c.rar_option);
        EXPECT_EQ(ace_selected, c.ace_option);
        EXPECT_EQ(form->ihm_winrar_path.Text(), c.rar_path);
        EXPECT_EQ(form->ihm_winrar_path.Enabled(), c.rar_path_enabled);
        EXPECT_EQ(form->ihm_winrar_loc.Enabled(), c.rar_path_enabled);
        EXPECT_EQ(form->ihM_winace_path.Text(), c.ace_path);
        EXPECT_EQ(form->ihM_winace_path.Enabled(), std::string(c.ace_option) == "Bouton_winace");
    }
    form->iHm_winrar.Click();
    EXPECT_TRUE(form->ihm_winrar_path.Enabled());
    EXPECT_TRUE(form->ihm_winrar_loc.Enabled());
    form->IhM_unrar_no.Click();
    EXPECT_FALSE(form->ihm_winrar_path.Enabled());
}

TEST_F(ConfigurationTest, SaveWritesAFreshRecordFromTheControls) {
    Open(
        "[settings]\nopen=test\nnewdir=old\noverwrite=2\ndir=1\nLeft=120\nTop=340\nstart_dir=/old\n"
        "; the user's own line\n[unrar]\ninternal_rar=winrar\nrar_path=/usr/bin/rar\n"
        "[unace]\ninternal_ace=none\nace_path=/opt/ace\n");
    form->Option2.Click();
    form->ihm_newdir.Type("fresh");
    form->iHm_dir.Click();  // ticked: now clear
    form->iHm_allow.Click();
    form->ihm_default_path.Type(root / "start here");
    form->IhM_unrar_yes.Click();
    form->Bouton_winace.Click();
    form->ihM_winace_path.Type(Program());
    form->iHm_save.Click();
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(form->CloseRequested());

    Settings s = ReadBack(ProgramFolder());
    EXPECT_EQ(s.open, "extract");
    EXPECT_EQ(s.newdir, "fresh");
    EXPECT_EQ(s.overwrite, 2) << "a greyed box is saved as 2";
    EXPECT_EQ(s.dir, 0);
    EXPECT_EQ(s.allow_cancel, 1);
    EXPECT_EQ(s.remember, 0);
    EXPECT_EQ(s.start_dir, root / "start here");
    EXPECT_EQ(s.internal_rar, "internal");
    EXPECT_EQ(s.rar_path, "/usr/bin/rar") << "the earlier path stays in the file";
    EXPECT_EQ(s.internal_ace, "winace");
    EXPECT_EQ(s.ace_path, Program());
    EXPECT_EQ(s.left, "120") << "the window's place is never changed by Save";
    EXPECT_EQ(s.top, "340");
    EXPECT_NE(Ini().find("; the user's own line"), std::string::npos);
}

TEST_F(ConfigurationTest, AnOptionlessFrameSavesItsHandlingEmpty) {
    Open("[settings]\nopen=test\nnewdir=n\n[unrar]\ninternal_rar=other\n");
    form->iHm_save.Click();
    EXPECT_EQ(ReadBack(ProgramFolder()).internal_rar, "");
    EXPECT_EQ(ReadBack(ProgramFolder()).internal_ace, "none");
}

TEST_F(ConfigurationTest, SaveStopsAtTheFirstWrongPathAfterRegisteringTheVerb) {
    fs::create_directories(root / "a folder");
    struct Case {
        const char *situation;
        std::string program;                        // iHm_app_path
        std::optional<std::string> winrar, winace;  // "Use winrar"/"Use winace" with that path
        std::string message;
        bool registered;
    } cases[] = {
        {"the program is a folder", root / "a folder", {}, {}, "error: looks like that path doesn't exist", false},
        {"the program is missing", BinFolder() + "/zelk2", {}, {}, "error: looks like that path doesn't exist", false},
        {"the program's name in the wrong case",
         BinFolder() + "/ZELK",
         {},
         {},
         "error: looks like that path doesn't exist",
         false},
        {"an empty winrar path", Program(), "", Program(), "error: looks like your winrar path is wrong", true},
        {"a winrar path that is a folder",
         Program(),
         root / "a folder",
         {},
         "error: looks like your winrar path is wrong",
         true},
        {"an empty winace path", Program(), Program(), "", "error: looks like your winace path is wrong", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(root / "config");
        fs::remove_all(root / "data");
        Open(kFilled);
        form->iHm_app_path.Type(c.program);
        if (c.winrar) {
            form->iHm_winrar.Click();
            form->ihm_winrar_path.Type(*c.winrar);
        }
        if (c.winace) {
            form->Bouton_winace.Click();
            form->ihM_winace_path.Type(*c.winace);
        }
        form->iHm_save.Click();
        EXPECT_EQ(Messages(), (std::vector<std::string>{c.message}));
        EXPECT_FALSE(form->CloseRequested()) << "the dialog stays open with the user's entries";
        EXPECT_EQ(form->iHm_app_path.Text(), c.program);
        EXPECT_EQ(Ini(), kFilled) << "the settings file is not written";
        EXPECT_EQ(Registry() != "<none>", c.registered);
        EXPECT_EQ(fs::exists(DesktopEntryPath()), c.registered);
    }
}

TEST_F(ConfigurationTest, ASaveThatCannotReachTheFileSaysSoAndStaysOpen) {
    struct Case {
        const char *situation;
        std::string newdir;
        std::string problem_start;
    } cases[] = {
        {"a line break typed into a box", "two\nlines", "a line break cannot be stored in newdir"},
        {"a settings file that is a folder", "fine", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove_all(IniPath());
        if (c.problem_start.empty()) fs::create_directories(IniPath());
        Open(c.problem_start.empty() ? nullptr : kFilled);
        form->Option1.Click();
        form->ihm_newdir.Type(c.newdir);
        form->iHm_save.Click();
        std::vector<std::string> shown = Messages();
        ASSERT_EQ(shown.size(), 1u);
        const std::string start = "error: the settings file\r\n" + IniPath() + "\r\ncould not be written: ";
        EXPECT_EQ(shown[0].rfind(start + c.problem_start, 0), 0u) << shown[0];
        EXPECT_FALSE(form->CloseRequested());
        EXPECT_EQ(form->ihm_newdir.Text(), c.newdir);
    }
}

TEST_F(ConfigurationTest, SaveRegistersTheQuotedProgramUnderBothCommandKeys) {
    Open(kFilled);
    form->iHm_save.Click();
    EXPECT_TRUE(form->CloseRequested());
    const std::string value = "@=\"\\\"" + Program() + "\\\" %1\"\n";
    for (const char *key : {"Directory", "Drive"}) {
        std::string section = std::string("[HKEY_CLASSES_ROOT\\") + key + "\\shell\\zelk zip\\command]\n";
        EXPECT_NE(Registry().find(section + value), std::string::npos) << Registry();
    }
}

TEST_F(ConfigurationTest, RemoveDeletesTheVerbAtOnceAndTogglesWhetherSaveRegistersIt) {
    struct Case {
        int presses;
        bool registered_after_save;
    } cases[] = {{1, false}, {2, true}, {3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.presses);
        Open(kFilled).iHm_save.Click();  // an earlier Save registered it
        ASSERT_TRUE(fs::exists(DesktopEntryPath()));
        Open(kFilled);
        for (int i = 0; i < c.presses; ++i) {
            form->iHm_efface.Click();
            EXPECT_EQ(Registry().find("zelk zip"), std::string::npos) << "gone at once, whatever the flag";
            EXPECT_FALSE(fs::exists(DesktopEntryPath()));
        }
        EXPECT_EQ(form->ShellVerbRemoved, c.presses % 2 ? -1 : 0);
        fs::remove(IniPath());
        form->iHm_save.Click();
        EXPECT_TRUE(fs::exists(IniPath())) << "the settings file is written either way";
        EXPECT_EQ(Registry().find("zelk zip") != std::string::npos, c.registered_after_save);
        EXPECT_EQ(fs::exists(DesktopEntryPath()), c.registered_after_save);
    }
}

TEST_F(ConfigurationTest, TheFileButtonsPresetTheProgramFolderAndTakeThePick) {
    Open(kFilled);
    std::vector<FileOpenDialog> seen;
    ui.pick_file = [&](FileOpenDialog &dialog) { seen.push_back(dialog); };  // cancelled
    form->iHm_winrar.Click();
    form->ihm_winrar_loc.Click();
    EXPECT_EQ(form->ihm_winrar_path.Text(), BinFolder() + "/winrar.exe");
    form->Bouton_winace.Click();
    form->ihm_winace_loc.Click();
    EXPECT_EQ(form->ihM_winace_path.Text(), BinFolder() + "/winace.exe");
    form->ihm_location_prog.Click();
    EXPECT_EQ(form->iHm_app_path.Text(), Program());
    ASSERT_EQ(seen.size(), 3u);
    for (const FileOpenDialog &dialog : seen) {
        EXPECT_EQ(dialog.flags, 4);
        EXPECT_EQ(dialog.filter, "executable | *.exe| all files| *.*");
        EXPECT_EQ(dialog.executables_filter, 0) << "the first filter lists the files that can be run";
    }

    ui.pick_file = [&](FileOpenDialog &dialog) { dialog.file_name = root / "other/zelk"; };
    form->ihm_location_prog.Click();
    EXPECT_EQ(form->ProgramLocation, root / "other/zelk");
    EXPECT_EQ(form->iHm_app_path.Text(), root / "other/zelk");
}

TEST_F(ConfigurationTest, TheStartFolderButtonTakesWhateverThePickerLeft) {
    Open(kFilled);
    BrowseStart = "";
    BrowseResult = "/picked earlier/";
    ui.drive_modal = [](Form &shown) { dynamic_cast<BrowseForm &>(shown).ihM_cancel.Click(); };
    form->bouton_start.Click();
    EXPECT_EQ(ui.modal_forms_shown, 1);
    EXPECT_EQ(form->ihm_default_path.Text(), "/picked earlier/");

    BrowseStart = root.Path();
    ui.drive_modal = [](Form &shown) { dynamic_cast<BrowseForm &>(shown).ihM_ok.Click(); };
    form->bouton_start.Click();
    EXPECT_EQ(form->ihm_default_path.Text(), root.Path() + "/");
    BrowseStart.clear();
    BrowseResult.clear();
}

TEST_F(ConfigurationTest, ADamagedRegistryFileIsReportedOnSave) {
    fs::create_directories(root / "config/zelk");
    WriteFile(RegistryPath(), "garbage\n");
    Open(kFilled).iHm_save.Click();
    std::vector<std::string> shown = Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("attention: the registry file " + RegistryPath() + " could not be read", 0), 0u)
        << shown[0];
    EXPECT_TRUE(form->CloseRequested());
}

// The main window's two openings, on a headless Ui whose modal forms are driven here.
class MainWindowConfigurationTest : public ConfigurationTest {
protected:
    MainForm &StartMain() {
        main_form = std::make_unique<MainForm>(ui);
        main_form->EnsureLoaded();
        return *main_form;
    }
    std::unique_ptr<MainForm> main_form;
};

TEST_F(MainWindowConfigurationTest, AFirstStartAsksForTheSettingsAndReadsThemAgain) {
    std::vector<std::string> dialogs;
    ui.drive_modal = [&](Form &shown) {
        dialogs.push_back(shown.Name());
        auto &config = dynamic_cast<ConfigurationForm &>(shown);
        config.iHm_save.Click();  // refused: nothing filled in
        config.Option2.Click();
        config.ihm_newdir.Type("unpacked");
        config.iHm_allow.Click();
        config.iHm_app_path.Type(Program());
        config.iHm_save.Click();
    };
    StartMain();
    EXPECT_EQ(dialogs, (std::vector<std::string>{"configuration"}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{kRequired}));
    EXPECT_EQ(main_form->MainSettings.open, "extract");
    EXPECT_TRUE(main_form->Option2.Value());
    EXPECT_TRUE(main_form->allow_cancel_menu.Checked());
    EXPECT_EQ(NewdirAlias, "unpacked");

    dialogs.clear();
    StartMain();
    EXPECT_TRUE(dialogs.empty()) << "filled settings open no dialog";
}

TEST_F(MainWindowConfigurationTest, ASettingsFileTooLargeToReadIsSaidOnceAndOutlivesTheSession) {
    // Read as nothing, the file looks like a first start: the dialog opens, its Save cannot
    // replace the file, and neither the reading after the dialog nor the exit writes it.
    const std::string head = "[settings]\nopen=test\nnewdir=n\n; the user's own notes\n";
    WriteFile(IniPath(), head);
    ASSERT_EQ(::truncate(IniPath().c_str(), (16 << 20) + 1), 0);
    int dialogs = 0;
    ui.drive_modal = [&](Form &shown) {
        ++dialogs;
        auto &config = dynamic_cast<ConfigurationForm &>(shown);
        config.Option2.Click();
        config.ihm_newdir.Type("unpacked");
        config.iHm_app_path.Type(Program());
        config.iHm_save.Click();  // refused: the file is not written over
        EXPECT_FALSE(config.CloseRequested());
        config.Close();
    };
    StartMain();
    EXPECT_EQ(dialogs, 1);
    std::vector<std::string> shown = Messages();
    ASSERT_EQ(shown.size(), 2u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0], "attention: the settings file\r\n" + IniPath() +
                            "\r\ncould not be read: it is larger than 16 MiB\r\nit is left as it is; the settings "
                            "are not saved when the program ends");
    EXPECT_EQ(shown[1].rfind("error: the settings file\r\n" + IniPath() + "\r\ncould not be written: ", 0), 0u)
        << shown[1];
    EXPECT_THROW(main_form->exit_menu.Click(), ProgramEnded);
    EXPECT_TRUE(Messages().empty()) << "the exit leaves the file alone without another word";
    EXPECT_EQ(fs::file_size(IniPath()), (16u << 20) + 1);
    EXPECT_EQ(ReadFile(IniPath()).substr(0, head.size()), head);
}

TEST_F(MainWindowConfigurationTest, TheConfigMenuOpensTheDialogAndReappliesTheFile) {
    WriteFile(IniPath(), "[settings]\nopen=test\nnewdir=n\nsame=0\n");
    StartMain();
    ASSERT_TRUE(main_form->config.Enabled());
    main_form->overwrite_menu.Click();  // ticked in the menu, not saved
    ui.drive_modal = [&](Form &shown) {
        auto &config = dynamic_cast<ConfigurationForm &>(shown);
        EXPECT_EQ(config.ihm_over.Value(), 0) << "the dialog reads the file, not the menus";
        config.Ihm_same.Click();
        config.iHm_app_path.Type(Program());
        config.iHm_save.Click();
    };
    main_form->config.Click();
    EXPECT_EQ(ui.modal_forms_shown, 1);
    EXPECT_FALSE(main_form->overwrite_menu.Checked()) << "the file's value replaces the unsaved tick";
    EXPECT_TRUE(main_form->menu_same.Checked());
    EXPECT_EQ(SameDir, -1);
}

TEST_F(ConfigurationTest, AProgramPathThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
    // A name in Latin-1, as an old archive or a foreign disk leaves it.
    const std::string odd = root / "caf\xe9/zelk";
    std::filesystem::create_directories(root / "caf\xe9");
    std::filesystem::copy_file(Program(), odd);
    Open("[settings]\nopen=test\nnewdir=unzipped\n").iHm_app_path.Type(odd);
    const std::string ini = Ini();
    form->iHm_save.Click();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "error");
    EXPECT_EQ(ui.messages[0].text.rfind("the program's path is not UTF-8 text", 0), 0u) << ui.messages[0].text;
    EXPECT_FALSE(form->CloseRequested()) << "the dialog stays with the user's entries";
    EXPECT_EQ(Ini(), ini);
    EXPECT_EQ(Registry(), "<none>");
    EXPECT_FALSE(std::filesystem::exists(DesktopEntryPath()));
    EXPECT_FALSE(std::filesystem::exists(root / "config/Thunar/uca.xml"));
}

}  // namespace
}  // namespace zelk::testing
