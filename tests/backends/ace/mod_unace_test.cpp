// mod_unace_test.cpp: ExtractAce against a scripted fake library (the order of its steps)
// and against the real libunace.so over the shared fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "backends/ace/ace_library.h"
#include "backends/ace/mod_unace.h"
#include "backends/overwrite_choice.h"
#include "settings/program_values.h"
#include "test_support.h"
#include "toolkit/headless_ui.h"

namespace zelk {
namespace {

using acetest::TempDir;

// The fake library: a list of entries, each with the result ACEProcessFile gives, and a
// record of every call.
struct FakeAce {
    struct Entry {
        std::string name;
        int32_t result;
    };
    std::vector<Entry> entries;
    uint32_t open_result = 0;
    std::vector<std::string> calls;
    std::vector<std::string> dest_names;
    std::string password;
    size_t next = 0;
    ListBox *list = nullptr;
    // The list as each ACEProcessFile call saw it: lines present, line selected.
    std::vector<std::pair<int, int>> list_at_process;
};
FakeAce *fake = nullptr;
int dummy_handle;

AceHandle FakeOpen(AceOpenRecord *record) {
    fake->calls.push_back(std::string("open ") + record->archive_name + " " + std::to_string(record->open_mode));
    record->open_result = fake->open_result;
    return fake->open_result == 0 ? &dummy_handle : nullptr;
}
int32_t FakeSetPassword(AceHandle, const char *password) {
    fake->calls.push_back("password");
    fake->password = password;
    return 0;
}
int32_t FakeReadHeader(AceHandle handle, AceHeaderRecord *header) {
    EXPECT_EQ(handle, &dummy_handle);
    if (fake->next >= fake->entries.size()) return ACE_END_OF_ARCHIVE;
    std::memset(header->file_name, 0, sizeof header->file_name);
    const std::string &name = fake->entries[fake->next].name;
    std::memcpy(header->file_name, name.data(), std::min(name.size(), sizeof header->file_name));
    return 0;
}
int32_t FakeProcessFile(AceHandle, int32_t operation, const char *dest_name) {
    EXPECT_EQ(operation, ACE_EXTRACT);
    fake->dest_names.push_back(dest_name);
    fake->list_at_process.push_back({fake->list->ListCount(), fake->list->ListIndex()});
    return fake->entries[fake->next++].result;
}
int32_t FakeClose(AceHandle) {
    fake->calls.push_back("close");
    return 0;
}
const AceLibrary kFakeCalls = {FakeOpen, FakeSetPassword, FakeReadHeader, FakeProcessFile, FakeClose};

// Records every change of selection with the number of lines present at that moment.
class SelectionLog : public ControlView {
public:
    explicit SelectionLog(const ListBox &list) : list_(list) {}
    void ModelChanged() override {
        if (list_.ListIndex() != last_index_) selections.push_back({list_.ListCount(), list_.ListIndex()});
        last_index_ = list_.ListIndex();
    }
    std::vector<std::pair<int, int>> selections;

private:
    const ListBox &list_;
    int last_index_ = -1;
};

class ExtractAceWithFake : public ::testing::Test {
protected:
    void SetUp() override {
        list_.AttachView(&view_);
        fake = &library_;
        library_.list = &list_;
        fake_in_place_.emplace(AceLibraryBinding(), kFakeCalls);
        AllowCancel = 0;
    }
    void TearDown() override {
        fake_in_place_.reset();
        fake = nullptr;
        AllowCancel = 0;
    }
    void AddEntries(int count, int32_t result) {
        for (int i = 1; i <= count; ++i) library_.entries.push_back({"f" + std::to_string(i) + ".txt", result});
    }
    std::optional<LibraryBinding<AceLibrary>::ScopedFake> fake_in_place_;
    FakeAce library_;
    ListBox list_{"IhM_info", nullptr, {}};
    SelectionLog view_{list_};
    HeadlessUi ui_{"/nonexistent"};
};

TEST_F(ExtractAceWithFake, TwentyFiveEntriesSelectLinesEightAndEighteenBeforeTheirLines) {
    AddEntries(25, 0);
    EXPECT_EQ(ExtractAce("/in/a.ace", "/out", "", list_, ui_), 25);
    ASSERT_EQ(list_.ListCount(), 25);
    EXPECT_EQ(list_.List(0), "processing f1.txt");
    EXPECT_EQ(list_.List(24), "processing f25.txt");
    // Each entry's line is added after its extraction: the 10th extraction sees 9 lines.
    EXPECT_EQ(library_.list_at_process[9], std::make_pair(9, -1));
    // ... and the selection comes before its line: line 8 is selected while 9 lines are
    // there, line 18 while 19 are.
    EXPECT_EQ(view_.selections, (std::vector<std::pair<int, int>>{{9, 8}, {19, 18}}));
    EXPECT_EQ(library_.list_at_process[10], std::make_pair(10, 8));
    EXPECT_EQ(list_.ListIndex(), 18);
    EXPECT_EQ(list_.RefreshCount(), 25);
    EXPECT_EQ(library_.calls.back(), "close");
    EXPECT_EQ(ui_.events_processed, 0);
}

TEST_F(ExtractAceWithFake, EveryFailedEntryStillGetsItsLineWithTheReason) {
    library_.entries = {{"C:\\x", ACE_ERROR_UNSAFE_NAME}, {"b.txt", ACE_ERROR_CRC}, {"c.txt", ACE_ERROR_EXISTS}};
    EXPECT_EQ(ExtractAce("/in/a.ace", "/out/", "", list_, ui_), 0);
    ASSERT_EQ(list_.ListCount(), 3);
    EXPECT_EQ(list_.List(0), "processing C:\\x  (refused: the name leaves the destination folder)");
    EXPECT_EQ(list_.List(1), "processing b.txt  (crc error)");
    EXPECT_EQ(list_.List(2), "processing c.txt  (kept: the file exists already)");
    EXPECT_EQ(list_.ListIndex(), -1) << "no line count - 2 while nothing was extracted";
}

// The extraction hands back what became of the archive and each entry, so that nothing
// has to count the dialog's lines to learn it.
TEST_F(ExtractAceWithFake, TheExtractionHandsBackItsOutcome) {
    library_.entries = {{"a.txt", 0}, {"b.txt", ACE_ERROR_CRC}, {"c.txt", 0}};
    ExtractionOutcome outcome;
    EXPECT_EQ(ExtractAce("/in/a.ace", "/out/", "", list_, ui_, nullptr, nullptr, &outcome), 2);
    EXPECT_EQ(list_.FirstFailed(), 1) << "the failed entry's line alone is drawn as a failure";
    EXPECT_FALSE(list_.LineFailed(2));
    EXPECT_TRUE(outcome.opened);
    EXPECT_EQ(outcome.entries, 3);
    EXPECT_EQ(outcome.extracted, 2);
    EXPECT_EQ(outcome.failed_entries, std::vector<std::string>{"b.txt"});
    EXPECT_FALSE(outcome.Whole()) << "an entry failed";

    library_.entries = {{"a.txt", 0}};
    library_.next = 0;
    ExtractionOutcome whole;
    ExtractAce("/in/a.ace", "/out/", "", list_, ui_, nullptr, nullptr, &whole);
    EXPECT_TRUE(whole.Whole());
}

TEST_F(ExtractAceWithFake, ADestinationWithOrWithoutItsSlashGivesTheSameName) {
    library_.entries = {{"a.txt", 0}, {"sub/b.txt", 0}};
    ExtractAce("/in/a.ace", "/out", "", list_, ui_);
    library_.next = 0;
    ExtractAce("/in/a.ace", "/out/", "", list_, ui_);
    EXPECT_EQ(library_.dest_names,
              (std::vector<std::string>{"/out/a.txt", "/out/sub/b.txt", "/out/a.txt", "/out/sub/b.txt"}));
}

TEST_F(ExtractAceWithFake, AnArchiveThatDoesNotOpenGivesZeroAndNoLine) {
    library_.open_result = ACE_ERROR_NOT_ACE;
    AddEntries(3, 0);
    EXPECT_EQ(ExtractAce("/in/a.ace", "/out", "secret", list_, ui_), 0);
    EXPECT_EQ(list_.ListCount(), 0);
    EXPECT_EQ(library_.calls, std::vector<std::string>{"open /in/a.ace 1"}) << "not even closed";
}

TEST_F(ExtractAceWithFake, TheOverwriteTickReachesTheLibraryAsItsOpenMode) {
    OverwriteExisting = -1;
    ExtractAce("/in/a.ace", "/out", "", list_, ui_);
    OverwriteExisting = 0;
    ExtractAce("/in/a.ace", "/out", "", list_, ui_);
    EXPECT_EQ(library_.calls, (std::vector<std::string>{
                                  "open /in/a.ace " + std::to_string(ACE_OPEN_EXTRACT | ACE_OPEN_REPLACE_EXISTING),
                                  "close", "open /in/a.ace 1", "close"}));
}

TEST_F(ExtractAceWithFake, ThePasswordGoesToTheLibraryOnlyWhenGiven) {
    AddEntries(1, 0);
    ExtractAce("/in/a.ace", "/out", "", list_, ui_);
    EXPECT_EQ(std::count(library_.calls.begin(), library_.calls.end(), "password"), 0);
    library_.next = 0;
    ExtractAce("/in/a.ace", "/out", "pw", list_, ui_);
    EXPECT_EQ(library_.password, "pw");
    EXPECT_EQ(library_.calls,
              (std::vector<std::string>{"open /in/a.ace 1", "close", "open /in/a.ace 1", "password", "close"}));
}

TEST_F(ExtractAceWithFake, EventsAreHandledAfterEachEntryOnlyWithAllowCancel) {
    AddEntries(4, 0);
    int lines_at_events = -1;
    ui_.on_events = [&] { lines_at_events = list_.ListCount(); };
    AllowCancel = -1;
    ExtractAce("/in/a.ace", "/out", "", list_, ui_);
    EXPECT_EQ(ui_.events_processed, 4);
    EXPECT_EQ(lines_at_events, 4) << "after the entry's line";
}

TEST(ExtractAceLoading, AMissingLibraryGivesOneMessageForTheWholeRunAndZeroEachTime) {
    // A program folder without libunace.so, and none on the system's library path.
    TempDir empty;
    HeadlessUi ui(empty.Path());
    ListBox list("IhM_info", nullptr, {});
    if (std::filesystem::exists("/usr/lib/libunace.so") || std::filesystem::exists("/usr/local/lib/libunace.so"))
        GTEST_SKIP() << "a libunace.so is installed system-wide";
    LibraryBinding<AceLibrary>::ScopedFileName fresh_load(AceLibraryBinding(), "libunace.so");
    for (int archive = 0; archive < 3; ++archive) EXPECT_EQ(ExtractAce("/in/a.ace", "/out", "", list, ui), 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].text.find("libunace.so"), std::string::npos);
    EXPECT_EQ(ui.messages[0].style, kCritical);
    EXPECT_EQ(ui.messages[0].title, "error");
    EXPECT_EQ(list.ListCount(), 0);
}

// Through the real library, from the program folder, on archives of the test writer.
TEST(ExtractAceLibrary, TwentyFiveEntriesAndAHostileOneFromTheWriter) {
    TempDir dir;
    std::vector<acetest::WriterEntry> entries;
    for (int i = 1; i <= 25; ++i) {
        acetest::WriterEntry e;
        e.name = "set\\f" + std::to_string(i) + ".txt";
        e.data = acetest::TextData(100 + 37 * i, i);
        entries.push_back(e);
    }
    acetest::WriterEntry hostile;
    hostile.name = "C:C:..\\..\\evil.txt";
    hostile.data = acetest::TextData(50, 99);
    entries.insert(entries.begin() + 3, hostile);
    acetest::WriteFile(dir / "set.ace", acetest::WriteArchive(entries));

    HeadlessUi ui(ZELK_PROGRAM_DIR);
    ListBox list("IhM_info", nullptr, {});
    const std::string out = dir / "out";
    EXPECT_EQ(ExtractAce(dir / "set.ace", out, "", list, ui), 25);
    ASSERT_EQ(list.ListCount(), 26);
    EXPECT_EQ(list.List(3), "processing C:C:../../evil.txt  (refused: the name leaves the destination folder)");
    EXPECT_EQ(list.List(25), "processing set/f25.txt");
    EXPECT_EQ(list.ListIndex(), 18);
    for (int i = 1; i <= 25; ++i)
        EXPECT_EQ(acetest::ReadFile(out + "/set/f" + std::to_string(i) + ".txt"), acetest::TextData(100 + 37 * i, i));
    EXPECT_EQ(acetest::FilesBelow(dir.Path()).size(), 26u) << "the archive and the 25 files, nothing else";
}

// Through the real library, from the program folder.
class ExtractAceFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = acetest::AceFixtures();
        if (folder_.empty()) GTEST_SKIP() << "the shared ACE fixtures (" ZELK_SHARED_FIXTURES "/ace) are absent";
    }
    std::string folder_;
    HeadlessUi ui_{ZELK_PROGRAM_DIR};
    ListBox list_{"IhM_info", nullptr, {}};
};

TEST_F(ExtractAceFixtures, EveryArchiveExtractsAsTheManifestSays) {
    const auto manifest = acetest::ReadManifest(folder_);
    for (const auto &[file, archive] : manifest) {
        TempDir out;
        list_.Clear();
        const int32_t count = ExtractAce(folder_ + "/" + file, out.Path(), "", list_, ui_);
        int expected = 0;
        for (const auto &entry : archive.entries) {
            if (file == "crc_error.ace" && entry.name == "bad.txt") {
                EXPECT_FALSE(std::filesystem::exists(out / entry.name));
                continue;
            }
            ++expected;
            if (!entry.folder) {
                EXPECT_EQ(acetest::Sha256(acetest::ReadFile(out / entry.name)), entry.sha256)
                    << file << ": " << entry.name;
            }
        }
        EXPECT_EQ(count, expected) << file;
        EXPECT_EQ(list_.ListCount(), static_cast<int>(archive.entries.size())) << file;
    }
    EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(ExtractAceFixtures, ALaterVolumeOrANonArchiveGivesZeroAndNoLine) {
    TempDir out;
    EXPECT_EQ(ExtractAce(folder_ + "/multivol.c00", out.Path(), "", list_, ui_), 0);
    EXPECT_EQ(ExtractAce(folder_ + "/MANIFEST.txt", out.Path(), "", list_, ui_), 0);
    EXPECT_EQ(list_.ListCount(), 0);
}

TEST_F(ExtractAceFixtures, CrcErrorsAreShownOnTheirLines) {
    TempDir out;
    EXPECT_EQ(ExtractAce(folder_ + "/crc_error.ace", out.Path(), "", list_, ui_), 2);
    EXPECT_EQ(list_.Lines(), (std::vector<std::string>{"processing good.txt", "processing bad.txt  (crc error)",
                                                       "processing after.txt"}));
}

}  // namespace
}  // namespace zelk
