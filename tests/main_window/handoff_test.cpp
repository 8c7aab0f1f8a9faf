// The hand-off after a run: which RAR and ACE archive goes where, in which order, and
// what a program that cannot be started gives.
#include "dialogs/nested_kinds.h"
#include "main_window/not_tested.h"
#include "toolkit/folder_listing.h"
#include "main_window_fixture.h"

namespace zelk::testing {
namespace {

using Lines = std::vector<std::string>;

class HandOffTest : public MainWindowTest {
protected:
    // Runs over a.zip and b.zip into `output` (made below the test's root) with the
    // [unrar] and [unace] settings given, and returns what was handed off, in order.
    Lines Run(const std::string &mode, const std::string &nested_settings, const std::string &output = "out",
              std::function<void()> before = {}) {
        Archives({"a.zip", "b.zip"});
        Settings("[settings]\nopen=" + mode + "\nnewdir=new\n" + nested_settings);
        out = root / output;
        std::filesystem::create_directories(out);
        for (const char *name : {"set.r00", "set.rar", "set.c00", "set.ace", "zzz.ace"})
            WriteFile(out + "/" + name, "x");
        Start(InputFolder());
        form->iHm_dir_sortie.SetPath(out);
        if (before) before();
        Lines handed;
        ui->drive_modal = [&](Form &shown) {
            handed.push_back("dialog " + shown.Name());
            if (auto *dialog = dynamic_cast<ArchiveDialog *>(&shown)) {
                dialog->EnsureLoaded();
                sources.push_back(dialog->iHm_source.Text());
            }
            launches_before_dialog.push_back(ui->launches.size());
            if (in_dialog) in_dialog();
        };
        form->ihM_action.Click();
        for (size_t i = 0, d = 0; i <= ui->launches.size(); ++i) {
            // Dialogs and launches interleaved as they happened.
            while (d < launches_before_dialog.size() && launches_before_dialog[d] == i) {
                all.push_back(handed[d]);
                ++d;
            }
            if (i < ui->launches.size()) {
                std::string line = "launch";
                for (const std::string &a : ui->launches[i].argv) line += " [" + a + "]";
                all.push_back(line);
            }
        }
        return all;
    }

    std::string out;
    // What the user does in a dialog the hand-off shows (an extraction into the folder).
    std::function<void()> in_dialog;
    Lines sources;
    std::vector<size_t> launches_before_dialog;
    Lines all;
};

const std::string kBoth =
    "[Unrar]\ninternal_rar=winrar\nrar_path=/tools/winrar\n"
    "[unace]\ninternal_ace=winace\nace_path=/tools/winace\n";

TEST_F(HandOffTest, ATestRunHandsNothingOff) { EXPECT_EQ(Run("test", kBoth), Lines{}); }

TEST_F(HandOffTest, AnExtractRunWithOneFailedArchiveHandsNothingOff) {
    fake.Archive("b.zip").Returns(UZ_DATA_ERROR);
    EXPECT_EQ(Run("extract", kBoth), Lines{});
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(HandOffTest, ARunStoppedByCancelHandsNothingOff) {
    Lines handed = Run("extract", "allow_cancel=1\n" + kBoth, "out", [&] {
        ui->on_events = [&] {
            if (form->ArchiveIndex == 1) form->ihM_action.Click();
        };
    });
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(handed, Lines{});
}

TEST_F(HandOffTest, ProgramsGetTheFirstArchiveOfEachKindAsOneArgument) {
    EXPECT_EQ(Run("extract", kBoth, "my out"), (Lines{"launch [/tools/winrar] [" + root / "my out/set.rar]",
                                                      "launch [/tools/winace] [" + root / "my out/set.ace]"}));
    EXPECT_EQ(ui->launches[0].style, WindowStyle::kNormalFocus);
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(HandOffTest, InternalRarShowsItsDialogBeforeTheAceProgramStarts) {
    Lines handed = Run("extract",
                       "[Unrar]\ninternal_rar=internal\nrar_path=/tools/winrar\n"
                       "[unace]\ninternal_ace=winace\nace_path=/tools/winace\n");
    EXPECT_EQ(handed, (Lines{"dialog unrar", "launch [/tools/winace] [" + out + "/set.ace]"}));
    EXPECT_EQ(sources, Lines{out + "/set.rar"}) << "the dialog picks the first volume itself";
}

TEST_F(HandOffTest, InternalAceWithWinrarStartsTheProgramThenShowsTheUnaceDialog) {
    Lines handed = Run("extract",
                       "[Unrar]\ninternal_rar=winrar\nrar_path=/tools/winrar\n"
                       "[unace]\ninternal_ace=internal\nace_path=/tools/winace\n");
    EXPECT_EQ(handed, (Lines{"launch [/tools/winrar] [" + out + "/set.rar]", "dialog unace"}));
    EXPECT_EQ(sources, Lines{out + "/set.ace"});
}

TEST_F(HandOffTest, OtherValuesHandNothingOffAndCaseCounts) {
    EXPECT_EQ(Run("extract",
                  "[Unrar]\ninternal_rar=Internal\nrar_path=/tools/winrar\n"
                  "[unace]\ninternal_ace=none\nace_path=/tools/winace\n"),
              Lines{});
}

TEST_F(HandOffTest, AnAceArchiveThatTheUnrarDialogExtractedIsHandedOnToo) {
    Lines handed = Run("extract",
                       "[Unrar]\ninternal_rar=internal\n"
                       "[unace]\ninternal_ace=winace\nace_path=/tools/winace\n",
                       "out", [&] {
                           std::filesystem::remove(out + "/set.ace");
                           std::filesystem::remove(out + "/zzz.ace");
                           in_dialog = [&] { WriteFile(out + "/inner.ace", "x"); };
                       });
    EXPECT_EQ(handed, (Lines{"dialog unrar", "launch [/tools/winace] [" + out + "/inner.ace]"}));
}

TEST_F(HandOffTest, AnArchiveOfOneKindOnlyHandsOffThatKind) {
    Lines handed = Run("extract", kBoth, "out", [&] {
        std::filesystem::remove(out + "/set.ace");
        std::filesystem::remove(out + "/zzz.ace");
    });
    EXPECT_EQ(handed, Lines{"launch [/tools/winrar] [" + out + "/set.rar]"});
}

TEST_F(HandOffTest, AProgramThatCannotStartOrIsNotSetIsReported) {
    struct Case {
        const char *situation;
        std::string settings;
        std::string message_start;
        int icon;
    } cases[] = {
        {"cannot start", "[Unrar]\ninternal_rar=winrar\nrar_path=/no/such/winrar\n", "cannot start the RAR program",
         kCritical},
        {"no program set", "[unace]\ninternal_ace=winace\n", "no ACE program is set", kExclamation},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        all.clear();
        launches_before_dialog.clear();
        Run("extract", c.settings, "out", [&] { ui->launch_starts = false; });
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].text.rfind(c.message_start, 0), 0u) << ui->messages[0].text;
        EXPECT_EQ(ui->messages[0].style & 0x70, c.icon);
    }
}

TEST_F(HandOffTest, TheMenusOpenEachDialogAfreshOnTheOutputFolder) {
    Settings("[settings]\nopen=extract\nnewdir=new\n");
    WriteFile(OutputFolder() + "/set.part2.rar", "x");
    WriteFile(OutputFolder() + "/set.part1.rar", "x");
    Start(InputFolder());
    form->iHm_dir_sortie.SetPath(OutputFolder());
    ui->drive_modal = [&](Form &shown) {
        auto &dialog = dynamic_cast<ArchiveDialog &>(shown);
        dialog.EnsureLoaded();
        sources.push_back(shown.Name() + " " + dialog.iHm_source.Text());
        dialog.iHm_source.SetText("typed");
        dialog.ihm_cancel.Click();
    };
    for (MenuItem *menu : {&form->menu_unrar, &form->menu_unace, &form->menu_unrar}) {
        EXPECT_TRUE(menu->Enabled());
        menu->Click();
    }
    EXPECT_EQ(sources, (Lines{"unrar " + OutputFolder() + "/set.part1.rar", "unace " + OutputFolder() + "/",
                              "unrar " + OutputFolder() + "/set.part1.rar"}));
}

TEST_F(HandOffTest, TheMainWindowHoldsTheDialogOfEveryKind) {
    Settings("[settings]\nopen=extract\nnewdir=new\n");
    Start(InputFolder());
    for (const NestedKind &kind : NestedKinds()) {
        ArchiveDialog *dialog = form->NestedDialog(kind.dialog);
        ASSERT_NE(dialog, nullptr) << kind.dialog;
        EXPECT_EQ(dialog->Name(), kind.dialog);
    }
    EXPECT_EQ(form->NestedDialog("unzip"), nullptr);
}

// The kinds handed on are the ones the "not tested" line names after a run over the zip
// archives of an input folder: by the name's ending, else by the first bytes.
TEST(NestedKindsTest, TheNotTestedLineNamesThemByEndingOrFirstBytes) {
    TempDir folder;
    const std::string ace_head = std::string(7, '\0') + "**ACE**";
    for (auto [name, bytes] : std::initializer_list<std::pair<const char *, std::string>>{
             {"set.RAR", "x"},
             {"set.ace", "x"},
             {"rar.bin", std::string("Rar!\x1A\x07\x01\x00", 8) + "header"},
             {"ace.bin", ace_head},
             {"ace_cut.bin", ace_head.substr(0, 10)},
             {"plain.txt", "just some text"}})
        WriteFile(folder / name, bytes);
    EXPECT_EQ(FindNotTested(folder.Path()).Line(), "not tested: 2 ace, 2 rar archives");
}

// Each row's dialog is the one named in it, and on its own picks the archive the row's
// first-volume pattern names: the hand-off names one archive, the dialog opens the same.
TEST(NestedKindsTest, EachKindsDialogPicksTheFirstVolumeItsRowNames) {
    TempDir folder;
    HeadlessUi ui(folder.Path());
    FolderList output_folder("iHm_dir_sortie", nullptr, {});
    ASSERT_FALSE(NestedKinds().empty());
    for (const NestedKind &kind : NestedKinds()) {
        SCOPED_TRACE(std::string(kind.kind));
        std::filesystem::remove_all(folder.Path() + "/set");
        std::filesystem::create_directory(folder.Path() + "/set");
        output_folder.SetPath(folder.Path() + "/set");
        const std::string ending(kind.ending);
        for (const std::string &name :
             {"b.part2" + ending, "a.part1" + ending, "a.part1" + ending + ".txt", std::string("z.zip")})
            WriteFile(folder.Path() + "/set/" + name, "x");
        EXPECT_EQ(FindNestedKind(kind.dialog), &kind);
        std::unique_ptr<ArchiveDialog> dialog = kind.make_dialog(ui, output_folder);
        EXPECT_EQ(dialog->Name(), kind.dialog);
        dialog->EnsureLoaded();
        FolderListing listing;
        const std::string named =
            listing.First(folder.Path() + "/set/" + std::string(kind.first_volume), FolderListing::Kinds::kFiles);
        EXPECT_EQ(named, "a.part1" + ending);
        EXPECT_EQ(dialog->iHm_source.Text(), folder.Path() + "/set/" + named);
        dialog->Unload();
    }
    EXPECT_EQ(FindNestedKind("unzip"), nullptr);
}

}  // namespace
}  // namespace zelk::testing
