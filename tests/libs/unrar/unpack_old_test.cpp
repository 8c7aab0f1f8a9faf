// unpack_old_test.cpp: the RAR 1.5, 2.0 and 2.9 decoders on every such entry of the shared
// fixtures (CRC-32 from the headers, SHA-256 from the manifests), solid runs in order,
// and damaged streams (truncated, bit-flipped) that must fail with a status.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "old_archive_walk.h"
#include "rar4_writer.h"
#include "unpack/old_ciphers.h"
#include "unpack/unpack.h"
#include "volume_set.h"

namespace {

using unrar::UnpackResult;
using unrar::UnpackStatus;
using unrar_test::WalkedArchive;
using unrar_test::WalkedEntry;

const std::string kFixtures = ZELK_SHARED_FIXTURES;

class StringSource final : public unrar::PackedSource {
public:
    explicit StringSource(const std::string &data, size_t chunk = 1 << 20) : data_(data), chunk_(chunk) {}
    ptrdiff_t Read(uint8_t *buf, size_t n) override {
        n = std::min({n, chunk_, data_.size() - pos_});
        std::memcpy(buf, data_.data() + pos_, n);
        pos_ += n;
        return ptrdiff_t(n);
    }

private:
    const std::string &data_;
    size_t chunk_, pos_ = 0;
};

// Keeps the CRC-32 and SHA-256 of what it is given.
class HashSink final : public unrar::UnpackedSink {
public:
    HashSink() : sha_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(sha_, EVP_sha256(), nullptr); }
    ~HashSink() override { EVP_MD_CTX_free(sha_); }
    bool Write(const uint8_t *data, size_t n) override {
        crc_ = uint32_t(crc32(crc_, data, uInt(n)));
        EVP_DigestUpdate(sha_, data, n);
        size_ += n;
        if (keep_) kept_.append(reinterpret_cast<const char *>(data), n);
        return true;
    }
    std::string Sha256() {
        unsigned char d[32];
        unsigned n = 0;
        EVP_DigestFinal_ex(sha_, d, &n);
        char hex[65];
        for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        return std::string(hex, 64);
    }
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    bool keep_ = false;
    std::string kept_;

private:
    EVP_MD_CTX *sha_;
};

std::unique_ptr<unrar::Unpacker> MakeFor(const WalkedEntry &e) {
    switch (e.version) {
        case 15:
            return unrar::MakeRar15Unpacker();
        case 20:
        case 26:
            return unrar::MakeRar20Unpacker(e.dictionary);
        case 29:
        case 36:
            return unrar::MakeRar29Unpacker(e.dictionary);
        default:
            return nullptr;
    }
}

// archive | result | name | size | sha256 rows of a manifest.
std::map<std::string, std::map<std::string, std::string>> ReadManifest(const std::string &folder) {
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::ifstream f(kFixtures + "/" + folder + "/MANIFEST.txt");
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '|');) {
            size_t a = c.find_first_not_of(' '), b = c.find_last_not_of(' ');
            cols.push_back(a == std::string::npos ? "" : c.substr(a, b - a + 1));
        }
        if (cols.size() == 5) rows[cols[0]][cols[2]] = cols[4];
    }
    return rows;
}

WalkedArchive Walk(const std::string &first) {
    unrar::VolumeSet set;
    if (!unrar::ProbeVolumeSet(first, set) || set.volumes.empty()) return {};
    return unrar_test::WalkRar4(set.volumes);
}

struct Decoded {
    UnpackResult result;
    uint32_t crc = 0;
    uint64_t size = 0;
    std::string sha256;
};

Decoded Decode(unrar::Unpacker &u, const std::string &packed, uint64_t size, bool solid, size_t chunk = 1 << 20) {
    StringSource in(packed, chunk);
    HashSink out;
    Decoded d;
    d.result = u.Unpack(in, size, solid, out);
    d.crc = out.crc_;
    d.size = out.size_;
    d.sha256 = out.Sha256();
    return d;
}

bool Have(const std::string &path) { return std::filesystem::exists(kFixtures + "/" + path); }

// Every compressed, unencrypted entry of the archive decodes to its header's CRC-32 and,
// where the manifest names it, to its SHA-256; a solid archive's entries in order, on one
// decoder. Returns the number of entries decoded.
int DecodeArchive(const std::string &folder, const std::string &first, unsigned version_filter = 0) {
    const auto manifest = ReadManifest(folder);
    const WalkedArchive a = Walk(kFixtures + "/" + folder + "/" + first);
    EXPECT_TRUE(a.ok) << first;
    std::unique_ptr<unrar::Unpacker> u;
    unsigned u_version = 0;
    int decoded = 0;
    for (const WalkedEntry &e : a.entries) {
        if (e.folder || e.method == 0x30 || e.encrypted) continue;
        if (version_filter && e.version != version_filter) continue;
        if (!u || u_version != e.version || !e.solid) {
            u = MakeFor(e);
            u_version = e.version;
        }
        if (!u) {
            ADD_FAILURE() << first << ": " << e.name << ": no decoder for version " << e.version;
            continue;
        }
        // Small pieces from the source for the first entries: the refill path.
        const Decoded d = Decode(*u, e.packed, e.unpacked_size, e.solid, decoded == 0 ? 7 : 1 << 20);
        EXPECT_EQ(d.result.status, UnpackStatus::kOk) << first << ": " << e.name << ": " << d.result.reason;
        EXPECT_EQ(d.size, e.unpacked_size) << first << ": " << e.name;
        EXPECT_EQ(d.crc, e.crc32) << first << ": " << e.name;
        auto archive_rows = manifest.find(first);
        if (archive_rows != manifest.end()) {
            auto row = archive_rows->second.find(e.name);
            if (row != archive_rows->second.end()) {
                EXPECT_EQ(d.sha256, row->second) << first << ": " << e.name;
            }
        }
        ++decoded;
    }
    return decoded;
}

#define SKIP_WITHOUT(path)                                                                  \
    do {                                                                                    \
        if (!Have(path)) GTEST_SKIP() << "no fixture " << (path) << " under " << kFixtures; \
    } while (0)

TEST(UnpackRar29, EveryLzEntryOfTheCorpus) {
    SKIP_WITHOUT("rar-corpus/Rar.rar");
    for (const char *archive : {"Rar.rar", "Rar4.rar", "Rar.solid.rar", "Rar.comment.rar", "Rar.Audio_program.rar",
                                "Rar.multi.part01.rar", "Rar4.multi.part01.rar", "Rar.jpeg.jpg"})
        EXPECT_GT(DecodeArchive("rar-corpus", archive), 0) << archive;
}

// The other RAR 1.5-4 archives of that folder hold stored entries only.
TEST(UnpackRar29, EveryEntryOfTheLibarchiveFixtures) {
    SKIP_WITHOUT("rar/test_read_format_rar.rar");
    for (const char *archive : {"test_read_format_rar_binary_data.rar", "test_read_format_rar_compress_normal.rar",
                                "test_read_format_rar_unicode.rar"})
        EXPECT_GT(DecodeArchive("rar", archive), 0) << archive;
}

TEST(UnpackRar20, EveryEntryOfTheCorpus) {
    SKIP_WITHOUT("rar-corpus/Rar2.rar");
    EXPECT_EQ(DecodeArchive("rar-corpus", "Rar2.rar"), 3);
    EXPECT_EQ(DecodeArchive("rar-corpus", "Rar2.multi.rar"), 3);  // seven volumes
}

TEST(UnpackRar15, EveryEntryOfTheCorpus) {
    SKIP_WITHOUT("rar-corpus/Rar15.rar");
    EXPECT_EQ(DecodeArchive("rar-corpus", "Rar15.rar"), 3);
}

// 20 MB of LZ in many blocks.
TEST(UnpackRar29, MultipleLzBlocks) {
    SKIP_WITHOUT("rar/test_read_format_rar_multi_lzss_blocks.rar");
    EXPECT_EQ(DecodeArchive("rar", "test_read_format_rar_multi_lzss_blocks.rar"), 1);
}

// A four-volume set whose large entry switches between PPMd and LZ blocks.
TEST(UnpackRar29, PpmdAndLzAcrossVolumes) {
    SKIP_WITHOUT("rar/test_read_format_rar_multivolume.part0001.rar");
    EXPECT_EQ(DecodeArchive("rar", "test_read_format_rar_multivolume.part0001.rar"), 4);
}

// libarchive as the oracle on the non-solid RAR 2.9 archives it reads: entry by entry, the
// same bytes.
TEST(UnpackRar29, SameBytesAsLibarchive) {
    SKIP_WITHOUT("rar-corpus/Rar.rar");
    for (const char *archive :
         {"rar-corpus/Rar.rar", "rar-corpus/Rar4.rar", "rar-corpus/Rar.Audio_program.rar",
          "rar/test_read_format_rar_binary_data.rar", "rar/test_read_format_rar_compress_normal.rar"}) {
        const std::string path = kFixtures + "/" + archive;
        std::map<std::string, std::string> theirs;
        struct archive *a = archive_read_new();
        archive_read_support_format_rar(a);
        ASSERT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK) << archive;
        // A warning (a name not in the locale's character set) still gives the entry.
        for (struct archive_entry *e; archive_read_next_header(a, &e) >= ARCHIVE_WARN;) {
            if (archive_entry_filetype(e) != AE_IFREG) continue;
            HashSink sink;
            const void *block;
            size_t n;
            la_int64_t offset;
            while (archive_read_data_block(a, &block, &n, &offset) == ARCHIVE_OK)
                sink.Write(static_cast<const uint8_t *>(block), n);
            theirs[std::to_string(archive_entry_size(e)) + "/" + std::to_string(sink.crc_)] = sink.Sha256();
        }
        archive_read_free(a);
        const WalkedArchive w = Walk(path);
        int compared = 0;
        for (const WalkedEntry &e : w.entries) {
            if (e.folder || e.method == 0x30) continue;
            auto u = MakeFor(e);
            const Decoded d = Decode(*u, e.packed, e.unpacked_size, false);
            auto it = theirs.find(std::to_string(d.size) + "/" + std::to_string(d.crc));
            ASSERT_NE(it, theirs.end()) << archive << ": " << e.name
                                        << " (libarchive has no entry of that size and CRC)";
            EXPECT_EQ(it->second, d.sha256) << archive << ": " << e.name;
            ++compared;
        }
        EXPECT_GT(compared, 0) << archive;
    }
}

// A solid run whose third entry is cut: the first two decode whole, the third fails.
TEST(UnpackRar29, SolidRunCutInItsThirdEntry) {
    SKIP_WITHOUT("rar-corpus/Rar.solid.rar");
    const WalkedArchive a = Walk(kFixtures + "/rar-corpus/Rar.solid.rar");
    std::vector<const WalkedEntry *> files;
    for (const WalkedEntry &e : a.entries)
        if (!e.folder) files.push_back(&e);
    ASSERT_EQ(files.size(), 3u);
    auto u = MakeFor(*files[0]);
    for (size_t i = 0; i < 3; ++i) {
        const WalkedEntry &e = *files[i];
        const std::string packed = i == 2 ? e.packed.substr(0, e.packed.size() / 2) : e.packed;
        const Decoded d = Decode(*u, packed, e.unpacked_size, i > 0);
        if (i < 2) {
            EXPECT_EQ(d.result.status, UnpackStatus::kOk) << e.name;
            EXPECT_EQ(d.crc, e.crc32) << e.name;
        } else {
            EXPECT_EQ(d.result.status, UnpackStatus::kTruncated) << e.name;
            EXPECT_LT(d.size, e.unpacked_size);
        }
    }
}

TEST(UnpackRar29, CompressedComment) {
    SKIP_WITHOUT("rar-corpus/Rar.comment.rar");
    const WalkedArchive a = Walk(kFixtures + "/rar-corpus/Rar.comment.rar");
    ASSERT_EQ(a.comments.size(), 1u);
    const WalkedEntry &c = a.comments[0];
    auto u = unrar::MakeRar29Unpacker(c.dictionary);
    StringSource in(c.packed);
    HashSink out;
    out.keep_ = true;
    EXPECT_EQ(u->Unpack(in, c.unpacked_size, false, out).status, UnpackStatus::kOk);
    EXPECT_EQ(out.kept_, "This is a comment\n");
}

}  // namespace

namespace {

struct DamageCase {
    const char *archive;
    size_t entry;
};

// Cut streams must fail with a status; bit-flipped ones must fail or decode to other bytes,
// and never run past the declared size. One decoder serves every case, so that a failed
// entry leaving its state behind is covered too.
void CheckDamage(const std::string &folder, const DamageCase &c) {
    const WalkedArchive a = Walk(kFixtures + "/" + folder + "/" + c.archive);
    ASSERT_GT(a.entries.size(), c.entry) << c.archive;
    const WalkedEntry &e = a.entries[c.entry];
    auto u = MakeFor(e);
    ASSERT_NE(u, nullptr);
    for (size_t cut : {size_t{0}, size_t{1}, size_t{5}, e.packed.size() / 3, e.packed.size() / 2}) {
        const Decoded d = Decode(*u, e.packed.substr(0, cut), e.unpacked_size, false);
        EXPECT_NE(d.result.status, UnpackStatus::kOk) << c.archive << " cut at " << cut;
        EXPECT_FALSE(d.result.reason.empty());
        EXPECT_LE(d.size, e.unpacked_size);
    }
    // The last byte may hold no more than the end-of-file code: then the entry is whole.
    const Decoded last = Decode(*u, e.packed.substr(0, e.packed.size() - 1), e.unpacked_size, false);
    if (last.result.status == UnpackStatus::kOk) {
        EXPECT_EQ(last.crc, e.crc32);
    }
    for (size_t i = 0; i < 64; ++i) {
        std::string flipped = e.packed;
        const size_t at = (i * 7919) % flipped.size();
        flipped[at] = char(flipped[at] ^ (1 << (i % 8)));
        const Decoded d = Decode(*u, flipped, e.unpacked_size, false);
        EXPECT_LE(d.size, e.unpacked_size);
        if (d.result.status == UnpackStatus::kOk) {
            EXPECT_EQ(d.size, e.unpacked_size);
        }
    }
    // The decoder still works after all that.
    const Decoded d = Decode(*u, e.packed, e.unpacked_size, false);
    EXPECT_EQ(d.result.status, UnpackStatus::kOk);
    EXPECT_EQ(d.crc, e.crc32);
}

TEST(UnpackRar29, DamagedStreamsFailWithAStatus) {
    SKIP_WITHOUT("rar-corpus/Rar.rar");
    for (DamageCase c : {DamageCase{"Rar.rar", 1}, DamageCase{"Rar.Audio_program.rar", 0}})
        CheckDamage("rar-corpus", c);
    if (Have("rar/test_read_format_rar_multivolume.part0001.rar")) {
        CheckDamage("rar", {"test_read_format_rar_multivolume.part0001.rar", 1});  // PPMd
    }
}

// The corpus's archive that ends inside its entry's data: the decoder says so.
TEST(UnpackRar29, TheCorpusTruncatedArchiveFails) {
    SKIP_WITHOUT("rar-corpus/Rar.malformed_512byte.rar");
    const WalkedArchive a = Walk(kFixtures + "/rar-corpus/Rar.malformed_512byte.rar");
    ASSERT_FALSE(a.entries.empty());
    const WalkedEntry &e = a.entries.back();
    ASSERT_TRUE(e.cut);
    auto u = MakeFor(e);
    ASSERT_NE(u, nullptr);
    const Decoded d = Decode(*u, e.packed, e.unpacked_size, false);
    EXPECT_EQ(d.result.status, UnpackStatus::kTruncated) << d.result.reason;
    EXPECT_LT(d.size, e.unpacked_size);
}

TEST(UnpackRar20, DamagedStreamsFailWithAStatus) {
    SKIP_WITHOUT("rar-corpus/Rar2.rar");
    CheckDamage("rar-corpus", {"Rar2.rar", 2});
}

TEST(UnpackRar15, DamagedStreamsFailWithAStatus) {
    SKIP_WITHOUT("rar-corpus/Rar15.rar");
    CheckDamage("rar-corpus", {"Rar15.rar", 1});
}

TEST(UnpackRar29, RefusesLargerDictionaries) {
    auto u = unrar::MakeRar29Unpacker(uint64_t{8} << 20);
    std::string packed(16, '\0');
    const Decoded d = Decode(*u, packed, 100, false);
    EXPECT_EQ(d.result.status, UnpackStatus::kDictionaryTooLarge);
}

}  // namespace

namespace {

std::string AesCbcDecrypt(const std::string &data, const unrar::Rar3Key &k) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, k.key, k.iv);
    EVP_CIPHER_CTX_set_padding(c, 0);
    std::string out(data.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_DecryptUpdate(c, reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(data.data()), int(data.size()));
    EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char *>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(c);
    out.resize(size_t(n + m));
    return out;
}

// The key from "test" and each entry's salt decrypts the entries to data that decodes to
// their CRC-32; a wrong password decrypts to data that does not.
TEST(OldCiphers, Rar3KeyDecryptsTheCorpusEntries) {
    SKIP_WITHOUT("rar-corpus/Rar.encrypted_filesOnly.rar");
    const WalkedArchive a = Walk(kFixtures + "/rar-corpus/Rar.encrypted_filesOnly.rar");
    int decoded = 0;
    for (const WalkedEntry &e : a.entries) {
        if (e.folder) continue;
        ASSERT_TRUE(e.encrypted && e.has_salt) << e.name;
        for (const char *password : {"test", "wrong"}) {
            unrar::Rar3Key key;
            ASSERT_TRUE(unrar::DeriveRar3Key(password, e.salt, key));
            const std::string plain = AesCbcDecrypt(e.packed, key);
            auto u = MakeFor(e);
            const Decoded d = Decode(*u, plain, e.unpacked_size, false);
            if (std::string(password) == "test") {
                EXPECT_EQ(d.result.status, UnpackStatus::kOk) << e.name << ": " << d.result.reason;
                EXPECT_EQ(d.crc, e.crc32) << e.name;
                ++decoded;
            } else {
                EXPECT_TRUE(d.result.status != UnpackStatus::kOk || d.crc != e.crc32) << e.name;
            }
        }
    }
    EXPECT_EQ(decoded, 3);
    unrar::Rar3Key key;
    const uint8_t salt[8] = {};
    EXPECT_FALSE(unrar::DeriveRar3Key("\xff\xfe", salt, key));  // not UTF-8
}

// The SHA-1 of archives before RAR 3.6 differs from SHA-1 from 29 characters on: below
// that both versions give one key, from there on they part.
TEST(OldCiphers, Rar3KeyOfALongPasswordDependsOnTheVersion) {
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (size_t length : {8, 28, 29, 40}) {
        const std::string password(length, 'x');
        unrar::Rar3Key old_sha, sha, again;
        ASSERT_TRUE(unrar::DeriveRar3Key(password, salt, old_sha, 29));
        ASSERT_TRUE(unrar::DeriveRar3Key(password, salt, sha, 36));
        ASSERT_TRUE(unrar::DeriveRar3Key(password, salt, again, 29));
        EXPECT_EQ(std::memcmp(&old_sha, &again, sizeof sha), 0) << length;
        EXPECT_EQ(std::memcmp(&old_sha, &sha, sizeof sha) == 0, length < 29) << length;
    }
}

// unar as the oracle for the two old ciphers: a stored entry encrypted here, in an archive
// of the format's version 15 or 20, must come out of unar with the password as it went in.
std::string RunUnar(const std::string &archive, const std::string &password, const std::string &dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string cmd = "unar -q -f -p '" + password + "' -o '" + dir + "' '" + archive + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return "(unar failed)";
    return unrar_test::ReadWholeFile(dir + "/secret.txt");
}

std::string EncryptedStoredArchive(unsigned version, const std::string &plain, const std::string &cipher) {
    using unrar_test::Put16;
    using unrar_test::Put32;
    std::string h;
    h += char(0x74);
    Put16(h, 0x8000 | 0x0004);
    Put16(h, uint16_t(32 + 10));
    Put32(h, uint32_t(cipher.size()));
    Put32(h, uint32_t(plain.size()));
    h += char(3);
    Put32(h, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(plain.data()), uInt(plain.size()))));
    Put32(h, (45u << 25) | (1u << 21) | (1u << 16));
    h += char(version);
    h += char(0x30);
    Put16(h, 10);
    Put32(h, 0100644);
    h += "secret.txt";
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string main;
    main += char(0x73);
    Put16(main, 0);
    Put16(main, 13);
    Put16(main, 0);
    Put32(main, 0);
    return out + unrar_test::Block(main) + unrar_test::Block(h) + cipher + unrar_test::EndBlock();
}

TEST(OldCiphers, Rar20AndRar15AgreeWithUnar) {
    if (std::system("command -v unar >/dev/null 2>&1") != 0) GTEST_SKIP() << "unar is not installed";
    const std::string dir = ::testing::TempDir() + "/old_ciphers";
    std::filesystem::create_directories(dir);
    const std::string plain = "The old ciphers, checked against an independent reader: 0123456789abcdef!";
    for (const char *password : {"secret", "a", "a password longer than sixteen bytes"}) {
        {
            std::string padded = plain;
            padded.resize((plain.size() + 15) / 16 * 16, '\0');
            unrar::Rar20Decryptor(password).Encrypt(reinterpret_cast<uint8_t *>(padded.data()), padded.size());
            const std::string archive = dir + "/rar20.rar";
            std::ofstream(archive, std::ios::binary) << EncryptedStoredArchive(20, plain, padded);
            EXPECT_EQ(RunUnar(archive, password, dir + "/out20"), plain) << password;
            std::string back = padded;
            EXPECT_EQ(unrar::Rar20Decryptor(password).Decrypt(reinterpret_cast<uint8_t *>(back.data()), back.size()),
                      back.size());
            EXPECT_EQ(back.substr(0, plain.size()), plain);
        }
        {
            std::string cipher = plain;
            unrar::Rar15Decryptor(password).Decrypt(reinterpret_cast<uint8_t *>(cipher.data()), cipher.size());
            const std::string archive = dir + "/rar15.rar";
            std::ofstream(archive, std::ios::binary) << EncryptedStoredArchive(15, plain, cipher);
            EXPECT_EQ(RunUnar(archive, password, dir + "/out15"), plain) << password;
        }
    }
}

}  // namespace

namespace {

// Bits most significant first, as RAR reads them.
class BitWriter {
public:
    void Put(uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (fill_ == 0) bytes_ += '\0';
            if ((value >> i) & 1) bytes_.back() = char(bytes_.back() | (0x80 >> fill_));
            fill_ = (fill_ + 1) & 7;
        }
    }
    const std::string &bytes() const { return bytes_; }

private:
    std::string bytes_;
    unsigned fill_ = 0;
};

// A RAR 2.0 table header: bit-length code 0 -> "00", 8 -> "01", 9 -> "10"; every symbol
// below 254 of length 8, 254, 255 and those of `nine` (ascending) of length 9, the others
// none.
void PutRar20Tables(BitWriter &w, bool audio, unsigned channels, unsigned size, const std::vector<unsigned> &nine) {
    w.Put(audio ? 1 : 0, 1);
    w.Put(0, 1);  // no deltas from the old tables
    if (audio) w.Put(channels - 1, 2);
    for (unsigned i = 0; i < 19; ++i) w.Put(i == 0 || i == 8 || i == 9 ? 2 : 0, 4);
    for (unsigned c = 0; c < (audio ? channels : 1); ++c)
        for (unsigned i = 0; i < size; ++i) {
            const bool long_code = i == 254 || i == 255 || std::find(nine.begin(), nine.end(), i) != nine.end();
            w.Put(i < 254 ? 1 : long_code ? 2 : 0, 2);
        }
}
// The code of `symbol` in those tables: 8 bits below 254, else 508 on in symbol order.
void PutRar20Symbol(BitWriter &w, unsigned symbol, const std::vector<unsigned> &nine) {
    if (symbol < 254) return w.Put(symbol, 8);
    if (symbol < 256) return w.Put(508 + (symbol - 254), 9);
    w.Put(510 + unsigned(std::find(nine.begin(), nine.end(), symbol) - nine.begin()), 9);
}

struct Rar20File {
    std::string name, packed;
    size_t size;
    uint32_t crc;
    bool solid;
};

// An archive of RAR 2.0 compressed files (solid when any says so).
std::string Rar20Archive(const std::vector<Rar20File> &files) {
    using unrar_test::Put16;
    using unrar_test::Put32;
    bool solid = false;
    std::string body;
    for (const Rar20File &f : files) {
        solid |= f.solid;
        std::string h;
        h += char(0x74);
        Put16(h, uint16_t(0x8000 | (f.solid ? 0x10 : 0)));
        Put16(h, uint16_t(32 + f.name.size()));
        Put32(h, uint32_t(f.packed.size()));
        Put32(h, uint32_t(f.size));
        h += char(3);
        Put32(h, f.crc);
        Put32(h, (45u << 25) | (1u << 21) | (1u << 16));
        h += char(20);
        h += char(0x33);
        Put16(h, uint16_t(f.name.size()));
        Put32(h, 0100644);
        h += f.name;
        body += unrar_test::Block(h) + f.packed;
    }
    std::string main;
    main += char(0x73);
    Put16(main, solid ? 0x08 : 0);
    Put16(main, 13);
    Put16(main, 0);
    Put32(main, 0);
    return std::string("Rar!\x1a\x07\x00", 7) + unrar_test::Block(main) + body + unrar_test::EndBlock();
}

// The multimedia mode, which no fixture has: a stream of two audio blocks (two and four
// channels) around an LZ block, decoded here; unar must read the archive holding it (its
// CRC-32 from our output) and write the same bytes.
TEST(UnpackRar20, MultimediaBlocksAgreeWithUnar) {
    if (std::system("command -v unar >/dev/null 2>&1") != 0) GTEST_SKIP() << "unar is not installed";
    BitWriter w;
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    size_t size = 0;
    const std::vector<unsigned> audio = {256}, lz = {269};
    PutRar20Tables(w, true, 2, 257, audio);
    for (int i = 0; i < 3000; ++i, ++size) PutRar20Symbol(w, next() % 8 == 0 ? next() & 0xff : next() % 9, audio);
    PutRar20Symbol(w, 256, audio);  // new tables: LZ
    PutRar20Tables(w, false, 1, 298 + 48 + 28, lz);
    for (int i = 0; i < 1000; ++i, ++size) PutRar20Symbol(w, next() & 0xff, lz);
    PutRar20Symbol(w, 269, lz);  // new tables: audio again
    PutRar20Tables(w, true, 4, 257, audio);
    for (int i = 0; i < 5000; ++i, ++size) PutRar20Symbol(w, next() % 4 == 0 ? next() & 0xff : next() % 5, audio);
    w.Put(0, 16);

    auto u = unrar::MakeRar20Unpacker(64 << 10);
    StringSource in(w.bytes());
    HashSink ours;
    ours.keep_ = true;
    ASSERT_EQ(u->Unpack(in, size, false, ours).status, UnpackStatus::kOk);
    ASSERT_EQ(ours.kept_.size(), size);

    const std::string dir = ::testing::TempDir() + "/rar20_audio";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/out");
    std::ofstream(dir + "/audio.rar", std::ios::binary)
        << Rar20Archive({{"audio.wav", w.bytes(), size, ours.crc_, false}});
    ASSERT_EQ(std::system(("unar -q -f -o '" + dir + "/out' '" + dir + "/audio.rar' >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(unrar_test::ReadWholeFile(dir + "/out/audio.wav"), ours.kept_);
}

}  // namespace

namespace {

// A solid RAR 2.0 pair, which no fixture has: the second entry goes on with the first's
// tables and matches into its bytes, then switches to the multimedia mode. unar must write
// the same two files.
TEST(UnpackRar20, SolidPairAgreesWithUnar) {
    if (std::system("command -v unar >/dev/null 2>&1") != 0) GTEST_SKIP() << "unar is not installed";
    uint32_t seed = 777;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::vector<unsigned> lz = {261, 269}, audio = {256};  // 261: length 2, distance 1-4
    auto put_lz = [&](BitWriter &w, int n, size_t &size) {
        for (int i = 0; i < n; ++i) {
            if (next() % 5 == 0) {
                PutRar20Symbol(w, 261, lz);
                w.Put(next() & 3, 2);
                size += 2;
            } else {
                PutRar20Symbol(w, next() % 64, lz);
                size += 1;
            }
        }
    };
    BitWriter first, second;
    size_t size1 = 4, size2 = 0;
    PutRar20Tables(first, false, 1, 298 + 48 + 28, lz);
    for (unsigned c : {40, 41, 42, 43}) PutRar20Symbol(first, c, lz);
    put_lz(first, 1500, size1);
    PutRar20Symbol(second, 261, lz);  // a match into the first entry's bytes
    second.Put(3, 2);
    size2 += 2;
    put_lz(second, 300, size2);
    PutRar20Symbol(second, 269, lz);
    PutRar20Tables(second, true, 2, 257, audio);
    for (int i = 0; i < 2000; ++i, ++size2) PutRar20Symbol(second, next() % 6 == 0 ? next() & 0xff : next() % 7, audio);
    second.Put(0, 16);

    auto u = unrar::MakeRar20Unpacker(64 << 10);
    HashSink out1, out2;
    out1.keep_ = out2.keep_ = true;
    StringSource in1(first.bytes()), in2(second.bytes());
    ASSERT_EQ(u->Unpack(in1, size1, false, out1).status, UnpackStatus::kOk);
    ASSERT_EQ(u->Unpack(in2, size2, true, out2).status, UnpackStatus::kOk);

    const std::string dir = ::testing::TempDir() + "/rar20_solid";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/out");
    std::ofstream(dir + "/solid.rar", std::ios::binary) << Rar20Archive(
        {{"one.bin", first.bytes(), size1, out1.crc_, false}, {"two.bin", second.bytes(), size2, out2.crc_, true}});
    ASSERT_EQ(std::system(("unar -q -f -D -o '" + dir + "/out' '" + dir + "/solid.rar' >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(unrar_test::ReadWholeFile(dir + "/out/one.bin"), out1.kept_);
    EXPECT_EQ(unrar_test::ReadWholeFile(dir + "/out/two.bin"), out2.kept_);
}

}  // namespace

namespace {

class FailingSource final : public unrar::PackedSource {
public:
    FailingSource(const std::string &data, size_t good) : data_(data), good_(good) {}
    ptrdiff_t Read(uint8_t *buf, size_t n) override {
        if (pos_ >= good_) return -1;
        n = std::min(n, good_ - pos_);
        std::memcpy(buf, data_.data() + pos_, n);
        pos_ += n;
        return ptrdiff_t(n);
    }

private:
    const std::string &data_;
    size_t good_, pos_ = 0;
};

class StoppingSink final : public unrar::UnpackedSink {
public:
    explicit StoppingSink(uint64_t limit) : limit_(limit) {}
    bool Write(const uint8_t *, size_t n) override {
        size_ += n;
        return size_ < limit_;
    }

private:
    uint64_t limit_, size_ = 0;
};

// A source that fails and a sink that stops are reported as such by every decoder, and the
// decoder then decodes the next entry afresh.
TEST(UnpackOld, SourceFailureAndSinkStopAreTheirOwnStatus) {
    SKIP_WITHOUT("rar-corpus/Rar15.rar");
    for (auto [archive, index] : {std::pair{"Rar15.rar", 1}, {"Rar2.rar", 2}, {"Rar.Audio_program.rar", 0}}) {
        const WalkedArchive a = Walk(kFixtures + "/rar-corpus/" + archive);
        const WalkedEntry &e = a.entries[size_t(index)];
        auto u = MakeFor(e);
        FailingSource failing(e.packed, e.packed.size() / 2);
        HashSink sink;
        EXPECT_EQ(u->Unpack(failing, e.unpacked_size, false, sink).status, UnpackStatus::kSourceFailed) << archive;
        StringSource in(e.packed);
        StoppingSink stopping(1000);
        EXPECT_EQ(u->Unpack(in, e.unpacked_size, false, stopping).status, UnpackStatus::kSinkStopped) << archive;
        const Decoded d = Decode(*u, e.packed, e.unpacked_size, false);
        EXPECT_EQ(d.result.status, UnpackStatus::kOk) << archive;
        EXPECT_EQ(d.crc, e.crc32) << archive;
    }
}

}  // namespace

namespace {

// A RAR 2.9 stream whose filter record carries code that is none of the six standard
// programs: the entry is refused as "unsupported filter", and nothing of it is run.
TEST(UnpackRar29, OtherFilterCodeIsRefused) {
    BitWriter w;
    w.Put(0, 2);                                                           // LZ block, new tables
    for (unsigned i = 0; i < 20; ++i) w.Put(i == 0 || i == 9 ? 1 : 0, 4);  // lengths 0 and 9: codes "0", "1"
    for (unsigned i = 0; i < 404; ++i) w.Put(i < 258 ? 1 : 0, 1);          // literals, 256, 257: 9 bits
    w.Put(257, 9);                                                         // a filter record
    BitWriter record;
    record.Put(0, 6);                                     // filter number 0: a new list
    record.Put(0, 6);                                     // block start
    record.Put(1, 2);                                     // block length: 8-bit form
    record.Put(16, 8);                                    //   16
    record.Put(5, 6);                                     // code size 5
    for (unsigned b : {4, 1, 2, 3, 4}) record.Put(b, 8);  // first byte the XOR of the others
    ASSERT_EQ(record.bytes().size(), 9u);
    w.Put(0xa6, 8);  // new number, length given, record length 7 + next byte
    w.Put(2, 8);
    for (char c : record.bytes()) w.Put(uint8_t(c), 8);
    for (int i = 0; i < 64; ++i) w.Put('x', 9);
    auto u = unrar::MakeRar29Unpacker(64 << 10);
    const Decoded d = Decode(*u, w.bytes(), 64, false);
    EXPECT_EQ(d.result.status, UnpackStatus::kUnsupported);
    EXPECT_EQ(d.result.reason, "unsupported filter");
    EXPECT_EQ(d.size, 0u);
}

}  // namespace
