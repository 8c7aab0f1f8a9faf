// unrar_decoder_test.cpp: the library's own reader and decoders: every corpus archive
// against its manifest, passwords, solid streams cut short, RAR 5 features made here
// (filters, file copies, links, versions, dictionaries) and libarchive as a second reader.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>

#include "rar4_writer.h"
#include "rar5_writer.h"
#include "headers.h"
#include "rar_manifest.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "unpack/old_ciphers.h"
#include "unrar.h"

namespace fs = std::filesystem;
using unrar5_test::Archive;
using unrar5_test::Entry;
using zelk::testing::Sha256Hex;

namespace {

const fs::path kShared =
    fs::path(getenv("ZELK_SHARED_FIXTURES") ? getenv("ZELK_SHARED_FIXTURES") : ZELK_SHARED_FIXTURES);

using zelk::testing::ReadFile;
using zelk::testing::WriteFile;

// The test support's folder, its path as a filesystem path.
struct TempDir : zelk::testing::TempDir {
    fs::path path() const { return Path(); }
};

bool HasLeftovers(const fs::path &root) {
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().find(".unrar-") != std::string::npos) return true;
    return false;
}

struct Outcome {
    int32_t open = 0;
    std::vector<std::pair<std::string, int32_t>> entries;
    int32_t end = 0;  // what the last header read gave
};

Outcome ExtractAll(const fs::path &archive, const fs::path &dest, const std::string &password = "",
                   int32_t op = RAR_EXTRACT) {
    Outcome run;
    RarOpenRecord open{};
    const std::string name = archive.string();
    open.archive_name = name.c_str();
    open.open_mode = RAR_OM_EXTRACT;
    RarHandle h = RAROpenArchive(&open);
    run.open = int32_t(open.open_result);
    if (!h) return run;
    if (!password.empty()) RARSetPassword(h, password.c_str());
    RarHeaderRecord header{};
    while ((run.end = RARReadHeader(h, &header)) == RAR_OK) {
        const std::string target = dest.string() + "/" + header.file_name;
        run.entries.emplace_back(header.file_name, RARProcessFile(h, op, "", target.c_str()));
    }
    RARCloseArchive(h);
    return run;
}

// ---- the corpus: every archive as its manifest says

using unrar_test::ManifestArchive;

std::vector<ManifestArchive> GoodArchives() { return unrar_test::GoodArchives(kShared); }

class Corpus : public ::testing::TestWithParam<ManifestArchive> {};
TEST_P(Corpus, ExtractsToItsManifest) {
    const ManifestArchive &a = GetParam();
    if (!fs::exists(kShared / a.folder / a.archive)) GTEST_SKIP() << "no shared fixtures at " << kShared;
    TempDir dir;
    const Outcome run = ExtractAll(kShared / a.folder / a.archive, dir.path(), a.password);
    ASSERT_EQ(run.open, RAR_OK);
    EXPECT_EQ(run.end, RAR_E_END_ARCHIVE);
    for (auto &[name, code] : run.entries) EXPECT_EQ(code, RAR_OK) << name;
    for (auto &[name, sha] : a.files) {
        const fs::path p = dir.path() / name;
        if (fs::is_symlink(p) || sha == "-") continue;  // links: no data of their own
        EXPECT_EQ(Sha256Hex(ReadFile(p)), sha) << name;
    }
    EXPECT_FALSE(HasLeftovers(dir.path()));
}
INSTANTIATE_TEST_SUITE_P(Manifest, Corpus, ::testing::ValuesIn(GoodArchives()), [](const auto &info) {
    std::string n = info.param.folder + "_" + info.param.archive;
    for (auto &c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// ---- volumes

// A self-extracting first volume is followed by volumes named as if it were a .rar.
TEST(Volumes, ASelfExtractingFirstVolumeIsFollowedByRarVolumes) {
    struct {
        const char *name, *first, *next;
    } cases[] = {
        {"set.exe", "set.exe", "set.r00"},
        {"set.r00", "set.exe", "set.r01"},
        {"set.part1.exe", "set.part1.exe", "set.part2.rar"},
        {"set.part2.rar", "set.part1.exe", "set.part3.rar"},
        {"set.part09.rar", "set.part01.rar", "set.part10.rar"},
    };
    for (auto &c : cases) EXPECT_EQ(unrar::NextVolumeOf(c.name, c.first), c.next) << c.name;
}

// A RAR 5 archive behind an executable stub opens (the corpus has a RAR 3 one behind a
// picture); one whose signature lies past the first 4 MiB is not an archive.
TEST(Volumes, TheSignatureIsFoundBehindAStub) {
    const fs::path rar5 = kShared / "rar-corpus" / "Rar5.rar";
    if (!fs::exists(rar5)) GTEST_SKIP() << "no shared fixtures at " << kShared;
    TempDir dir;
    std::mt19937 random(3);
    std::string stub = "MZ";
    for (int i = 0; i < 70000; ++i) stub += char('A' + random() % 26);  // no 'R' of a signature
    WriteFile(dir.path() / "set.exe", stub + ReadFile(rar5));
    fs::create_directories(dir.path() / "out");
    const Outcome run = ExtractAll(dir.path() / "set.exe", dir.path() / "out");
    EXPECT_EQ(run.open, RAR_OK);
    EXPECT_EQ(run.end, RAR_E_END_ARCHIVE);
    EXPECT_EQ(run.entries.size(), 6u);
    for (auto &[name, code] : run.entries) EXPECT_EQ(code, RAR_OK) << name;
    WriteFile(dir.path() / "far.exe", std::string(4 * 1024 * 1024 + 16, 'x') + ReadFile(rar5));
    EXPECT_EQ(ExtractAll(dir.path() / "far.exe", dir.path() / "out").open, RAR_E_BAD_ARCHIVE);
}

// Archive comments, RAR 5 stored and RAR 3 compressed, go to the caller's buffer, cut to
// fit a small one.
TEST(Comments, GoToTheCallersBuffer) {
    const fs::path corpus = kShared / "rar-corpus";
    if (!fs::exists(corpus)) GTEST_SKIP() << "no shared fixtures at " << kShared;
    struct {
        const char *archive, *comment;
        uint32_t buffer;
        uint32_t state;
    } cases[] = {
        {"Rar5.comment.rar", "This is another comment\n", 100, 1},
        {"Rar.comment.rar", "This is a comment\n", 100, 1},
        {"Rar.comment.rar", "This", 5, RAR_E_SMALL_BUFFER},
        {"Rar5.rar", "", 100, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.archive);
        std::vector<char> buffer(c.buffer, 'x');
        RarOpenRecord open{};
        const std::string name = (corpus / c.archive).string();
        open.archive_name = name.c_str();
        open.open_mode = RAR_OM_LIST;
        open.comment_buffer = buffer.data();
        open.comment_buffer_size = c.buffer;
        RarHandle h = RAROpenArchive(&open);
        ASSERT_EQ(open.open_result, RAR_OK);
        EXPECT_EQ(open.comment_state, c.state);
        EXPECT_EQ(open.comment_size, c.state ? std::strlen(c.comment) + 1 : 0u);
        if (c.state) {
            EXPECT_STREQ(buffer.data(), c.comment);
        }
        RARCloseArchive(h);
    }
}

// ---- passwords

TEST(Password, NoneWrongAndRightForDataAndHeaders) {
    const fs::path corpus = kShared / "rar-corpus";
    if (!fs::exists(corpus)) GTEST_SKIP() << "no shared fixtures at " << kShared;
    struct Case {
        const char *archive, *password;
        int32_t entries, end;  // every file entry's code, the end of the headers
    } cases[] = {
        {"Rar5.encrypted_filesOnly.rar", "", RAR_E_ENCRYPTED, RAR_E_END_ARCHIVE},
        {"Rar5.encrypted_filesOnly.rar", "failed", RAR_E_BAD_PASSWORD, RAR_E_END_ARCHIVE},
        {"Rar5.encrypted_filesOnly.rar", "test", RAR_OK, RAR_E_END_ARCHIVE},
        {"Rar5.encrypted_filesAndHeader.rar", "", -1, RAR_E_ENCRYPTED},
        {"Rar5.encrypted_filesAndHeader.rar", "failed", -1, RAR_E_BAD_PASSWORD},
        {"Rar5.encrypted_filesAndHeader.rar", "test", RAR_OK, RAR_E_END_ARCHIVE},
        // RAR 3 checks no password: a wrong one shows in the data's CRC, or in the first
        // header's when the headers are encrypted.
        {"Rar.encrypted_filesOnly.rar", "", RAR_E_ENCRYPTED, RAR_E_END_ARCHIVE},
        {"Rar.encrypted_filesOnly.rar", "failed", RAR_E_BAD_PASSWORD, RAR_E_END_ARCHIVE},
        {"Rar.encrypted_filesAndHeader.rar", "", -1, RAR_E_ENCRYPTED},
        {"Rar.encrypted_filesAndHeader.rar", "failed", -1, RAR_E_BAD_PASSWORD},
        {"Rar.EncryptedParts.part01.rar", "test", RAR_OK, RAR_E_END_ARCHIVE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " with '" + c.password + "'");
        TempDir dir;
        const Outcome run = ExtractAll(corpus / c.archive, dir.path(), c.password);
        EXPECT_EQ(run.open, RAR_OK);
        EXPECT_EQ(run.end, c.end);
        if (c.entries == -1) {
            EXPECT_TRUE(run.entries.empty());
            continue;
        }
        ASSERT_FALSE(run.entries.empty());
        for (auto &[name, code] : run.entries) {
            const bool folder = fs::is_directory(dir.path() / name);
            EXPECT_EQ(code, folder ? RAR_OK : c.entries) << name;
            if (code != RAR_OK) {
                EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
            }
        }
        EXPECT_FALSE(HasLeftovers(dir.path()));
    }
}

// RAR 2.0's own cipher (no archive here has it): a stored entry encrypted with it by the
// cipher's own encryptor, in an archive made here.
TEST(Password, Rar20CipherOnAStoredEntry) {
    const std::string text = "written by RAR 2.0 with a password\n";
    std::string data = text + std::string((16 - text.size() % 16) % 16, '\0');
    unrar::Rar20Decryptor cipher("secret");
    cipher.Encrypt(reinterpret_cast<uint8_t *>(data.data()), data.size());
    unrar_test::StoredEntry entry{"a.txt", text};
    entry.encrypted_data = data;
    entry.version = 20;
    const std::string archive = unrar_test::Rar4Archive({entry});
    TempDir dir;
    WriteFile(dir.path() / "old.rar", archive);
    for (const auto &[password, code] : std::vector<std::pair<std::string, int32_t>>{
             {"", RAR_E_ENCRYPTED}, {"wrong", RAR_E_BAD_PASSWORD}, {"secret", RAR_OK}}) {
        SCOPED_TRACE(password);
        fs::create_directories(dir.path() / "out");
        const Outcome run = ExtractAll(dir.path() / "old.rar", dir.path() / "out", password);
        ASSERT_EQ(run.entries.size(), 1u);
        EXPECT_EQ(run.entries[0].second, code);
        EXPECT_EQ(fs::exists(dir.path() / "out/a.txt"), code == RAR_OK);
        if (code == RAR_OK) {
            EXPECT_EQ(ReadFile(dir.path() / "out/a.txt"), text);
        }
        fs::remove_all(dir.path() / "out");
    }
}

// ---- a solid archive cut in its third entry

TEST(SolidCut, TheFirstTwoAreWrittenWholeAndTheRestFails) {
    const fs::path solid = kShared / "rar-corpus" / "Rar5.solid.rar";
    if (!fs::exists(solid)) GTEST_SKIP() << "no shared fixtures at " << kShared;
    TempDir dir;
    // Where the third file's data lies: the whole archive lists it.
    const Outcome whole = ExtractAll(solid, dir.path() / "whole");
    ASSERT_EQ(whole.end, RAR_E_END_ARCHIVE);
    std::vector<std::string> files;
    for (auto &[name, code] : whole.entries)
        if (fs::is_regular_file(dir.path() / "whole" / name)) files.push_back(name);
    ASSERT_GE(files.size(), 3u);
    const std::string bytes = ReadFile(solid);
    const std::string third = ReadFile(dir.path() / "whole" / files[2]);
    // Cut halfway between the third file's header (found by its name) and the end.
    const size_t header = bytes.find(fs::path(files[2]).filename().string());
    ASSERT_NE(header, std::string::npos);
    const size_t cut = header + (bytes.size() - header) / 2;
    WriteFile(dir.path() / "cut.rar", bytes.substr(0, cut));
    fs::create_directories(dir.path() / "out");
    const Outcome run = ExtractAll(dir.path() / "cut.rar", dir.path() / "out");
    std::map<std::string, int32_t> codes(run.entries.begin(), run.entries.end());
    EXPECT_EQ(codes[files[0]], RAR_OK);
    EXPECT_EQ(codes[files[1]], RAR_OK);
    EXPECT_EQ(codes[files[2]], RAR_E_BAD_DATA);
    EXPECT_EQ(run.end, RAR_E_BAD_ARCHIVE) << "the archive could not be read to its end";
    EXPECT_EQ(ReadFile(dir.path() / "out" / files[0]), ReadFile(dir.path() / "whole" / files[0]));
    EXPECT_EQ(ReadFile(dir.path() / "out" / files[1]), ReadFile(dir.path() / "whole" / files[1]));
    EXPECT_FALSE(fs::exists(dir.path() / "out" / files[2]));
    EXPECT_FALSE(HasLeftovers(dir.path() / "out"));
    (void)third;
}

// In a solid archive, an entry processed after skipped ones is decoded from the entries
// before it, which are not written.
TEST(Solid, AnEntryAfterSkippedOnesDecodesWhatPrecedesIt) {
    for (const char *archive : {"Rar5.solid.rar", "Rar.solid.rar"}) {
        SCOPED_TRACE(archive);
        const fs::path path = kShared / "rar-corpus" / archive;
        if (!fs::exists(path)) GTEST_SKIP() << "no shared fixtures at " << kShared;
        TempDir dir;
        const Outcome whole = ExtractAll(path, dir.path() / "whole");
        std::vector<std::string> files;
        for (auto &[name, code] : whole.entries)
            if (fs::is_regular_file(dir.path() / "whole" / name)) files.push_back(name);
        ASSERT_GE(files.size(), 3u);
        RarOpenRecord open{};
        const std::string name = path.string();
        open.archive_name = name.c_str();
        open.open_mode = RAR_OM_EXTRACT;
        RarHandle h = RAROpenArchive(&open);
        ASSERT_EQ(open.open_result, RAR_OK);
        RarHeaderRecord header{};
        while (RARReadHeader(h, &header) == RAR_OK) {
            const bool last = header.file_name == files.back();
            const std::string target = (dir.path() / "one" / header.file_name).string();
            EXPECT_EQ(RARProcessFile(h, last ? RAR_EXTRACT : RAR_SKIP, "", target.c_str()), RAR_OK) << header.file_name;
        }
        RARCloseArchive(h);
        EXPECT_EQ(ReadFile(dir.path() / "one" / files.back()), ReadFile(dir.path() / "whole" / files.back()));
        EXPECT_FALSE(fs::exists(dir.path() / "one" / files.front()));
    }
}

// ---- RAR 5 features made here

// libarchive's RAR 5 reader, as a second opinion on what an archive holds.
std::map<std::string, std::string> ReadWithLibarchive(const fs::path &archive) {
    std::map<std::string, std::string> out;
    struct archive *a = archive_read_new();
    archive_read_support_format_rar5(a);
    if (archive_read_open_filename(a, archive.c_str(), 10240) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    struct archive_entry *entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string data;
        char buf[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
        out[archive_entry_pathname(entry)] = n < 0 ? "<error>" : data;
    }
    archive_read_free(a);
    return out;
}

struct FilterCase {
    const char *what;
    std::vector<unrar5_test::Filter> filters;
};
class Filters : public ::testing::TestWithParam<FilterCase> {};
TEST_P(Filters, DecodeAsLibarchiveDoes) {
    // Data full of the bytes the filters look for, at every alignment.
    std::mt19937 random(7);
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        const unsigned r = random() % 8;
        data[i] = char(r == 0 ? 0xe8 : r == 1 ? 0xe9 : r == 2 ? 0xeb : random() % 256);
    }
    Entry e{.name = "f.bin", .data = data, .packed = unrar5_test::Compress(data, GetParam().filters), .method = 1};
    e.with_crc = false;  // the filtered output is what is checked, against libarchive
    TempDir dir;
    WriteFile(dir.path() / "f.rar", Archive({e}));
    const Outcome run = ExtractAll(dir.path() / "f.rar", dir.path());
    ASSERT_EQ(run.entries.size(), 1u);
    ASSERT_EQ(run.entries[0].second, RAR_OK);
    const auto theirs = ReadWithLibarchive(dir.path() / "f.rar");
    ASSERT_EQ(theirs.count("f.bin"), 1u);
    const std::string ours = ReadFile(dir.path() / "f.bin");
    EXPECT_EQ(ours.size(), data.size());
    EXPECT_EQ(Sha256Hex(ours), Sha256Hex(theirs.at("f.bin")));
    if (!GetParam().filters.empty()) {
        EXPECT_NE(ours, data) << "the filter changed nothing";
    }
}
INSTANTIATE_TEST_SUITE_P(Table, Filters,
                         ::testing::Values(FilterCase{"none", {}}, FilterCase{"e8", {{0, 20000, 1}}},
                                           FilterCase{"e8e9", {{0, 20000, 2}}}, FilterCase{"arm", {{0, 20000, 3}}},
                                           FilterCase{"delta_one", {{0, 20000, 0, 1}}},
                                           FilterCase{"delta_three", {{100, 9000, 0, 3}}},
                                           FilterCase{"two_blocks", {{10, 5000, 1}, {6000, 4000, 0, 4}}}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(Made, FileCopiesLinksAndVersions) {
    TempDir dir;
    const std::string text = "stored once, written twice\n";
    WriteFile(dir.path() / "m.rar",
              Archive({{.name = "a.txt", .data = text},
                       {.name = "copy.txt", .data = text, .packed = "", .with_crc = true, .link = 5, .target = "a.txt"},
                       {.name = "link", .data = "", .with_crc = false, .link = 1, .target = "a.txt"},
                       {.name = "out", .data = "", .with_crc = false, .link = 1, .target = "../../etc/passwd"},
                       {.name = "hard", .data = "", .with_crc = false, .link = 4, .target = "a.txt"},
                       {.name = "v.txt", .data = "old", .version = 1},
                       {.name = "v.txt", .data = "new"}}));
    fs::create_directories(dir.path() / "out");
    // A file copy has no data of its own: only the header (with the data area empty).
    const Outcome run = ExtractAll(dir.path() / "m.rar", dir.path() / "out");
    std::vector<std::pair<std::string, int32_t>> expected = {{"a.txt", RAR_OK}, {"copy.txt", RAR_OK},
                                                             {"link", RAR_OK},  {"out", RAR_E_UNSAFE_LINK},
                                                             {"hard", RAR_OK},  {"v.txt", RAR_OK}};
    EXPECT_EQ(run.entries, expected);
    EXPECT_EQ(ReadFile(dir.path() / "out/copy.txt"), text);
    EXPECT_EQ(fs::read_symlink(dir.path() / "out/link"), "a.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "out/out")));
    EXPECT_TRUE(fs::equivalent(dir.path() / "out/hard", dir.path() / "out/a.txt"));
    EXPECT_EQ(ReadFile(dir.path() / "out/v.txt"), "new");
}

TEST(Made, DictionariesOverOneGibibyteAreRefused) {
    TempDir dir;
    const std::string data = "x";
    // 128 KiB << 14 = 2 GiB.
    WriteFile(dir.path() / "d.rar", Archive({{.name = "big.bin",
                                              .data = data,
                                              .packed = unrar5_test::Compress(data, {}),
                                              .method = 3,
                                              .dictionary_power = 14}}));
    const Outcome run = ExtractAll(dir.path() / "d.rar", dir.path());
    ASSERT_EQ(run.entries.size(), 1u);
    EXPECT_EQ(run.entries[0].second, RAR_E_DICTIONARY_TOO_LARGE);
    EXPECT_FALSE(fs::exists(dir.path() / "big.bin"));
}

// Entries of an archive that is not solid are decoded ahead on other cores: the caller
// still sees each entry's own outcome in order, a damaged one fails alone, skipped ones
// leave nothing, and what was decoded ahead is what a lone decoder gives.
TEST(Made, EntriesDecodedAheadKeepTheirOrderAndOutcome) {
    TempDir dir;
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i) {
        // 3 MB in all: enough for the other cores to be put to work.
        const std::string data = "entry " + std::to_string(i) + std::string(60000 + 997 * i, char('a' + i % 26));
        Entry e{.name = "f" + std::to_string(i) + ".txt",
                .data = data,
                .packed = unrar5_test::Compress(data, {}),
                .method = 2};
        if (i == 17) e.packed[e.packed.size() / 2] ^= 0x10;  // its data no longer matches its CRC
        entries.push_back(e);
    }
    WriteFile(dir.path() / "many.rar", Archive(entries));
    fs::create_directories(dir.path() / "out");
    RarOpenRecord open{};
    const std::string name = (dir.path() / "many.rar").string();
    open.archive_name = name.c_str();
    open.open_mode = RAR_OM_EXTRACT;
    RarHandle h = RAROpenArchive(&open);
    ASSERT_EQ(open.open_result, RAR_OK);
    RarHeaderRecord header{};
    for (int i = 0; RARReadHeader(h, &header) == RAR_OK; ++i) {
        ASSERT_EQ(std::string(header.file_name), entries[size_t(i)].name);
        const int32_t op = i % 5 == 3 ? RAR_SKIP : i % 2 ? RAR_TEST : RAR_EXTRACT;
        const std::string target = (dir.path() / "out" / header.file_name).string();
        const int32_t r = RARProcessFile(h, op, "", target.c_str());
        EXPECT_EQ(r, i == 17 && op != RAR_SKIP ? RAR_E_BAD_DATA : RAR_OK) << i;
        if (op == RAR_EXTRACT && r == RAR_OK) {
            EXPECT_EQ(ReadFile(target), entries[size_t(i)].data) << i;
        } else {
            EXPECT_FALSE(fs::exists(target)) << i;
        }
    }
    RARCloseArchive(h);
    EXPECT_FALSE(HasLeftovers(dir.path() / "out"));
}

// Damaged copies of real RAR 5 archives: wherever libarchive also reads an entry whole,
// both give the same bytes; ours never keeps a file that fails its checksum.
TEST(Differential, DamagedCopiesAgreeWithLibarchiveWhereBothRead) {
    const fs::path corpus = kShared / "rar-corpus";
    if (!fs::exists(corpus)) GTEST_SKIP() << "no shared fixtures at " << kShared;
    for (const char *name : {"Rar5.rar", "Rar5.solid.rar", "Rar.issue1050.rar"}) {
        const std::string whole = ReadFile(corpus / name);
        std::mt19937 random(11);
        for (int round = 0; round < 12; ++round) {
            std::string copy = whole;
            const size_t at = 200 + random() % (copy.size() - 200);
            copy[at] = char(copy[at] ^ (1 << (random() % 8)));
            TempDir dir;
            WriteFile(dir.path() / "d.rar", copy);
            fs::create_directories(dir.path() / "out");
            const Outcome run = ExtractAll(dir.path() / "d.rar", dir.path() / "out");
            const auto theirs = ReadWithLibarchive(dir.path() / "d.rar");
            for (auto &[entry, code] : run.entries) {
                const fs::path p = dir.path() / "out" / entry;
                if (code != RAR_OK) {
                    EXPECT_FALSE(fs::is_regular_file(p)) << name << " flip at " << at << ": " << entry;
                    continue;
                }
                if (!fs::is_regular_file(p) || !theirs.count(entry) || theirs.at(entry) == "<error>") continue;
                EXPECT_EQ(Sha256Hex(ReadFile(p)), Sha256Hex(theirs.at(entry)))
                    << name << " flip at " << at << ": " << entry;
            }
            EXPECT_FALSE(HasLeftovers(dir.path() / "out"));
        }
    }
}

}  // namespace
