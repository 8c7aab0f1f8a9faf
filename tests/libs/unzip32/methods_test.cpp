// methods_test.cpp: shrink, implode, deflate64 and PPMd: real archives decode to their
// known contents, archives made here by 7zz to the files they were made from, and damaged
// or cut streams fail cleanly without leaving a file behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "decoders.h"
#include "legacy_methods.h"
#include "support.h"

using namespace unzip32_test;

namespace {

struct FixtureCase {
    const char *archive;
    const char *method;
};
const FixtureCase kFixtures[] = {
    {"SHRUNK.ZIP", "shrink"},
    {"imploding-4Kdict-2trees.zip", "implode"},
    {"lorem-ipsum-implode.zip", "implode"},
    {"lorem-ipsum-deflate64.zip", "deflate64"},
};
void PrintTo(const FixtureCase &c, std::ostream *os) { *os << c.archive; }

class LegacyFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(LegacyFixtures, ExtractToTheirManifest) {
    const std::string folder = zip_fixtures_folder();
    if (!exists(folder + "/MANIFEST.txt")) GTEST_SKIP() << "the shared zip fixtures (" << folder << ") are absent";
    const auto manifest = read_manifest(folder);
    const auto &members = manifest.at(GetParam().archive);
    TempDir tmp;
    Call list{.mode = Call::list, .archive = folder + "/" + GetParam().archive};
    list.run();
    ASSERT_EQ(list.result, 0) << list.raw_messages;
    for (const auto &l : list.listed) EXPECT_EQ(l.method, GetParam().method);

    Call x{.mode = Call::extract, .archive = folder + "/" + GetParam().archive, .dir = tmp.Path()};
    x.run();
    ASSERT_EQ(x.result, 0) << x.raw_messages;
    for (const auto &[member, sum] : members) EXPECT_EQ(sha256_hex(read_file(tmp / member)), sum) << member;
    Call t{.mode = Call::test, .archive = folder + "/" + GetParam().archive};
    EXPECT_EQ(t.run().result, 0) << t.raw_messages;
}

TEST_P(LegacyFixtures, DamagedOrCutStreamsFailCleanly) {
    const std::string folder = zip_fixtures_folder();
    if (!exists(folder + "/MANIFEST.txt")) GTEST_SKIP() << "the shared zip fixtures (" << folder << ") are absent";
    const std::string good = read_file(folder + "/" + GetParam().archive);
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int k = n; k-- > 0;) v = v << 8 | uint8_t(good[at + size_t(k)]);
        return v;
    };
    // The first member's data, from its local header.
    const size_t data_start = 30 + le(26, 2) + le(28, 2), compressed = le(18, 4);
    const std::string first = good.substr(30, le(26, 2));
    TempDir tmp;
    for (size_t at : {size_t(0), compressed / 2, compressed - 3}) {
        for (int variant = 0; variant < 2; ++variant) {
            std::string bad = good;
            if (variant == 0)
                for (size_t k = 0; k < 3; ++k) bad[data_start + at + k] = char(bad[data_start + at + k] ^ 0x5a);
            else
                std::fill(bad.begin() + long(data_start + at), bad.begin() + long(data_start + compressed), '\0');
            write_file(tmp / "bad.zip", bad);
            const std::string out = tmp / ("out" + std::to_string(at) + "_" + std::to_string(variant));
            Call x{.mode = Call::extract, .archive = tmp / "bad.zip", .dir = out};
            x.run();
            EXPECT_EQ(x.result, UZ_DATA_ERROR) << "at " << at << " variant " << variant << "\n" << x.raw_messages;
            EXPECT_FALSE(exists(out + "/" + first)) << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, LegacyFixtures, ::testing::ValuesIn(kFixtures));

// Contents that exercise the decoders: nothing, a few bytes, text with long matches, bytes
// that do not compress, and a run longer than deflate64's longest match.
std::map<std::string, std::string> method_sources() {
    std::string text;
    for (int i = 0; text.size() < (size_t(3) << 20); ++i)
        text +=
            "line " + std::to_string(i * 7919 % 100000) + " of the text, " + std::string(size_t(i % 17), 'x') + "\n";
    std::string noise;
    uint32_t x = 99;
    for (int i = 0; i < 300000; ++i) noise.push_back(char((x = x * 1103515245u + 12345u) >> 24));
    return {{"empty", ""},
            {"tiny", "abc"},
            {"text.txt", text},
            {"noise.bin", noise},
            {"run.bin", std::string(200000, 'z') + noise.substr(0, 1000) + std::string(70000, 'z')}};
}

struct SevenZipCase {
    const char *label;
    const char *method;  // 7zz's -mm value
    const char *level;   // -mx
};
const SevenZipCase kSevenZip[] = {
    {"deflate64_fast", "Deflate64", "-mx1"},
    {"deflate64_best", "Deflate64", "-mx9"},
    {"ppmd_default", "PPMd", "-mx5"},
    {"ppmd_order2_1m", "PPMd:o=2:mem=1m", "-mx5"},
    {"ppmd_order16_256m", "PPMd:o=16:mem=256m", "-mx5"},
    {"ppmd_order8_16m_best", "PPMd:o=8:mem=16m", "-mx9"},
};
void PrintTo(const SevenZipCase &c, std::ostream *os) { *os << c.label; }

class SevenZipMethods : public ::testing::TestWithParam<SevenZipCase> {};

TEST_P(SevenZipMethods, ExtractTheFilesTheyWereMadeFrom) {
    if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
    TempDir tmp;
    const auto sources = method_sources();
    std::vector<std::string> argv = {"7zz",     "a", "-tzip", std::string("-mm=") + GetParam().method, GetParam().level,
                                     "../a.zip"};
    for (const auto &[name, data] : sources) {
        write_file(tmp / ("src/" + name), data);
        argv.push_back(name);
    }
    ASSERT_EQ(run_tool(argv, tmp / "src"), 0);
    Call x{.mode = Call::extract, .archive = tmp / "a.zip", .dir = tmp / "out"};
    x.run();
    ASSERT_EQ(x.result, 0) << x.raw_messages;
    for (const auto &[name, data] : sources) EXPECT_TRUE(read_file(tmp / ("out/" + name)) == data) << name;
}

// Damage in the middle of a member's stream, or a stream cut short, is a data error of that
// member: no file under its name, and the next member still comes out.
TEST_P(SevenZipMethods, DamagedStreamsFailCleanly) {
    if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
    TempDir tmp;
    std::string text = method_sources()["text.txt"].substr(0, 200000);
    write_file(tmp / "src/a.txt", text);
    write_file(tmp / "src/b.txt", "the member after the damaged one\n");
    ASSERT_EQ(run_tool({"7zz", "a", "-tzip", std::string("-mm=") + GetParam().method, GetParam().level, "../a.zip",
                        "a.txt", "b.txt"},
                       tmp / "src"),
              0);
    const std::string good = read_file(tmp / "a.zip");
    auto le16 = [&](size_t at) { return size_t(uint8_t(good[at])) | size_t(uint8_t(good[at + 1])) << 8; };
    const size_t data_start = 30 + le16(26) + le16(28);  // a.txt's local header, name, extra
    const size_t compressed = good.find("PK\3\4", data_start) - data_start;
    for (size_t at : {size_t(2), compressed / 3, compressed / 2, compressed - 5}) {
        for (int variant = 0; variant < 2; ++variant) {
            std::string bad = good;
            if (variant == 0) {
                for (size_t k = 0; k < 4; ++k) bad[data_start + at + k] = char(~bad[data_start + at + k]);
            } else {
                // Zeros from `at` to the member's end: the stream stops making sense there.
                std::fill(bad.begin() + long(data_start + at), bad.begin() + long(data_start + compressed), '\0');
            }
            write_file(tmp / "bad.zip", bad);
            std::string out = tmp / ("out" + std::to_string(at) + "_" + std::to_string(variant));
            Call x{.mode = Call::extract, .archive = tmp / "bad.zip", .dir = out};
            x.run();
            EXPECT_EQ(x.result, UZ_DATA_ERROR) << "at " << at << " variant " << variant << "\n" << x.raw_messages;
            EXPECT_FALSE(exists(out + "/a.txt")) << at;
            EXPECT_EQ(read_file(out + "/b.txt"), "the member after the damaged one\n");
            EXPECT_EQ(tree(out), std::vector<std::string>{"b.txt"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, SevenZipMethods, ::testing::ValuesIn(kSevenZip));

// Bytes from memory, in chunks of a given size, cut short where asked.
class ChunkInput final : public unzip32::Input {
public:
    ChunkInput(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
    std::span<const uint8_t> next() override {
        size_t n = std::min(chunk_, data_.size() - pos_);
        auto s = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(data_.data()) + pos_, n);
        pos_ += n;
        return s;
    }
    uint64_t size() const override { return data_.size(); }

private:
    std::string data_;
    size_t chunk_;
    size_t pos_ = 0;
};

// The deflate64 decoder is the deflate decoder with a larger window: on zlib's streams, in
// any chunking, it must give zlib's input back, and refuse every cut-short stream.
TEST(Inflate64, DecodesZlibStreamsInAnyChunkingAndRefusesCutOnes) {
    const auto sources = method_sources();
    for (const auto &[name, data] : sources) {
        for (int level : {0, 1, 9}) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
                std::string stream = raw_deflate(data, level, strategy);
                for (size_t chunk : {size_t(1), size_t(7), size_t(1) << 20}) {
                    if (chunk < 100 && stream.size() > 400000) continue;
                    ChunkInput in(stream, chunk);
                    std::string got;
                    unzip32::Sink sink(data.size(), -1, nullptr, &got);
                    EXPECT_EQ(unzip32::inflate64(in, sink, false), unzip32::DecodeStatus::ok)
                        << name << " level " << level << " strategy " << strategy << " chunk " << chunk;
                    EXPECT_TRUE(got == data) << name;
                }
                if (stream.size() < 2) continue;
                for (size_t cut : {stream.size() / 2, stream.size() - 1}) {
                    ChunkInput in(stream.substr(0, cut), 4096);
                    unzip32::Sink sink(data.size(), -1);
                    EXPECT_EQ(unzip32::inflate64(in, sink, false), unzip32::DecodeStatus::truncated)
                        << name << " cut at " << cut;
                }
            }
        }
    }
}

// Arbitrary bytes never make a decoder run past its declared size or hang.
TEST(LegacyDecoders, ArbitraryBytesEndInAVerdict) {
    uint32_t x = 7;
    for (int round = 0; round < 300; ++round) {
        std::string junk;
        for (int i = 0; i < 64 + round * 13; ++i) junk.push_back(char((x = x * 1103515245u + 12345u) >> 24));
        for (uint16_t method : {uint16_t(1), uint16_t(6), uint16_t(9), uint16_t(98)}) {
            ChunkInput in(junk, 100);
            std::string got;
            unzip32::Sink sink(50000, -1, nullptr, &got);
            unzip32::Scratch scratch;
            auto status = unzip32::decode(method, in, 50000, sink, scratch, nullptr, uint16_t(round & 6));
            EXPECT_LE(got.size(), 50000u);
            if (status == unzip32::DecodeStatus::ok) {
                EXPECT_EQ(sink.written(), got.size());
            }
        }
    }
}

}  // namespace
