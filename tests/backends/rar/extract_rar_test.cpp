// extract_rar_test.cpp: ExtractRar's loop against a scripted fake of the RAR library.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "backends/rar/mod_unrar.h"
#include "backends/rar/rar_library.h"
#include "backends/overwrite_choice.h"
#include "settings/program_values.h"
#include "toolkit/headless_ui.h"

namespace zelk {
namespace {

// One archive as the fake library plays it, and what the program did with it.
struct FakeArchive {
    bool opens = true;
    struct Entry {
        std::string name;
        int32_t result = 0;
    };
    std::vector<Entry> entries;

    // Observed.
    std::string opened_name;
    uint32_t open_mode = 99;
    std::vector<std::string> passwords;
    int headers_read = 0;
    int closes = 0;
    int calls_after_failed_open = 0;
    std::vector<std::string> dest_names;
    std::vector<int> list_index_at_entry;  // the selection when each entry is processed
    const RarHeaderRecord *record = nullptr;
    bool same_record = true;
    bool record_was_zeroed = false;
    ListBox *list = nullptr;
};

FakeArchive *fake = nullptr;
int handle_token = 0;

RarHandle FakeOpen(RarOpenRecord *r) {
    fake->opened_name = r->archive_name ? r->archive_name : "";
    fake->open_mode = r->open_mode;
    r->open_result = fake->opens ? 0 : RAR_E_OPEN;
    return fake->opens ? &handle_token : nullptr;
}
void FakePassword(RarHandle, const char *p) {
    if (!fake->opens) ++fake->calls_after_failed_open;
    EXPECT_EQ(fake->headers_read, 0) << "password after a header";
    fake->passwords.push_back(p);
}
int32_t FakeRead(RarHandle h, RarHeaderRecord *r) {
    if (!fake->opens || h != &handle_token) ++fake->calls_after_failed_open;
    if (fake->headers_read == 0) {
        fake->record = r;
        RarHeaderRecord zero{};
        fake->record_was_zeroed = std::memcmp(r, &zero, sizeof zero) == 0;
    } else if (r != fake->record) {
        fake->same_record = false;
    }
    if (fake->headers_read >= static_cast<int>(fake->entries.size())) return RAR_E_END_ARCHIVE;
    const auto &e = fake->entries[fake->headers_read++];
    std::memset(r->file_name, 0, sizeof r->file_name);
    std::memcpy(r->file_name, e.name.data(), std::min(e.name.size(), sizeof r->file_name - 1));
    return 0;
}
int32_t FakeProcess(RarHandle, int32_t op, const char *path, const char *name) {
    EXPECT_EQ(op, RAR_EXTRACT);
    EXPECT_STREQ(path, "");
    fake->dest_names.push_back(name);
    fake->list_index_at_entry.push_back(fake->list->ListIndex());
    return fake->entries[fake->headers_read - 1].result;
}
int32_t FakeClose(RarHandle) {
    if (!fake->opens) ++fake->calls_after_failed_open;
    ++fake->closes;
    return 0;
}
const RarLibrary kFakeTable = {FakeOpen, FakePassword, FakeRead, FakeProcess, FakeClose};

class ExtractRarLoop : public ::testing::Test {
protected:
    void SetUp() override {
        fake = &archive;
        archive.list = &info;
        fake_in_place_.emplace(RarLibraryBinding(), kFakeTable);
        AllowCancel = 0;
    }
    void TearDown() override {
        fake_in_place_.reset();
        AllowCancel = 0;
        OverwriteExisting = 0;
        fake = nullptr;
    }
    int16_t Run(const std::string &password = "") { return ExtractRar("/in/set.rar", "/out/", password, info, ui); }
    void Entries(int n, int32_t result = 0) {
        for (int i = 1; i <= n; ++i) archive.entries.push_back({"file" + std::to_string(i) + ".txt", result});
    }

    std::optional<LibraryBinding<RarLibrary>::ScopedFake> fake_in_place_;
    FakeArchive archive;
    ListBox info{"IhM_info", nullptr, {}};
    HeadlessUi ui{"/nowhere"};
};

TEST_F(ExtractRarLoop, AnArchiveThatDoesNotOpenGivesMinusOneAndNoLine) {
    archive.opens = false;
    Entries(3);
    EXPECT_EQ(Run("pw"), -1);
    EXPECT_EQ(info.ListCount(), 0);
    EXPECT_EQ(archive.calls_after_failed_open, 0) << "not even closed";
    EXPECT_EQ(archive.opened_name, "/in/set.rar");
    EXPECT_EQ(archive.open_mode, 1u);
}

TEST_F(ExtractRarLoop, TheOverwriteTickReachesTheLibraryAsItsOpenMode) {
    struct Case {
        int16_t tick;
        uint32_t mode;
    };
    for (const Case c : {Case{0, RAR_OM_EXTRACT}, Case{-1, RAR_OM_EXTRACT | RAR_OM_REPLACE_EXISTING}}) {
        OverwriteExisting = c.tick;
        Run();
        EXPECT_EQ(archive.open_mode, c.mode) << c.tick;
    }
}

TEST_F(ExtractRarLoop, AnEmptyArchiveGivesZeroAndNoLine) {
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(info.ListCount(), 0);
    EXPECT_EQ(archive.closes, 1);
    EXPECT_TRUE(archive.record_was_zeroed);
}

TEST_F(ExtractRarLoop, TwentyFiveEntriesSelectLineEightThenEighteen) {
    Entries(25);
    EXPECT_EQ(Run(), 25);
    ASSERT_EQ(info.ListCount(), 25);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(info.List(i), "processing file" + std::to_string(i + 1) + ".txt");
    // The selection seen while entry i + 1 is processed is the one left after entry i.
    for (int i = 0; i < 25; ++i) {
        int expected = i < 10 ? -1 : i < 20 ? 8 : 18;
        EXPECT_EQ(archive.list_index_at_entry[i], expected) << "at entry " << i + 1;
    }
    EXPECT_EQ(info.ListIndex(), 18);
    EXPECT_EQ(info.RefreshCount(), 25);
    EXPECT_EQ(archive.closes, 1);
    EXPECT_TRUE(archive.same_record) << "one header record for the whole archive";
}

TEST_F(ExtractRarLoop, EntriesThatFailKeepTheirLineWithTheReason) {
    archive.entries = {{"../x", RAR_E_UNSAFE_NAME},       {"a.txt", 0},
                       {"b.txt", RAR_E_ENCRYPTED},        {"c.txt", RAR_E_BAD_DATA},
                       {"d/e.txt", RAR_E_MISSING_VOLUME}, {"l", RAR_E_UNSAFE_LINK}};
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(info.Lines(), (std::vector<std::string>{
                                "processing ../x  (refused: the name leaves the destination folder)",
                                "processing a.txt",
                                "processing b.txt  (password needed)",
                                "processing c.txt  (damaged data or checksum error)",
                                "processing d/e.txt  (goes on in a missing volume)",
                                "processing l  (refused: a link leads out of the destination folder)",
                            }));
}

TEST_F(ExtractRarLoop, WhenEveryEntryFailsTheResultIsZeroWithOneLineEach) {
    Entries(12, RAR_E_BAD_DATA);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(info.ListCount(), 12);
    EXPECT_EQ(info.ListIndex(), -1) << "line count - 2 does not exist while the count is 0";
}

TEST_F(ExtractRarLoop, TheDestinationNameIsTheDestinationAndTheEntryName) {
    archive.entries = {{"sub/file.txt", 0}, {"top.txt", 0}};
    Run();
    EXPECT_EQ(archive.dest_names, (std::vector<std::string>{"/out/sub/file.txt", "/out/top.txt"}));
}

TEST_F(ExtractRarLoop, ThePasswordGoesToTheLibraryOnlyWhenGiven) {
    Entries(1);
    Run("");
    EXPECT_TRUE(archive.passwords.empty());
    archive = FakeArchive{};
    archive.list = &info;
    Entries(1);
    Run("secret");
    EXPECT_EQ(archive.passwords, (std::vector<std::string>{"secret"}));
}

TEST_F(ExtractRarLoop, EventsAreProcessedBetweenEntriesOnlyWithAllowCancel) {
    Entries(4);
    Run();
    EXPECT_EQ(ui.events_processed, 0);
    AllowCancel = -1;
    archive = FakeArchive{};
    archive.list = &info;
    Entries(4);
    int lines_seen_at_events = 0;
    ui.on_events = [&] { lines_seen_at_events = info.ListCount(); };
    Run();
    EXPECT_EQ(ui.events_processed, 4);
    EXPECT_EQ(lines_seen_at_events, 4 + 4) << "after the last entry's line";
}

TEST_F(ExtractRarLoop, TheCountStopsAt32767) {
    Entries(32770);
    EXPECT_EQ(Run(), 32767);
    EXPECT_EQ(info.ListCount(), 32770);
}

TEST(RarLibraryLoading, AMissingLibraryGivesOneMessageForTheWholeRunAndMinusOneEachTime) {
    LibraryBinding<RarLibrary>::ScopedFileName missing(RarLibraryBinding(), "libzelk-no-such-rar-library.so");
    HeadlessUi ui("/nowhere");
    ListBox info{"IhM_info", nullptr, {}};
    for (int archive = 0; archive < 3; ++archive) EXPECT_EQ(ExtractRar("/in/a.rar", "/out/", "", info, ui), -1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].text.find("libzelk-no-such-rar-library.so"), std::string::npos);
    EXPECT_EQ(ui.messages[0].style, kCritical);
    EXPECT_EQ(ui.messages[0].title, "error");
    EXPECT_EQ(info.ListCount(), 0);
}

TEST(RarLibraryLoading, AMissingEntryPointIsNamedOnce) {
    // A library that exists but is not the RAR library.
    LibraryBinding<RarLibrary>::ScopedFileName not_rar(RarLibraryBinding(), "libz.so.1");
    HeadlessUi ui("/nowhere");
    ListBox info{"IhM_info", nullptr, {}};
    EXPECT_EQ(ExtractRar("/in/a.rar", "/out/", "", info, ui), -1);
    EXPECT_EQ(ExtractRar("/in/b.rar", "/out/", "", info, ui), -1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].text.find("RAROpenArchive"), std::string::npos) << ui.messages[0].text;
}

TEST(RarLibraryLoading, AFakeTableInPlaceLeavesTheBindingAsItWas) {
    LibraryBinding<RarLibrary>::ScopedFileName missing(RarLibraryBinding(), "libzelk-no-such-rar-library.so");
    HeadlessUi ui("/nowhere");
    ListBox info{"IhM_info", nullptr, {}};
    {
        LibraryBinding<RarLibrary>::ScopedFake in_place(RarLibraryBinding(), kFakeTable);
        EXPECT_NE(RarLibraryBinding().Get(ui), nullptr);
    }
    EXPECT_EQ(RarLibraryBinding().Get(ui), nullptr);
    EXPECT_EQ(ui.messages.size(), 1u);
}

}  // namespace
}  // namespace zelk
