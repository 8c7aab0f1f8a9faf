// all_libraries_test.cpp: one table of hostile names, links and existing files, run through
// the zip, RAR and ACE libraries' C interfaces alike: what the folder holds afterwards,
// nothing written outside it, no temporary left, and a writer killed in the middle of an
// entry leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "ace_writer.h"
#include "rar4_writer.h"
#include "support.h"
#include "support/temp_dir.h"
#include "unace.h"
#include "unrar.h"
#include "unzip32.h"

namespace fs = std::filesystem;

namespace {

enum class Library { kZip, kRar, kAce };
const Library kLibraries[] = {Library::kZip, Library::kRar, Library::kAce};
const char *NameOf(Library l) { return l == Library::kZip ? "zip" : l == Library::kRar ? "rar" : "ace"; }

struct Stored {
    std::string name, data;
};

using zelk::testing::ReadFile;
using zelk::testing::WriteFile;

// Writes the entries as an archive of `library` in `dir`; returns its path.
fs::path MakeArchive(Library library, const fs::path &dir, const std::vector<Stored> &entries) {
    switch (library) {
        case Library::kZip: {
            std::vector<unzip32_test::Entry> zip;
            for (const auto &e : entries) zip.push_back({.name = e.name, .data = e.data});
            WriteFile(dir / "a.zip", unzip32_test::make_zip(zip));
            return dir / "a.zip";
        }
        case Library::kRar: {
            std::vector<unrar_test::StoredEntry> rar;
            for (const auto &e : entries) rar.push_back({e.name, e.data});
            WriteFile(dir / "a.rar", unrar_test::Rar4Archive(rar));
            return dir / "a.rar";
        }
        case Library::kAce: {
            std::vector<acetest::WriterEntry> ace;
            for (const auto &e : entries) {
                acetest::WriterEntry w;
                w.name = e.name;
                for (char &c : w.name)
                    if (c == '/') c = '\\';
                w.data.assign(e.data.begin(), e.data.end());
                w.method = 0;
                ace.push_back(std::move(w));
            }
            acetest::WriteFile((dir / "a.ace").string(), acetest::WriteArchive(ace));
            return dir / "a.ace";
        }
    }
    return {};
}

// Extracts every entry into `dest` as the program does; true when every entry was written.
bool Extract(Library library, const fs::path &archive, const fs::path &dest, bool overwrite) {
    const std::string name = archive.string(), folder = dest.string() + "/";
    switch (library) {
        case Library::kZip: {
            UnzipOptions options{};
            options.honor_dirs = 1;
            options.overwrite = overwrite ? 1 : 0;
            options.zip_file_name = name.c_str();
            options.extract_dir = folder.c_str();
            UnzipNameList none{};
            UnzipCallbacks callbacks{};
            return Wiz_SingleEntryUnzip(0, &none, 0, &none, &options, &callbacks) == UZ_OK;
        }
        case Library::kRar: {
            RarOpenRecord open{};
            open.archive_name = name.c_str();
            open.open_mode = RAR_OM_EXTRACT | (overwrite ? RAR_OM_REPLACE_EXISTING : 0);
            RarHandle h = RAROpenArchive(&open);
            if (open.open_result != 0) return false;
            RarHeaderRecord header{};
            bool all = true;
            while (RARReadHeader(h, &header) == RAR_OK) {
                const std::string target = folder + header.file_name;
                all = RARProcessFile(h, RAR_EXTRACT, "", target.c_str()) == RAR_OK && all;
            }
            RARCloseArchive(h);
            return all;
        }
        case Library::kAce: {
            AceOpenRecord open{};
            open.archive_name = name.c_str();
            open.open_mode = ACE_OPEN_EXTRACT | (overwrite ? ACE_OPEN_REPLACE_EXISTING : 0);
            AceHandle h = ACEOpenArchive(&open);
            if (open.open_result != 0) return false;
            AceHeaderRecord header{};
            bool all = true;
            while (ACEReadHeader(h, &header) == ACE_OK) {
                const std::string target = folder + header.file_name;
                all = ACEProcessFile(h, ACE_EXTRACT, target.c_str()) == ACE_OK && all;
            }
            ACECloseArchive(h);
            return all;
        }
    }
    return false;
}

// Names below `dir`, relative, sorted; links marked " -> target".
std::vector<std::string> Tree(const fs::path &dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto &e : fs::recursive_directory_iterator(dir)) {
        std::string n = e.path().lexically_relative(dir).string();
        if (e.is_symlink())
            n += " -> link";
        else if (e.is_directory())
            n += "/";
        else
            n += "=" + ReadFile(e.path());
        out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Folders {
    fs::path dest, outside;
};

struct HostileCase {
    const char *label;
    std::function<void(const Folders &)> plant;  // what exists before the extraction
    std::vector<Stored> entries;
    bool overwrite;
    // Whether every entry was written, for zip (a kept existing file is no error there, as
    // in unzip) and for RAR and ACE (where the entry fails with "exists").
    bool zip_ok, rar_ace_ok;
    std::optional<std::vector<std::string>> after;  // the destination's tree; nullopt: differs by library
};

void PlantLinkToVictim(const Folders &f, const std::string &name) {
    fs::create_symlink(f.outside / "victim", f.dest / name);
}

const HostileCase kCases[] = {
    {"existing_file_is_kept_without_overwrite",
     [](const Folders &f) { WriteFile(f.dest / "a.txt", "old"); },
     {{"a.txt", "new"}, {"b.txt", "b"}},
     false,
     true,
     false,
     std::vector<std::string>{"a.txt=old", "b.txt=b"}},
    {"existing_file_is_replaced_with_overwrite",
     [](const Folders &f) { WriteFile(f.dest / "a.txt", "old"); },
     {{"a.txt", "new"}, {"b.txt", "b"}},
     true,
     true,
     true,
     std::vector<std::string>{"a.txt=new", "b.txt=b"}},
    {"planted_link_is_kept_without_overwrite",
     [](const Folders &f) { PlantLinkToVictim(f, "a.txt"); },
     {{"a.txt", "new"}},
     false,
     true,
     false,
     std::vector<std::string>{"a.txt -> link"}},
    {"planted_link_is_replaced_not_written_through",
     [](const Folders &f) { PlantLinkToVictim(f, "a.txt"); },
     {{"a.txt", "new"}},
     true,
     true,
     true,
     std::vector<std::string>{"a.txt=new"}},
    {"folder_in_the_way_fails_the_entry",
     [](const Folders &f) { fs::create_directory(f.dest / "a.txt"); },
     {{"a.txt", "new"}, {"b.txt", "b"}},
     true,
     false,
     false,
     std::vector<std::string>{"a.txt/", "b.txt=b"}},
    {"link_among_the_folders_is_refused",
     [](const Folders &f) { fs::create_directory_symlink(f.outside, f.dest / "sub"); },
     {{"sub/x.txt", "through"}, {"b.txt", "b"}},
     true,
     false,
     false,
     std::vector<std::string>{"b.txt=b", "sub -> link"}},
    {"file_among_the_folders_fails_the_entry",
     [](const Folders &f) { WriteFile(f.dest / "sub", "file"); },
     {{"sub/x.txt", "x"}},
     true,
     false,
     false,
     std::vector<std::string>{"sub=file"}},
    {"parent_parts_never_leave_the_folder",
     [](const Folders &) {},
     {{"../../escape.txt", "x"}},
     true,
     false,
     false,
     std::nullopt},
    {"absolute_name_never_leaves_the_folder",
     [](const Folders &) {},
     {{"/tmp/zelk-abs.txt", "x"}},
     true,
     false,
     false,
     std::nullopt},
};

class HostileOutput : public ::testing::TestWithParam<std::tuple<HostileCase, Library>> {};

TEST_P(HostileOutput, EveryLibraryKeepsTheRules) {
    const auto &[c, library] = GetParam();
    unzip32_test::TempDir tmp;
    const fs::path root = tmp.Path();
    Folders f{root / "work/out", root / "outside"};
    fs::create_directories(f.dest);
    fs::create_directories(f.outside);
    WriteFile(f.outside / "victim", "victim");
    c.plant(f);
    const fs::path archive = MakeArchive(library, root, c.entries);

    const bool ok = Extract(library, archive, f.dest, c.overwrite);
    EXPECT_EQ(ok, library == Library::kZip ? c.zip_ok : c.rar_ace_ok);
    if (c.after) {
        EXPECT_EQ(Tree(f.dest), *c.after);
    }
    EXPECT_EQ(Tree(f.outside), std::vector<std::string>{"victim=victim"}) << "written outside the folder";
    for (const auto &n : Tree(root / "work")) EXPECT_EQ(n.rfind("out/", 0), 0u) << "written beside the folder: " << n;
    for (const auto &n : Tree(f.dest)) EXPECT_NE(n[0], '.') << "a temporary was left: " << n;
    EXPECT_FALSE(fs::exists("/tmp/zelk-abs.txt"));
}

INSTANTIATE_TEST_SUITE_P(Table, HostileOutput,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kLibraries)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).label) + "_" + NameOf(std::get<1>(info.param));
                         });

// Replacing waits for the entry's check: a damaged entry leaves the existing file as it was.
TEST(DamagedEntry, NeverReplacesTheExistingFileInAnyLibrary) {
    for (Library library : kLibraries) {
        SCOPED_TRACE(NameOf(library));
        unzip32_test::TempDir tmp;
        const fs::path dest = fs::path(tmp.Path()) / "out";
        fs::create_directories(dest);
        WriteFile(dest / "a.txt", "old");
        const fs::path archive = MakeArchive(library, tmp.Path(), {{"a.txt", "stored data to damage"}});
        std::string bytes = ReadFile(archive);
        const size_t at = bytes.find("stored data to damage");
        ASSERT_NE(at, std::string::npos);
        bytes[at] = 'S';  // the checksum no longer matches
        WriteFile(archive, bytes);
        EXPECT_FALSE(Extract(library, archive, dest, /*overwrite=*/true));
        EXPECT_EQ(Tree(dest), std::vector<std::string>{"a.txt=old"});
    }
}

// The child writes an entry four times larger than the file size it may write: the kernel
// kills it (SIGXFSZ) in the middle of the entry's data, wherever the library is then.
TEST(KilledExtraction, LeavesNoFileBehindInAnyLibrary) {
    for (Library library : kLibraries) {
        SCOPED_TRACE(NameOf(library));
        unzip32_test::TempDir tmp;
        const fs::path dest = fs::path(tmp.Path()) / "out";
        fs::create_directories(dest / "sub");
        const fs::path archive = MakeArchive(library, tmp.Path(), {{"sub/big.bin", std::string(4 << 20, 'b')}});
        pid_t child = fork();
        if (child == 0) {
            struct rlimit no_core = {0, 0}, small = {1 << 20, 1 << 20};
            setrlimit(RLIMIT_CORE, &no_core);
            setrlimit(RLIMIT_FSIZE, &small);
            Extract(library, archive, dest, true);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was to die in the middle";
        EXPECT_EQ(Tree(dest), std::vector<std::string>{"sub/"});
    }
}

}  // namespace
