// parallel_inflate_test.cpp: one deflate stream inflated on several threads gives the bytes
// the stream holds, and a damaged one the verdict the one-core inflate gives.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <functional>

#include "decoders.h"
#include "parallel_inflate.h"
#include "support.h"
#include "zip_format.h"

using namespace unzip32;
using namespace unzip32_test;

namespace {

std::string noise(size_t n, uint32_t seed = 12345) {
    std::string s(n, '\0');
    for (char &c : s) c = char((seed = seed * 1103515245u + 12345u) >> 24);
    return s;
}

std::string text(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of some text that repeats\n";
    s.resize(n);
    return s;
}

// Noise and text in turns, with copies of what lay 20 to 32 KiB before: matches as long and
// as far as deflate allows, which reach across the chunks' starts into the window before.
std::string mixed(size_t n) {
    std::string s, t = text(n), z = noise(n, 777);
    uint32_t x = 99;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        switch ((x >> 16) % 3) {
        case 0: s += z.substr(s.size() % (n / 2), 3000); break;
        case 1: s += t.substr(s.size() % (n / 2), 3000); break;
        default:
            if (s.size() > 40000) s += s.substr(s.size() - 20000 - (x >> 8) % 12000, 2000 + (x >> 4) % 3000);
        }
    }
    s.resize(n);
    return s;
}

std::string libdeflate_deflate(const std::string &data, int level) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

uint32_t crc_of(const std::string &s) { return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size()))); }

std::span<const uint8_t> bytes(const std::string &s) { return {reinterpret_cast<const uint8_t *>(s.data()), s.size()}; }

struct StreamCase {
    const char *label;
    std::function<std::string()> data;
    std::function<std::string(const std::string &)> deflate;
    bool later_chunks_kept;  // false: no trustworthy start, chunk 0 decodes it all
};

auto zlib_at(int level, int strategy = Z_DEFAULT_STRATEGY) {
    return [=](const std::string &d) { return raw_deflate(d, level, strategy); };
}
auto libdeflate_at(int level) {
    return [=](const std::string &d) { return libdeflate_deflate(d, level); };
}

const StreamCase kStreams[] = {
    {"noise_zlib1", [] { return noise(400000); }, zlib_at(1), true},
    {"noise_zlib6", [] { return noise(400000); }, zlib_at(6), true},
    {"noise_zlib9", [] { return noise(400000); }, zlib_at(9), true},
    {"text_zlib1", [] { return text(800000); }, zlib_at(1), true},
    {"text_zlib6", [] { return text(800000); }, zlib_at(6), true},
    {"text_zlib9", [] { return text(800000); }, zlib_at(9), true},
    {"mixed_zlib6", [] { return mixed(600000); }, zlib_at(6), true},
    {"mixed_zlib9", [] { return mixed(600000); }, zlib_at(9), true},
    {"mixed_libdeflate6", [] { return mixed(600000); }, libdeflate_at(6), true},
    {"mixed_libdeflate12", [] { return mixed(600000); }, libdeflate_at(12), true},
    {"stored_blocks", [] { return mixed(400000); }, zlib_at(0), true},
    {"fixed_huffman_blocks", [] { return mixed(300000); }, zlib_at(6, Z_FIXED), false},
    {"one_dynamic_block", [] { return text(30000); }, zlib_at(9), false},
    {"one_stored_block", [] { return noise(60000); }, zlib_at(0), false},
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.label; }

class Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streams, SplitIntoChunksGiveTheInputAndItsCrc) {
    const StreamCase &c = GetParam();
    const std::string data = c.data(), stream = c.deflate(data);
    std::string out(data.size(), '\0');
    ParallelInflateOptions options;
    options.threads = 4;
    options.chunk_bytes = stream.size() / 4;
    ParallelInflateStats stats;
    auto r = parallel_inflate(bytes(stream), reinterpret_cast<uint8_t *>(out.data()), out.size(), crc_of(data), options,
                              &stats);
    ASSERT_EQ(r, ParallelInflateResult::ok);
    EXPECT_TRUE(out == data);
    EXPECT_EQ(stats.chunks, 4u);
    if (c.later_chunks_kept) EXPECT_GE(stats.joined, 2u);
    else EXPECT_EQ(stats.joined, 0u);
}

INSTANTIATE_TEST_SUITE_P(ParallelInflate, Streams, ::testing::ValuesIn(kStreams),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ParallelInflate, LeavesWhatItCannotSplitToTheOneCorePath) {
    std::string stream = raw_deflate("", 6), out(16, '\0');
    ParallelInflateOptions options;
    options.threads = 4;
    options.chunk_bytes = 64;
    auto *o = reinterpret_cast<uint8_t *>(out.data());
    EXPECT_EQ(parallel_inflate(bytes(stream), o, 0, 0, options), ParallelInflateResult::failed);  // zero length
    std::string data = text(100000), small = raw_deflate(data, 6);
    out.resize(data.size());
    o = reinterpret_cast<uint8_t *>(out.data());
    options.threads = 1;
    EXPECT_EQ(parallel_inflate(bytes(small), o, out.size(), crc_of(data), options), ParallelInflateResult::failed);
    options.threads = 4;
    options.chunk_bytes = small.size();  // one chunk
    EXPECT_EQ(parallel_inflate(bytes(small), o, out.size(), crc_of(data), options), ParallelInflateResult::failed);
}

TEST(ParallelInflate, StopsOnRequest) {
    std::string data = mixed(600000), stream = raw_deflate(data, 6), out(data.size(), '\0');
    std::atomic<bool> cancel{true};
    ParallelInflateOptions options;
    options.threads = 4;
    options.chunk_bytes = stream.size() / 4;
    options.cancel = &cancel;
    EXPECT_EQ(parallel_inflate(bytes(stream), reinterpret_cast<uint8_t *>(out.data()), out.size(), crc_of(data), options),
              ParallelInflateResult::stopped);
}

// What the member's checks see after decode(): the same with and without the parallel path.
struct Verdict {
    DecodeStatus status;
    uint64_t written;
    uint32_t crc;
    bool too_long;
    bool operator==(const Verdict &) const = default;
};

Verdict run_decode(const std::string &stream, uint64_t declared, uint32_t crc, bool parallel) {
    Scratch scratch;
    PlainInput in(bytes(stream), false);
    Sink sink(declared, -1);
    ThreadBudget budget(4);
    ParallelHint hint;
    hint.crc = crc;
    hint.budget = &budget;
    hint.min_size = 0;
    hint.chunk_bytes = stream.size() / 4;
    DecodeStatus status = decode(kDeflate, in, declared, sink, scratch, parallel ? &hint : nullptr);
    return {status, sink.written(), sink.crc(), sink.too_long()};
}

struct DamageCase {
    const char *label;
    std::function<std::string(std::string)> stream;  // from the intact one
    int64_t declared_change;
    uint32_t crc_change;
};

const DamageCase kDamages[] = {
    {"intact", [](std::string s) { return s; }, 0, 0},
    {"trailing_bytes_after_the_stream", [](std::string s) { return s + "trailing junk"; }, 0, 0},
    {"corrupt_bits_in_a_later_chunk",
     [](std::string s) {
         for (size_t i = 0; i < 16; ++i) s[s.size() * 5 / 8 + i] = char(s[s.size() * 5 / 8 + i] ^ 0xa5);
         return s;
     },
     0, 0},
    {"truncated", [](std::string s) { return s.substr(0, s.size() * 7 / 10); }, 0, 0},
    {"cut_just_before_the_end", [](std::string s) { return s.substr(0, s.size() - 1); }, 0, 0},
    {"longer_than_declared", [](std::string s) { return s; }, -1000, 0},
    {"declared_longer_than_the_stream", [](std::string s) { return s; }, 1000, 0},
    {"wrong_crc", [](std::string s) { return s; }, 0, 1},
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.label; }

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, GetsTheOneCoreVerdict) {
    const DamageCase &c = GetParam();
    // Over 1 MiB: smaller members take the one-core path before any parallel attempt.
    static const std::string data = mixed(1300000), intact = raw_deflate(data, 6);
    const std::string stream = c.stream(intact);
    const uint64_t declared = uint64_t(int64_t(data.size()) + c.declared_change);
    const uint32_t crc = crc_of(data) ^ c.crc_change;
    Verdict one_core = run_decode(stream, declared, crc, false);
    Verdict parallel = run_decode(stream, declared, crc, true);
    EXPECT_EQ(parallel.status, one_core.status);
    EXPECT_EQ(parallel.written, one_core.written);
    EXPECT_EQ(parallel.crc, one_core.crc);
    EXPECT_EQ(parallel.too_long, one_core.too_long);
}

INSTANTIATE_TEST_SUITE_P(ParallelInflate, Damaged, ::testing::ValuesIn(kDamages),
                         [](const auto &info) { return std::string(info.param.label); });

// Through the whole engine: a member large enough for the parallel path, from Python's
// zipfile, tested and extracted on several threads.
TEST(ParallelInflate, LargeMemberThroughTheEngineOnSeveralThreads) {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const std::string data = mixed(6000000);
    write_file(dir / "big.bin", data);
    ASSERT_EQ(run_tool({"python3", "-c",
                        "import zipfile\n"
                        "with zipfile.ZipFile('a.zip','w',zipfile.ZIP_DEFLATED) as z: z.write('big.bin')\n"},
                       dir.path()),
              0);
    Call t{.mode = Call::test, .archive = dir / "a.zip", .threads = 4};
    t.run();
    EXPECT_EQ(t.result, 0) << t.raw_messages;
    EXPECT_TRUE(t.has_line("big.bin: OK")) << t.raw_messages;
    Call x{.mode = Call::extract, .archive = dir / "a.zip", .dir = dir / "out", .threads = 4};
    x.run();
    EXPECT_EQ(x.result, 0) << x.raw_messages;
    EXPECT_TRUE(read_file(dir / "out/big.bin") == data);
}

}  // namespace
