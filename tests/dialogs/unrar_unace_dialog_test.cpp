// The unrar and unace dialogs on a headless Ui, against scripted RAR and ACE libraries:
// the load, the two pickers, the destination check, the lines of an extraction and
// Cancel between two entries.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "backends/ace/ace_library.h"
#include "backends/rar/rar_library.h"
#include "dialogs/browse.h"
#include "dialogs/unace_form.h"
#include "dialogs/unrar_form.h"
#include "settings/program_values.h"
#include "support/temp_dir.h"
#include "toolkit/headless_ui.h"

namespace zelk::testing {
namespace {

using Lines = std::vector<std::string>;

// One archive as either fake library plays it.
struct Script {
    bool opens = true;
    std::vector<std::pair<std::string, bool>> entries;  // name, extracts
    std::function<void(size_t)> on_entry;               // called as entry i is extracted
    // Observed.
    std::vector<std::string> destinations;
    int opens_under_way = 0, most_opens_under_way = 0;
    size_t next = 0;
};
Script *script = nullptr;
int handle_token;

void Opened() { script->most_opens_under_way = std::max(script->most_opens_under_way, ++script->opens_under_way); }
bool NextEntry(char *name_field, size_t size) {
    if (script->next >= script->entries.size()) return false;
    std::memset(name_field, 0, size);
    const std::string &name = script->entries[script->next++].first;
    std::memcpy(name_field, name.data(), name.size());
    return true;
}
bool ExtractEntry(const char *destination) {
    script->destinations.push_back(destination);
    if (script->on_entry) script->on_entry(script->next - 1);
    return script->entries[script->next - 1].second;
}

RarHandle RarOpen(RarOpenRecord *r) {
    r->open_result = script->opens ? 0 : RAR_E_BAD_ARCHIVE;
    if (!script->opens) return nullptr;
    Opened();
    return &handle_token;
}
void RarPassword(RarHandle, const char *) {}
int32_t RarRead(RarHandle, RarHeaderRecord *r) {
    return NextEntry(r->file_name, sizeof r->file_name) ? 0 : RAR_E_END_ARCHIVE;
}
int32_t RarProcess(RarHandle, int32_t, const char *, const char *name) {
    return ExtractEntry(name) ? 0 : RAR_E_BAD_DATA;
}
int32_t RarClose(RarHandle) {
    --script->opens_under_way;
    return 0;
}
const RarLibrary kFakeRar = {RarOpen, RarPassword, RarRead, RarProcess, RarClose};

AceHandle AceOpen(AceOpenRecord *r) {
    r->open_result = script->opens ? 0 : ACE_ERROR_NOT_ACE;
    if (!script->opens) return nullptr;
    Opened();
    return &handle_token;
}
int32_t AcePassword(AceHandle, const char *) { return 0; }
int32_t AceRead(AceHandle, AceHeaderRecord *r) {
    return NextEntry(r->file_name, sizeof r->file_name) ? 0 : ACE_END_OF_ARCHIVE;
}
int32_t AceProcess(AceHandle, int32_t, const char *name) { return ExtractEntry(name) ? 0 : ACE_ERROR_CRC; }
int32_t AceClose(AceHandle) {
    --script->opens_under_way;
    return 0;
}
const AceLibrary kFakeAce = {AceOpen, AcePassword, AceRead, AceProcess, AceClose};

// What tells the two dialogs apart in these tests.
struct Kind {
    const char *label;
    const char *extension;  // ".rar"
    std::function<std::unique_ptr<ArchiveDialog>(Ui &, const FolderList &)> make;
    std::function<std::string(int)> result_line;  // the line for a result
    int open_failure;                             // the back-end's result when nothing opens
    std::string caption, button, filter;
};

void PrintTo(const Kind &kind, std::ostream *os) { *os << kind.label; }

const Kind kKinds[] = {
    {"unrar", ".rar", [](Ui &ui, const FolderList &out) { return std::make_unique<UnrarForm>(ui, out); },
     [](int n) {
         return n == -1  ? std::string("Failed to open RAR archive !")
                : n == 0 ? std::string("Nothing to extract or failed !")
                         : std::to_string(n) + " file(s) extracted !";
     },
     -1, "Unrar", "Unrar", "Rar | *.rar| all files| *.*"},
    {"unace", ".ace", [](Ui &ui, const FolderList &out) { return std::make_unique<UnaceForm>(ui, out); },
     [](int n) { return "ACEExtract returned: " + std::to_string(n); }, 0, "unace", "Unace",
     "ace | *.ace| all files| *.*"},
};

class DialogTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        script = &fake;
        AllowCancel = 0;
        SameDir = 0;
        BrowseStart.clear();
        BrowseResult = "left by an earlier pick/";
        std::filesystem::create_directories(Out());
        output_folder.SetPath(Out());
        // The folder picker: whatever the test's `pick_folder` does, then it closes.
        ui.drive_modal = [this](Form &shown) {
            if (shown.Name() == "browse") {
                start_seen = BrowseStart;
                if (pick_folder) pick_folder();
            }
        };
    }
    void TearDown() override {
        AllowCancel = 0;
        script = nullptr;
    }
    std::string Out() const { return root / "out"; }
    ArchiveDialog &Open() {
        dialog->EnsureLoaded();
        return *dialog;
    }
    std::string Ext() const { return GetParam().extension; }
    // Extracts fake's entries into an existing folder.
    ArchiveDialog &Extract() {
        ArchiveDialog &d = Open();
        d.Ihm_dest.SetText(Out() + "/");
        d.IhM_unrar.Click();
        return d;
    }

    // The scripted libraries in place of the real ones for the test's life.
    LibraryBinding<RarLibrary>::ScopedFake rar_in_place{RarLibraryBinding(), kFakeRar};
    LibraryBinding<AceLibrary>::ScopedFake ace_in_place{AceLibraryBinding(), kFakeAce};
    TempDir root;
    Script fake;
    HeadlessUi ui{root.Path()};
    FolderList output_folder{"iHm_dir_sortie", nullptr, {}};
    std::unique_ptr<ArchiveDialog> dialog = GetParam().make(ui, output_folder);
    std::function<void()> pick_folder;
    std::string start_seen = "(not opened)";
};

TEST_P(DialogTest, ShowsItsCaptionsAndNames) {
    ArchiveDialog &d = Open();
    EXPECT_EQ(d.Name(), GetParam().label);
    EXPECT_EQ(d.Caption(), GetParam().caption);
    EXPECT_EQ(d.IhM_unrar.Caption(), GetParam().button);
    EXPECT_EQ(d.ihm_cancel.Caption(), "Cancel");
    EXPECT_EQ(d.Frame1.Caption(), "From");
    EXPECT_EQ(d.Frame2.Caption(), "To");
    EXPECT_EQ(d.Info.Caption(), "Info(s)");
    EXPECT_EQ(d.ihm_Location1.Caption(), "...");
    EXPECT_EQ(d.IhM_location2.Caption(), "...");
    EXPECT_TRUE(d.Borders().fixed);
    EXPECT_FALSE(d.Borders().minimize_box);
    EXPECT_FALSE(d.Borders().maximize_box);
}

TEST_P(DialogTest, LoadOffersTheFirstArchiveOfTheOutputFolderByName) {
    const std::string e = Ext();
    struct Case {
        const char *situation;
        Lines files;
        std::string offered;  // after the folder's '/'
    } cases[] = {
        {"no archive: only the folder", {"notes.txt"}, ""},
        {"the first volume of a numbered set", {"set.part02" + e, "set.part01" + e, "x.txt"}, "set.part01" + e},
        {"case is ignored",
         {"B" + e, "a" + std::string(e == ".rar" ? ".RAR" : ".ACE")},
         "a" + std::string(e == ".rar" ? ".RAR" : ".ACE")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        std::filesystem::remove_all(Out());
        std::filesystem::create_directories(Out());
        for (const std::string &f : c.files) WriteFile(Out() + "/" + f, "x");
        dialog->Unload();
        ArchiveDialog &d = Open();
        EXPECT_EQ(d.iHm_source.Text(), Out() + "/" + c.offered);
        EXPECT_EQ(BrowseResult, "") << "each opening forgets the last pick";
        EXPECT_TRUE(d.IhM_info.Lines().empty());
    }
}

TEST_P(DialogTest, FileOpenDialogGivesThePickOrWhatItHeldBefore) {
    ArchiveDialog &d = Open();
    std::vector<std::string> picks = {"", "/a/first" + Ext(), ""};
    size_t shown = 0;
    ui.pick_file = [&](FileOpenDialog &f) {
        EXPECT_EQ(f.flags, 4);
        EXPECT_EQ(f.filter, GetParam().filter);
        if (!picks[shown].empty()) f.file_name = picks[shown];
        ++shown;
    };
    d.ihm_Location1.Click();
    EXPECT_EQ(d.iHm_source.Text(), "") << "cancelled before any pick";
    d.ihm_Location1.Click();
    EXPECT_EQ(d.iHm_source.Text(), "/a/first" + Ext());
    d.ihm_Location1.Click();
    EXPECT_EQ(d.iHm_source.Text(), "/a/first" + Ext()) << "cancelled after a pick";
    d.Unload();
    Open();
    ui.pick_file = [](FileOpenDialog &) {};
    d.ihm_Location1.Click();
    EXPECT_EQ(d.iHm_source.Text(), "") << "a new opening holds no earlier pick";
}

TEST_P(DialogTest, FolderPickerFillsTheDestinationAndStartsBesideTheSource) {
    WriteFile(Out() + "/set" + Ext(), "x");
    struct Case {
        const char *situation;
        int16_t same_dir;
        std::string source;
        std::string start;   // BrowseStart as the picker saw it
        std::string picked;  // set by the picker; empty: cancelled
        std::string dest;
    } cases[] = {
        {"cancelled, nothing picked since the load", 0, "", "(kept)", "", ""},
        {"a folder picked", 0, "", "(kept)", "/picked/", "/picked/"},
        {"same dir: the source's folder", -1, Out() + "/set" + Ext(), Out() + "/", "", ""},
        {"same dir: a source that matches nothing is taken whole", -1, Out() + "/gone" + Ext(), Out() + "/gone" + Ext(),
         "", ""},
        {"same dir: a pattern gives its folder", -1, Out() + "/*" + Ext(), Out() + "/", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        dialog->Unload();
        ArchiveDialog &d = Open();
        SameDir = c.same_dir;
        BrowseStart = "(kept)";
        d.iHm_source.SetText(c.source);
        pick_folder = [&] {
            if (!c.picked.empty()) BrowseResult = c.picked;
        };
        d.IhM_location2.Click();
        EXPECT_EQ(start_seen, c.start);
        EXPECT_EQ(d.Ihm_dest.Text(), c.dest);
    }
}

TEST_P(DialogTest, DestinationMustBeAnExistingFolderWithItsSlash) {
    fake.entries = {{"a.txt", true}};
    std::filesystem::create_directories(Out() + "/dest");
    WriteFile(Out() + "/file", "x");
    struct Case {
        const char *situation;
        std::string dest;
        bool accepted;
    } cases[] = {
        {"empty", "", false},
        {"no trailing slash", Out() + "/dest", false},
        {"missing folder", Out() + "/missing/", false},
        {"a file", Out() + "/file/", false},
        {"an existing folder with its slash", Out() + "/dest/", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.situation);
        fake.next = 0;
        fake.destinations.clear();
        ui.messages.clear();
        ArchiveDialog &d = Open();
        d.IhM_info.AddItem("from before");
        d.Ihm_dest.SetText(c.dest);
        d.IhM_unrar.Click();
        if (c.accepted) {
            EXPECT_TRUE(ui.messages.empty());
            EXPECT_EQ(fake.destinations, Lines{c.dest + "a.txt"});
            EXPECT_EQ(d.IhM_info.Lines(), (Lines{"processing a.txt", GetParam().result_line(1)}));
        } else {
            ASSERT_EQ(ui.messages.size(), 1u);
            EXPECT_EQ(ui.messages[0].text, "looks like a field is empty");
            EXPECT_EQ(ui.messages[0].title, "error");
            EXPECT_EQ(ui.messages[0].style & 0x70, kCritical);
            EXPECT_TRUE(fake.destinations.empty());
            EXPECT_TRUE(d.IhM_info.Lines().empty()) << "the list is cleared first";
        }
    }
}

TEST_P(DialogTest, ThreeEntriesGiveThreeLinesAsTheyComeThenTheSelectedResult) {
    fake.entries = {{"a.txt", true}, {"sub/b.txt", true}, {"c.txt", true}};
    std::vector<int> lines_while_extracting;
    fake.on_entry = [&](size_t) { lines_while_extracting.push_back(dialog->IhM_info.ListCount()); };
    ArchiveDialog &d = Extract();
    EXPECT_EQ(d.IhM_info.Lines(),
              (Lines{"processing a.txt", "processing sub/b.txt", "processing c.txt", GetParam().result_line(3)}));
    EXPECT_EQ(d.IhM_info.ListIndex(), 3);
    EXPECT_EQ(fake.destinations[1], Out() + "/sub/b.txt");
    // The RAR back-end shows an entry's line before extracting it, the ACE back-end after.
    EXPECT_EQ(lines_while_extracting,
              (std::vector<int>{Ext() == ".rar" ? 1 : 0, Ext() == ".rar" ? 2 : 1, Ext() == ".rar" ? 3 : 2}));
    EXPECT_GE(d.IhM_info.RefreshCount(), 3) << "repainted after every entry";
}

TEST_P(DialogTest, FailuresEndWithTheResultLineAndSayWhy) {
    {
        SCOPED_TRACE("every entry fails");
        fake.entries = {{"a.txt", false}, {"b.txt", false}};
        ArchiveDialog &d = Extract();
        ASSERT_EQ(d.IhM_info.ListCount(), 3);
        EXPECT_EQ(d.IhM_info.Lines().back(), GetParam().result_line(0));
        EXPECT_EQ(d.IhM_info.List(0).rfind("processing a.txt", 0), 0u);
    }
    {
        SCOPED_TRACE("not an archive");
        fake = Script{};
        fake.opens = false;
        ArchiveDialog &d = Extract();
        ASSERT_EQ(d.IhM_info.ListCount(), 1) << "the result line alone, as the dialog gives it";
        EXPECT_EQ(d.IhM_info.List(0), GetParam().result_line(GetParam().open_failure));
        EXPECT_EQ(d.IhM_info.LineTip(0).rfind("not opened: ", 0), 0u) << "its tip says why: " << d.IhM_info.LineTip(0);
        EXPECT_TRUE(d.IhM_info.LineFailed(0)) << "drawn in the error colour";
    }
}

TEST_P(DialogTest, CancelStopsBetweenTwoEntriesAndNoExtractionStartsInsideAnother) {
    AllowCancel = -1;
    fake.entries = {{"a", true}, {"b", true}, {"c", true}, {"d", true}};
    int events = 0;
    ui.on_events = [&] {
        if (++events != 2) return;
        dialog->IhM_unrar.Click();   // a second extract, ignored
        dialog->ihm_cancel.Click();  // stops after this entry
    };
    ArchiveDialog &d = Extract();
    EXPECT_EQ(fake.most_opens_under_way, 1);
    EXPECT_EQ(fake.destinations.size(), 2u);
    EXPECT_TRUE(d.IsLoaded()) << "the dialog stays to show what was done";
    ASSERT_GE(d.IhM_info.ListCount(), 2);
    EXPECT_EQ(d.IhM_info.Lines().back(), GetParam().result_line(2));
    EXPECT_EQ(d.IhM_info.List(d.IhM_info.ListCount() - 2), "stopped by Cancel");
    d.ihm_cancel.Click();
    EXPECT_FALSE(d.IsLoaded()) << "Cancel after the extraction closes the dialog";
}

TEST_P(DialogTest, CloseBoxDuringAnExtractionClosesOnceItHasStopped) {
    AllowCancel = -1;
    fake.entries = {{"a", true}, {"b", true}, {"c", true}};
    bool closed_at_once = true;
    ui.on_events = [&] {
        if (fake.destinations.size() == 1) closed_at_once = dialog->QueryClose();
    };
    ArchiveDialog &d = Extract();
    EXPECT_FALSE(closed_at_once);
    EXPECT_EQ(fake.destinations.size(), 1u);
    EXPECT_FALSE(d.IsLoaded());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogTest, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zelk::testing
