// PAR2 recovery sets made by par2: verified and repaired as par2 does, and hostile packets
// refused with one message per file.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <random>
#include <regex>

#include "checks/par2.h"
#include "checks/verify.h"
#include "crc32.h"
#include "peak_rss.h"
#include "gf16.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace checks {
namespace {

using zelk::testing::ReadFile;
using zelk::testing::RunProgram;
using zelk::testing::TempDir;
using zelk::testing::WriteFile;

bool HavePar2() { return RunProgram({"/bin/sh", "-c", "command -v par2"}).exit_status == 0; }

zelk::testing::ProgramResult Par2(const std::string &folder, const std::string &arguments) {
    return RunProgram({"/bin/sh", "-c", "cd '" + folder + "' && par2 " + arguments});
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(random());
    return bytes;
}

const par2::FileVerdict &VerdictOf(const FolderReport &report, const std::string &name) {
    const par2::RecoverySet &set = report.sets.at(0);
    for (size_t i = 0; i < set.file_ids.size(); ++i) {
        if (set.files.at(set.file_ids[i]).name == name) return report.verdicts.at(0).files.at(i);
    }
    throw std::runtime_error("no file " + name + " in the set");
}

struct SetCase {
    const char *what;
    uint64_t block_size;
    int redundancy;  // per cent
};

class Par2SetTest : public ::testing::TestWithParam<SetCase> {};

// Six volumes, none a whole number of blocks; one damaged, one missing, one renamed.
TEST_P(Par2SetTest, VerdictsAgreeWithPar2AndRepairRestoresTheFiles) {
    if (!HavePar2()) GTEST_SKIP() << "par2 is not installed (make deps)";
    const SetCase c = GetParam();
    TempDir root;
    const std::string folder = root / "set/";
    std::filesystem::create_directories(folder);
    std::vector<std::string> names, originals;
    std::string list;
    for (int i = 1; i <= 6; ++i) {
        names.push_back("set0" + std::to_string(i) + ".zip");
        originals.push_back(RandomBytes(size_t(40000 * i + 13 * i), unsigned(i)));
        WriteFile(folder + names.back(), originals.back());
        list += " " + names.back();
    }
    ASSERT_EQ(Par2(folder, "create -q -q -s" + std::to_string(c.block_size) + " -r" + std::to_string(c.redundancy) +
                               " set.par2" + list)
                  .exit_status,
              0);

    FolderReport intact = VerifyFolder(folder);
    ASSERT_EQ(intact.sets.size(), 1u) << (intact.refused_sets.empty() ? "" : intact.refused_sets[0]);
    EXPECT_TRUE(intact.verdicts[0].Complete());
    EXPECT_EQ(intact.verdicts[0].Missing(), 0u);
    for (const Par2FileReport &file : intact.par2_files) EXPECT_EQ(file.packets.refused, 0u) << file.name;

    std::string damaged = originals[1];
    damaged[damaged.size() / 2] ^= 0x55;
    WriteFile(folder + names[1], damaged);
    std::filesystem::remove(folder + names[2]);
    std::filesystem::rename(folder + names[3], folder + "renamed.bin");

    FolderReport report = VerifyFolder(folder);
    ASSERT_EQ(report.verdicts.size(), 1u);
    const par2::SetVerdict &verdict = report.verdicts[0];
    EXPECT_EQ(VerdictOf(report, names[0]).state, par2::FileState::kComplete);
    const par2::FileVerdict &bad = VerdictOf(report, names[1]);
    EXPECT_EQ(bad.state, par2::FileState::kDamaged);
    EXPECT_EQ(bad.good_slices + 1, bad.slices);
    EXPECT_EQ(VerdictOf(report, names[2]).state, par2::FileState::kMissing);
    EXPECT_EQ(VerdictOf(report, names[2]).good_slices, 0u);
    EXPECT_EQ(VerdictOf(report, names[3]).state, par2::FileState::kElsewhere);
    EXPECT_EQ(VerdictOf(report, names[3]).found_as, folder + "renamed.bin");
    EXPECT_FALSE(verdict.Complete());

    // par2 is told of the renamed file, as our scan finds it by itself.
    const auto par2_verify = Par2(folder, "verify set.par2 renamed.bin");
    std::smatch need;
    const std::regex need_blocks("You need ([0-9]+) more recovery blocks");
    if (std::regex_search(par2_verify.output, need, need_blocks)) {
        EXPECT_EQ(par2_verify.exit_status, 2) << par2_verify.output;
        EXPECT_FALSE(verdict.Repairable());
        EXPECT_EQ(verdict.Missing() - verdict.recovery_blocks, std::stoull(need[1])) << par2_verify.output;
        const par2::RepairResult refused = par2::Repair(report.sets[0], verdict, folder, {});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, "not repairable: " + std::string(need[1]) + " more blocks needed");
        EXPECT_FALSE(std::filesystem::exists(folder + names[2])) << "nothing written";
        return;
    }
    EXPECT_EQ(par2_verify.exit_status, 1) << par2_verify.output;
    ASSERT_TRUE(verdict.Repairable());

    std::atomic<uint64_t> steps{0};
    const par2::RepairResult repaired =
        par2::Repair(report.sets[0], verdict, folder, {false, 4, [&](uint64_t done, uint64_t) { steps = done; }});
    ASSERT_TRUE(repaired.ok) << repaired.error
                             << (repaired.files.empty()
                                     ? ""
                                     : repaired.files[0].error + " | " + repaired.files.back().error);
    EXPECT_GT(steps, 0u);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadFile(folder + names[i]), originals[i]) << names[i];
    EXPECT_EQ(ReadFile(folder + names[1] + ".damaged"), damaged) << "the damaged file is kept";
    EXPECT_EQ(ReadFile(folder + "renamed.bin"), originals[3]) << "a file nothing names is left alone";
    ASSERT_EQ(repaired.files.size(), 3u);
    EXPECT_EQ(Par2(folder, "verify -q set.par2").exit_status, 0);
    EXPECT_TRUE(VerifyFolder(folder).verdicts[0].Complete());

    // Damaged again: the second copy kept is .damaged.1; with replace, nothing is kept.
    WriteFile(folder + names[1], damaged);
    FolderReport again = VerifyFolder(folder);
    ASSERT_TRUE(par2::Repair(again.sets[0], again.verdicts[0], folder, {}).ok);
    EXPECT_EQ(ReadFile(folder + names[1] + ".damaged.1"), damaged);
    WriteFile(folder + names[5], damaged.substr(0, 1000));
    again = VerifyFolder(folder);
    ASSERT_TRUE(par2::Repair(again.sets[0], again.verdicts[0], folder, {true, 0, {}}).ok);
    EXPECT_EQ(ReadFile(folder + names[5]), originals[5]);
    EXPECT_FALSE(std::filesystem::exists(folder + names[5] + ".damaged"));
}

INSTANTIATE_TEST_SUITE_P(Sets, Par2SetTest,
                         ::testing::Values(SetCase{"small blocks, much redundancy", 4096, 30},
                                           SetCase{"large blocks, enough redundancy", 65536, 60},
                                           SetCase{"too little redundancy", 16384, 5}),
                         [](const auto &info) {
                             std::string name = info.param.what;
                             for (char &ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// A damaged recovery file: a whole set does not need its blocks and reads it unchecked; a
// set that needs them counts only the intact ones, and says which packets it refused.
TEST(Par2RecoveryTest, ADamagedRecoveryBlockIsLeftOutWhenTheSetNeedsItsBlocks) {
    if (!HavePar2()) GTEST_SKIP() << "par2 is not installed (make deps)";
    TempDir root;
    const std::string folder = root / "set/";
    std::filesystem::create_directories(folder);
    const std::string data = RandomBytes(50000, 9);
    WriteFile(folder + "a.bin", data);
    ASSERT_EQ(Par2(folder, "create -q -q -s4096 -n1 -r40 set.par2 a.bin").exit_status, 0);
    std::string vol;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".vol") != std::string::npos) vol = entry.path();
    ASSERT_FALSE(vol.empty());
    std::string bytes = ReadFile(vol);
    bytes[200] ^= 1;  // inside the first recovery slice's data
    WriteFile(vol, bytes);
    const uint64_t blocks = VerifyFolder(folder).verdicts.at(0).recovery_blocks;
    EXPECT_GT(blocks, 1u) << "a whole set takes the blocks as they are";

    std::string damaged = data;
    damaged[100] ^= 1;
    WriteFile(folder + "a.bin", damaged);
    FolderReport report = VerifyFolder(folder);
    EXPECT_EQ(report.verdicts.at(0).recovery_blocks, blocks - 1);
    bool said = false;
    for (const Par2FileReport &file : report.par2_files)
        said |= file.packets.Summary() == "1 packet refused: 1 with a wrong checksum";
    EXPECT_TRUE(said);
    const par2::RepairResult repaired = par2::Repair(report.sets[0], report.verdicts[0], folder, {});
    ASSERT_TRUE(repaired.ok) << repaired.error;
    EXPECT_EQ(ReadFile(folder + "a.bin"), data);
}

TEST(Gf16Test, FieldArithmeticAndConstantsAreThoseOfPar2) {
    // 2^16 wraps through the generator 0x1100B.
    EXPECT_EQ(gf16::Multiply(0x8000, 2), 0x100B);
    for (uint16_t a : {1, 2, 3, 0x1234, 0xffff}) EXPECT_EQ(gf16::Multiply(a, gf16::Inverse(a)), 1) << a;
    // Constants: 2^n for n = 1, 2, 4, 7, 8, ... (n not divisible by 3, 5, 17 or 257).
    const std::vector<uint16_t> constants = gf16::InputConstants(5);
    EXPECT_EQ(constants, (std::vector<uint16_t>{2, 4, 16, 128, 256}));
    // A 3 × 3 matrix times its inverse is the identity.
    std::vector<uint16_t> m = {1, 2, 3, 4, 5, 6, 7, 8, 10}, inverse = m;
    ASSERT_TRUE(gf16::Invert(inverse, 3));
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            uint16_t sum = 0;
            for (size_t k = 0; k < 3; ++k) sum ^= gf16::Multiply(m[r * 3 + k], inverse[k * 3 + c]);
            EXPECT_EQ(sum, r == c ? 1 : 0);
        }
    }
    std::vector<uint16_t> singular = {1, 2, 1, 2};
    EXPECT_FALSE(gf16::Invert(singular, 2));
    // A system as large as a big repair's (rows cleared by tables): M times its inverse,
    // sampled, is the identity.
    const size_t n = 520;
    std::mt19937 random(2);
    std::vector<uint16_t> large(n * n);
    for (uint16_t &x : large) x = static_cast<uint16_t>(random());
    std::vector<uint16_t> large_inverse = large;
    ASSERT_TRUE(gf16::Invert(large_inverse, n));
    for (size_t r = 0; r < n; r += 37) {
        for (size_t c = 0; c < n; c += 41) {
            uint16_t sum = 0;
            for (size_t k = 0; k < n; ++k) sum ^= gf16::Multiply(large[r * n + k], large_inverse[k * n + c]);
            EXPECT_EQ(sum, r == c ? 1 : 0) << r << "," << c;
        }
    }
}

// A small writer of PAR2 packets, every checksum right, so that only what a row changes is
// wrong.
using Bytes = std::string;
Bytes Le(uint64_t value, int size) {
    Bytes out;
    for (int i = 0; i < size; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}
Bytes Md5(const Bytes &bytes) {
    unsigned char out[16];
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_md5(), nullptr);
    return Bytes(reinterpret_cast<char *>(out), 16);
}
Bytes Type(const char (&text)[17]) { return Bytes(text, 16); }
Bytes Packet(const Bytes &set_id, const Bytes &type, const Bytes &body, int64_t length_change = 0) {
    const Bytes tail = set_id + type + body;
    return Bytes("PAR2\0PKT", 8) + Le(uint64_t(int64_t(64 + body.size()) + length_change), 8) + Md5(tail) + tail;
}
Bytes MainBody(uint64_t slice_size, uint64_t count, const std::vector<Bytes> &ids) {
    Bytes body = Le(slice_size, 8) + Le(count, 4);
    for (const Bytes &id : ids) body += id;
    return body;
}

// One file of 8 bytes in slices of 4: description, checksums and main packet.
struct SmallSet {
    explicit SmallSet(Bytes file_name = "f.bin") : name(std::move(file_name)) {}
    Bytes name;
    Bytes data = "abcdefgh";
    Bytes md5_16k = Md5(data);
    Bytes file_id = Md5(md5_16k + Le(8, 8) + name);
    Bytes main = MainBody(4, 1, {file_id});
    Bytes set_id = Md5(main);
    Bytes Desc() const {
        Bytes padded = name;
        padded.resize((name.size() + 3) / 4 * 4, '\0');
        return Packet(set_id, Type("PAR 2.0\0FileDesc"), file_id + Md5(data) + md5_16k + Le(8, 8) + padded);
    }
    Bytes Sums(int slices) const {
        Bytes body = file_id;
        for (int i = 0; i < slices; ++i) {
            const Bytes slice = data.substr(4 * size_t(i) % 8, 4);
            body += Md5(slice) + Le(Crc32(0, slice.data(), slice.size()), 4);
        }
        return Packet(set_id, Type("PAR 2.0\0IFSC\0\0\0\0"), body);
    }
    Bytes Main() const { return Packet(set_id, Type("PAR 2.0\0Main\0\0\0\0"), main); }
};

TEST(Par2PacketTest, HostilePacketsAreRefusedWithOneMessagePerFile) {
    const SmallSet set;
    const Bytes desc = set.Desc(), sums = set.Sums(2);
    auto main_with = [&](uint64_t slice_size, uint64_t count, std::vector<Bytes> ids) {
        const Bytes body = MainBody(slice_size, count, ids);
        return Packet(Md5(body), Type("PAR 2.0\0Main\0\0\0\0"), body);
    };
    std::vector<Bytes> many_ids(1000000, Bytes(16, 'i'));
    struct Case {
        const char *what;
        Bytes file;
        std::string summary;  // of the file
        std::string refused;  // the set's line, when one is left out
        size_t sets;
    };
    const Case cases[] = {
        {"a good set", set.Main() + desc + sums, "", "", 1},
        {"slice size 0", main_with(0, 1, {set.file_id}) + desc + sums,
         "1 packet refused: 1 a main packet with a slice size that is not a multiple of 4", "no main packet", 0},
        {"slice size 2^63", main_with(uint64_t(1) << 63, 1, {set.file_id}) + desc + sums,
         "1 packet refused: 1 a main packet with a slice size over 1 GiB", "no main packet", 0},
        {"a count larger than the packet", main_with(4, 5, {set.file_id}),
         "1 packet refused: 1 a main packet naming more files than it holds", "", 0},
        {"10^6 files", main_with(4, 1000000, many_ids), "1 packet refused: 1 over 1 MiB long", "", 0},
        {"a length under the header", Packet(set.set_id, Type("PAR 2.0\0Main\0\0\0\0"), set.main, -40) + desc + sums,
         "1 packet refused: 1 of a wrong length", "no main packet", 0},
        {"a length past the end",
         set.Main() + desc + Packet(set.set_id, Type("PAR 2.0\0IFSC\0\0\0\0"), "xxxx", 1 << 20),
         "1 packet refused: 1 cut short", "a file without slice checksums", 0},
        {"a wrong checksum", set.Main() + desc.substr(0, 40) + "X" + desc.substr(41) + sums,
         "1 packet refused: 1 with a wrong checksum", "a file without a description packet", 0},
        {"slices that do not fit the length", set.Main() + desc + set.Sums(3), "",
         "a file whose slice checksums do not fit its length", 0},
        {"garbage between packets", "junk" + set.Main() + Bytes(1000, '\0') + desc + "PAR2" + sums, "", "", 1},
        {"an exponent over 65534",
         set.Main() + desc + sums + Packet(set.set_id, Type("PAR 2.0\0RecvSlic"), Le(70000, 4) + "abcd"),
         "1 packet refused: 1 a recovery slice with an exponent over 65534", "", 1},
    };
    for (const Case &c : cases) {
        const uint64_t before = PeakRss();
        par2::PacketStore store;
        const par2::PacketReport report = store.Read(par2::MemorySource(c.file.data(), c.file.size()));
        const par2::PacketStore::Checked checked = store.Finish();
        EXPECT_EQ(report.Summary(), c.summary) << c.what;
        EXPECT_EQ(checked.sets.size(), c.sets) << c.what;
        if (!c.refused.empty()) {
            ASSERT_EQ(checked.refused.size(), 1u) << c.what;
            EXPECT_NE(checked.refused[0].find(c.refused), std::string::npos) << c.what << ": " << checked.refused[0];
        } else {
            EXPECT_TRUE(checked.refused.empty()) << c.what << ": " << checked.refused[0];
        }
        EXPECT_LT(PeakGrowth(before), uint64_t(64) << 20) << c.what;
    }
}

// A set whose file names leave the folder: its blocks are found in a file of the folder,
// and the repair writes nothing, outside or in.
TEST(Par2RepairTest, NamesLeavingTheFolderAreNeverWritten) {
    for (const char *name : {"../outside.bin", "sub/../../outside.bin", "/tmp/outside.bin"}) {
        TempDir root;
        const std::string folder = root / "set/";
        std::filesystem::create_directories(folder + "sub");
        const SmallSet set(name);
        WriteFile(folder + "s.par2", set.Main() + set.Desc() + set.Sums(2));
        WriteFile(folder + "data.bin", set.data);
        FolderReport report = VerifyFolder(folder);
        ASSERT_EQ(report.sets.size(), 1u) << name;
        const par2::FileVerdict &file = report.verdicts[0].files.at(0);
        EXPECT_EQ(file.state, par2::FileState::kElsewhere) << name;
        EXPECT_EQ(file.found_as, folder + "data.bin") << name;
        const par2::RepairResult result = par2::Repair(report.sets[0], report.verdicts[0], folder, {});
        EXPECT_FALSE(result.ok) << name;
        ASSERT_EQ(result.files.size(), 1u);
        EXPECT_EQ(result.files[0].error, "the name leaves the folder: not written") << name;
        EXPECT_FALSE(std::filesystem::exists(root / "outside.bin")) << name;
        EXPECT_FALSE(std::filesystem::exists("/tmp/outside.bin")) << name;
        size_t entries = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(folder); it != decltype(it)(); ++it) ++entries;
        EXPECT_EQ(entries, 3u) << "s.par2, data.bin, sub: nothing more";
    }
}

}  // namespace
}  // namespace checks
