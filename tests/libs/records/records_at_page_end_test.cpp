// records_at_page_end_test.cpp: a caller of the three libraries that lays out every record
// itself, from the interface's field widths (addresses widened to this platform's width at
// their natural alignment), and places each record so that it ends where an unreadable
// page begins. A library that reads or writes a single byte past a record dies here.
//
// The libraries' own declarations are not used for the records: a slip in a header would
// otherwise be shared by both sides and go unseen. The entry points are looked up by name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ace_writer.h"
#include "rar4_writer.h"
#include "support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kAddress = sizeof(void *);
constexpr size_t Align(size_t offset, size_t to) { return (offset + to - 1) / to * to; }

// The interface's layouts, computed from its widths.
namespace zip_layout {
constexpr size_t kFlags = 15 * 4;
constexpr size_t kZipFileName = Align(kFlags, kAddress);
constexpr size_t kExtractDir = kZipFileName + kAddress;
constexpr size_t kOptions = kExtractDir + kAddress;
constexpr size_t kNameList = 100 * kAddress;
constexpr size_t kCallbacks = Align(6 * kAddress + 20, kAddress);
constexpr size_t kVersion = 64;
constexpr size_t kFlagList = 6 * 4, kFlagTest = 5 * 4, kFlagHonorDirs = 9 * 4;
}  // namespace zip_layout

namespace rar_layout {
constexpr size_t kOpenMode = kAddress, kOpenResult = kAddress + 4;
constexpr size_t kOpen = Align(Align(kAddress + 8, kAddress) + kAddress + 12, kAddress);
constexpr size_t kFileName = 260;
constexpr size_t kHeader = Align(Align(520 + 36, kAddress) + kAddress + 12, kAddress);
}  // namespace rar_layout

namespace ace_layout {
constexpr size_t kOpenMode = kAddress, kOpenResult = kAddress + 4;
constexpr size_t kOpen = Align(Align(kAddress + 16 + 52, kAddress) + kAddress + 12, kAddress);
constexpr size_t kFileName = 260;
constexpr size_t kHeader = Align(552 + kAddress + 12, kAddress);
}  // namespace ace_layout

static_assert(kAddress != 8 || (zip_layout::kOptions == 80 && zip_layout::kCallbacks == 72 && rar_layout::kOpen == 40 &&
                                rar_layout::kHeader == 584 && ace_layout::kOpen == 104 && ace_layout::kHeader == 576),
              "the widened layouts of x86-64");
static_assert(kAddress != 4 || (zip_layout::kOptions == 68 && zip_layout::kCallbacks == 44 && rar_layout::kOpen == 28 &&
                                rar_layout::kHeader == 572 && ace_layout::kOpen == 88 && ace_layout::kHeader == 568),
              "the interface's own 32-bit layouts");

// A zeroed record of `size` bytes whose last byte lies just before an unreadable page.
class RecordAtPageEnd {
public:
    explicit RecordAtPageEnd(size_t size) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        span_ = Align(size, page_) + page_;
        base_ =
            static_cast<uint8_t *>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + span_ - page_, page_, PROT_NONE), 0);
        record_ = base_ + span_ - page_ - size;
        std::memset(record_, 0, size);
    }
    ~RecordAtPageEnd() { munmap(base_, span_); }
    RecordAtPageEnd(const RecordAtPageEnd &) = delete;
    RecordAtPageEnd &operator=(const RecordAtPageEnd &) = delete;

    uint8_t *data() { return record_; }
    template <typename T>
    void Put(size_t offset, T value) {
        std::memcpy(record_ + offset, &value, sizeof value);
    }
    template <typename T>
    T Get(size_t offset) const {
        T value;
        std::memcpy(&value, record_ + offset, sizeof value);
        return value;
    }
    std::string Text(size_t offset, size_t width) const {
        const char *p = reinterpret_cast<const char *>(record_ + offset);
        return std::string(p, strnlen(p, width));
    }

private:
    size_t page_ = 0, span_ = 0;
    uint8_t *base_ = nullptr;
    uint8_t *record_ = nullptr;
};

// The entry point `name` of the shared object at `library` (as built, by its path).
template <typename Fn>
Fn EntryPoint(const char *library, const char *name) {
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    void *address = handle ? dlsym(handle, name) : nullptr;
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Fn>(address);
}

void Write(const fs::path &p, const std::string &data) { std::ofstream(p, std::ios::binary) << data; }
std::string Read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the zip callbacks saw.
struct ZipSeen {
    std::vector<std::string> names;
    std::vector<uint32_t> sizes;
};
ZipSeen *zip_seen = nullptr;

int32_t OnPrint(const char *, uint32_t) { return 0; }
int32_t OnReplace(const char *) { return 100; }
int32_t OnPassword(char *, int32_t, const char *, const char *) { return 1; }
void OnList(uint32_t uncompressed, uint32_t, int32_t, int16_t, int16_t, int16_t, int16_t, int16_t, char,
            const char *name, const char *, uint32_t, char) {
    zip_seen->names.push_back(name);
    zip_seen->sizes.push_back(uncompressed);
}
int32_t OnService(const char *, uint32_t) { return 0; }

TEST(RecordsAtPageEnd, TheZipLibraryReadsOnlyTheInterfacesBytesInListTestAndExtract) {
    using Version = int32_t (*)(void *);
    using Unzip = int32_t (*)(int32_t, void *, int32_t, void *, void *, void *);
    const auto version = EntryPoint<Version>(ZIP_LIBRARY, "UzpVersion2");
    const auto unzip = EntryPoint<Unzip>(ZIP_LIBRARY, "Wiz_SingleEntryUnzip");
    ASSERT_TRUE(version && unzip);

    zelk::testing::TempDir dir;
    const std::string data = "records end where the page ends\n";
    Write(dir.Folder() / "a.zip", unzip32_test::make_zip({{.name = "a.txt", .data = data}}));
    const std::string archive = (dir.Folder() / "a.zip").string(), out = (dir.Folder() / "out").string() + "/";

    RecordAtPageEnd info(zip_layout::kVersion);
    info.Put<uint32_t>(0, 64);
    std::memset(info.data() + 8, ' ', 9);
    std::memset(info.data() + 18, ' ', 19);
    std::memset(info.data() + 38, ' ', 9);
    version(info.data());

    struct Mode {
        const char *name;
        size_t flag;  // 0: extract
    };
    for (const Mode mode :
         {Mode{"list", zip_layout::kFlagList}, Mode{"test", zip_layout::kFlagTest}, Mode{"extract", 0}}) {
        SCOPED_TRACE(mode.name);
        RecordAtPageEnd options(zip_layout::kOptions), include(zip_layout::kNameList), exclude(zip_layout::kNameList),
            callbacks(zip_layout::kCallbacks);
        if (mode.flag) options.Put<int32_t>(mode.flag, 1);
        options.Put<int32_t>(zip_layout::kFlagHonorDirs, 1);
        options.Put(zip_layout::kZipFileName, archive.c_str());
        options.Put(zip_layout::kExtractDir, out.c_str());
        callbacks.Put(0 * kAddress, &OnPrint);
        callbacks.Put(2 * kAddress, &OnReplace);
        callbacks.Put(3 * kAddress, &OnPassword);
        callbacks.Put(4 * kAddress, &OnList);
        callbacks.Put(5 * kAddress, &OnService);

        ZipSeen seen;
        zip_seen = &seen;
        EXPECT_EQ(unzip(0, include.data(), 0, exclude.data(), options.data(), callbacks.data()), 0);
        zip_seen = nullptr;
        if (mode.flag == zip_layout::kFlagList) {
            EXPECT_EQ(seen.names, std::vector<std::string>{"a.txt"});
            EXPECT_EQ(seen.sizes, std::vector<uint32_t>{uint32_t(data.size())});
        }
    }
    EXPECT_EQ(Read(dir.Folder() / "out" / "a.txt"), data);
}

TEST(RecordsAtPageEnd, TheRarLibraryReadsAndWritesOnlyItsRecords) {
    using Open = void *(*)(void *);
    using ReadHeader = int32_t (*)(void *, void *);
    using Process = int32_t (*)(void *, int32_t, const char *, const char *);
    using Close = int32_t (*)(void *);
    const auto open = EntryPoint<Open>(RAR_LIBRARY, "RAROpenArchive");
    const auto read = EntryPoint<ReadHeader>(RAR_LIBRARY, "RARReadHeader");
    const auto process = EntryPoint<Process>(RAR_LIBRARY, "RARProcessFile");
    const auto close = EntryPoint<Close>(RAR_LIBRARY, "RARCloseArchive");
    ASSERT_TRUE(open && read && process && close);

    zelk::testing::TempDir dir;
    Write(dir.Folder() / "a.rar", unrar_test::Rar4Archive({{"sub/a.txt", "rar data"}, {"b.txt", "more"}}));
    const std::string archive = (dir.Folder() / "a.rar").string();

    RecordAtPageEnd open_record(rar_layout::kOpen), header(rar_layout::kHeader);
    open_record.Put(0, archive.c_str());
    open_record.Put<uint32_t>(rar_layout::kOpenMode, 1);
    void *handle = open(open_record.data());
    ASSERT_EQ(open_record.Get<uint32_t>(rar_layout::kOpenResult), 0u);
    std::vector<std::string> names;
    while (read(handle, header.data()) == 0) {
        names.push_back(header.Text(rar_layout::kFileName, 260));
        const std::string target = (dir.Folder() / "out" / names.back()).string();
        EXPECT_EQ(process(handle, 2, "", target.c_str()), 0) << names.back();
    }
    close(handle);
    EXPECT_EQ(names, (std::vector<std::string>{"sub/a.txt", "b.txt"}));
    EXPECT_EQ(Read(dir.Folder() / "out" / "sub" / "a.txt"), "rar data");
}

TEST(RecordsAtPageEnd, TheAceLibraryReadsAndWritesOnlyItsRecords) {
    using Open = void *(*)(void *);
    using ReadHeader = int32_t (*)(void *, void *);
    using Process = int32_t (*)(void *, int32_t, const char *);
    using Close = int32_t (*)(void *);
    const auto open = EntryPoint<Open>(ACE_LIBRARY, "ACEOpenArchive");
    const auto read = EntryPoint<ReadHeader>(ACE_LIBRARY, "ACEReadHeader");
    const auto process = EntryPoint<Process>(ACE_LIBRARY, "ACEProcessFile");
    const auto close = EntryPoint<Close>(ACE_LIBRARY, "ACECloseArchive");
    ASSERT_TRUE(open && read && process && close);

    zelk::testing::TempDir dir;
    acetest::WriterEntry entry;
    entry.name = "sub\\a.txt";
    const std::string data = "ace data";
    entry.data.assign(data.begin(), data.end());
    entry.method = 0;
    acetest::WriteFile((dir.Folder() / "a.ace").string(), acetest::WriteArchive({entry}));
    const std::string archive = (dir.Folder() / "a.ace").string();

    RecordAtPageEnd open_record(ace_layout::kOpen), header(ace_layout::kHeader);
    open_record.Put(0, archive.c_str());
    open_record.Put<uint32_t>(ace_layout::kOpenMode, 1);
    void *handle = open(open_record.data());
    ASSERT_EQ(open_record.Get<uint32_t>(ace_layout::kOpenResult), 0u);
    std::vector<std::string> names;
    while (read(handle, header.data()) == 0) {
        names.push_back(header.Text(ace_layout::kFileName, 260));
        const std::string target = (dir.Folder() / "out" / names.back()).string();
        EXPECT_EQ(process(handle, 2, target.c_str()), 0) << names.back();
    }
    close(handle);
    EXPECT_EQ(names, std::vector<std::string>{"sub/a.txt"});
    EXPECT_EQ(Read(dir.Folder() / "out" / "sub" / "a.txt"), data);
}

}  // namespace
