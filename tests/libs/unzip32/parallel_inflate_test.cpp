// parallel_inflate_test.cpp: one deflate stream inflated on several threads gives the bytes
// the stream holds, and a damaged one the verdict the one-core inflate gives.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "decoders.h"
#include "parallel_inflate.h"
#include "parallel_inflate_blocks.h"
#include "parallel_inflate_window.h"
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
    for (uint64_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7919 % 100003) + " of some text that repeats\n";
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
            case 0:
                s += z.substr(s.size() % (n / 2), 3000);
                break;
            case 1:
                s += t.substr(s.size() % (n / 2), 3000);
                break;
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

uint32_t crc_of(const std::string &s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size())));
}

std::span<const uint8_t> bytes(const std::string &s) { return {reinterpret_cast<const uint8_t *>(s.data()), s.size()}; }

// A stream whose parts are compressed at changing levels: stored blocks (level 0) between
// dynamic ones, in one stream whose back-references cross from one part into the next.
std::string deflate_in_parts(const std::string &data, std::initializer_list<int> levels) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 4096 + data.size() / 8, '\0');
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const size_t part = data.size() / levels.size();
    size_t at = 0, k = 0;
    for (int level : levels) {
        deflateParams(&z, level, Z_DEFAULT_STRATEGY);
        size_t n = ++k == levels.size() ? data.size() - at : part;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
        z.avail_in = uInt(n);
        deflate(&z, k == levels.size() ? Z_FINISH : Z_NO_FLUSH);
        at += n;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A stream of `copies` times `data`, in the memory of one copy: `data` compressed once,
// ending on a full flush (so that no copy refers to the one before) and padded to whole
// pages with a stored block of zeros, mapped at consecutive addresses as often as needed,
// then a page that closes the stream with an empty final block.
class RepeatedStream {
public:
    RepeatedStream(const std::string &data, uint64_t copies, int level) : copies_(copies) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string piece(deflateBound(&z, uLong(data.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef *>(piece.data());
        z.avail_out = uInt(piece.size());
        deflate(&z, Z_FULL_FLUSH);
        piece.resize(z.total_out);
        deflateEnd(&z);
        size_t pad = (kPage - piece.size() % kPage) % kPage;
        if (pad < 5) pad += kPage;
        const size_t zeros = pad - 5;
        piece += std::string("\x00", 1);  // a stored block, not final
        piece += char(zeros & 0xff);
        piece += char(zeros >> 8);
        piece += char(~zeros & 0xff);
        piece += char((~zeros >> 8) & 0xff);
        piece += std::string(zeros, '\0');
        copy_ = data + std::string(zeros, '\0');
        piece_size_ = piece.size();
        std::string closing(kPage, '\0');
        closing[0] = 0x03;  // a final fixed block holding only its end
        fd_ = memfd_create("stream", 0);
        if (fd_ < 0 || write(fd_, piece.data(), piece.size()) != ssize_t(piece.size()) ||
            write(fd_, closing.data(), closing.size()) != ssize_t(closing.size()))
            return;
        size_ = piece_size_ * copies + kPage;
        void *p = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t *>(p);
        for (uint64_t i = 0; i <= copies; ++i) {
            const bool last = i == copies;
            if (mmap(base_ + i * piece_size_, last ? kPage : piece_size_, PROT_READ, MAP_SHARED | MAP_FIXED, fd_,
                     last ? off_t(piece_size_) : 0) == MAP_FAILED)
                return;
        }
        ok_ = true;
    }
    ~RepeatedStream() {
        if (base_) munmap(base_, size_);
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    std::span<const uint8_t> stream() const { return {base_, piece_size_ * copies_ + 2}; }
    uint64_t output_size() const { return copy_.size() * copies_; }
    uint32_t output_crc() const {
        const uint32_t one = crc_of(copy_);
        uint32_t crc = 0;
        for (uint64_t i = 0; i < copies_; ++i) crc = uint32_t(crc32_combine(crc, one, z_off_t(copy_.size())));
        return crc;
    }

private:
    static constexpr size_t kPage = 4096;
    uint64_t copies_;
    std::string copy_;
    size_t piece_size_ = 0, size_ = 0;
    int fd_ = -1;
    uint8_t *base_ = nullptr;
    bool ok_ = false;
};

// What one inflate on one core makes of a stream.
struct OneCore {
    int result;  // Z_STREAM_END, or the error
    std::string out;
};
OneCore zlib_inflate(const std::string &stream, size_t limit) {
    z_stream z{};
    inflateInit2(&z, -15);
    OneCore r{Z_OK, std::string(limit, '\0')};
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(r.out.data());
    z.avail_out = uInt(r.out.size());
    r.result = inflate(&z, Z_FINISH);
    r.out.resize(z.total_out);
    inflateEnd(&z);
    return r;
}

struct Outcome {
    ParallelInflateResult result;
    std::string out;
    uint32_t crc = 0;
    ParallelInflateStats stats;
};
Outcome run_parallel(const std::string &stream, ParallelInflateOptions options) {
    Outcome r;
    r.result = parallel_inflate(
        bytes(stream), options,
        [&r](const uint8_t *p, size_t n, uint32_t crc) {
            r.crc = r.out.empty() ? crc : uint32_t(crc32_combine(r.crc, crc, z_off_t(n)));
            r.out.append(reinterpret_cast<const char *>(p), n);
            return true;
        },
        &r.stats);
    return r;
}

struct StreamCase {
    const char *label;
    std::function<std::string()> data;
    std::function<std::string(const std::string &)> deflate;
    bool later_chunks_kept;  // false: no trustworthy start, one core does it all
    // Blocks small enough for batches of 256 KiB (those of repetitive text hold more).
    bool small_blocks = true;
};

auto zlib_at(int level, int strategy = Z_DEFAULT_STRATEGY) {
    return [=](const std::string &d) { return raw_deflate(d, level, strategy); };
}
auto libdeflate_at(int level) {
    return [=](const std::string &d) { return libdeflate_deflate(d, level); };
}

// Noise whose every byte repeats the one 32 KiB before: matches at the largest distance.
std::string period_32k(size_t n) {
    std::string block = noise(32768, 4242), s;
    while (s.size() < n) s += block;
    for (size_t i = 40000; i < n; i += 7777) s[i] = char(s[i] ^ 0x5a);  // so that literals break the matches
    s.resize(n);
    return s;
}

// Deflate streams carried as stored data: their block headers are met where no block starts.
std::string streams_inside(size_t n) {
    std::string s;
    while (s.size() < n) s += raw_deflate(mixed(50000 + s.size() % 7000), 6) + text(20000);
    s.resize(n);
    return s;
}

const StreamCase kStreams[] = {
    {"noise_zlib1", [] { return noise(400000); }, zlib_at(1), true},
    {"noise_zlib9", [] { return noise(400000); }, zlib_at(9), true},
    {"text_zlib1", [] { return text(800000); }, zlib_at(1), true, false},
    {"text_zlib6", [] { return text(800000); }, zlib_at(6), true, false},
    {"text_zlib9", [] { return text(800000); }, zlib_at(9), true, false},
    {"mixed_zlib6", [] { return mixed(600000); }, zlib_at(6), true},
    {"mixed_libdeflate6", [] { return mixed(600000); }, libdeflate_at(6), true},
    {"mixed_libdeflate12", [] { return mixed(600000); }, libdeflate_at(12), true},
    {"matches_at_32k_libdeflate9", [] { return period_32k(900000); }, libdeflate_at(9), true},
    {"stored_blocks", [] { return mixed(400000); }, zlib_at(0), true},
    {"stored_between_dynamic", [] { return mixed(900000); },
     [](const std::string &d) {
         return deflate_in_parts(d, {6, 0, 6, 0, 9, 0, 1});
     },
     true},
    {"headers_inside_stored_data", [] { return streams_inside(600000); }, zlib_at(0), true},
    {"headers_inside_literals", [] { return streams_inside(600000); }, zlib_at(6), true},
    {"fixed_huffman_blocks", [] { return mixed(300000); }, zlib_at(6, Z_FIXED), false},
    {"one_dynamic_block", [] { return text(30000); }, zlib_at(9), false},
    {"one_stored_block", [] { return noise(60000); }, zlib_at(0), false},
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.label; }

class Streams : public ::testing::TestWithParam<StreamCase> {};

// Small batches, so that every stream crosses many of them and each batch starts from the
// window the one before left.
ParallelInflateOptions small_batches(size_t expected) {
    ParallelInflateOptions options;
    options.threads = 4;
    options.expected_size = expected;
    options.chunk_bytes = 4096;
    options.batch_bytes = 256 << 10;
    return options;
}

TEST_P(Streams, GiveWhatOneCoreGives) {
    const StreamCase &c = GetParam();
    const std::string data = c.data(), stream = c.deflate(data);
    // Two threads: the front and one guess per batch, split by the front's speed; four:
    // equal chunks, guesses that meet one another.
    for (unsigned threads : {2u, 4u}) {
        for (bool many_batches : {false, true}) {
            if (many_batches && !c.small_blocks) continue;
            ParallelInflateOptions options;
            options.chunk_bytes = stream.size() / 4;
            options.expected_size = data.size();
            if (many_batches) options = small_batches(data.size());
            options.threads = threads;
            Outcome r = run_parallel(stream, options);
            SCOPED_TRACE(std::to_string(threads) + (many_batches ? " threads, many batches" : " threads, one batch"));
            if (!c.later_chunks_kept) {
                // Left to one core, or decoded whole by the front alone.
                if (r.result == ParallelInflateResult::failed)
                    EXPECT_TRUE(r.out.empty());
                else
                    EXPECT_TRUE(r.result == ParallelInflateResult::ok && r.out == data);
                EXPECT_EQ(r.stats.joined, 0u);
                continue;
            }
            ASSERT_EQ(r.result, ParallelInflateResult::ok);
            EXPECT_TRUE(r.out == data);
            EXPECT_EQ(r.crc, crc_of(data));
            EXPECT_GE(r.stats.joined, threads == 2 ? 1u : 2u);
            if (many_batches) {
                EXPECT_GE(r.stats.batches, data.size() / (256 << 10));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ParallelInflate, Streams, ::testing::ValuesIn(kStreams),
                         [](const auto &info) { return std::string(info.param.label); });

// The block search takes many positions at a time: it must find exactly the first position
// the one-position check passes, from any start to any end, on bytes that pass often
// (stored-block lengths and their complements everywhere), seldom (noise) and at the real
// block starts of a stream, up to the input's last byte.
TEST(ParallelInflate, BlockSearchFindsTheFirstPositionTheFullCheckPasses) {
    std::string lookalikes = noise(4000, 4242);
    for (size_t i = 0; i + 4 <= lookalikes.size(); i += 9) {
        lookalikes[i + 2] = char(~lookalikes[i]);
        lookalikes[i + 3] = char(~lookalikes[i + 1]);
    }
    const std::string inputs[] = {noise(4000), lookalikes,
                                  deflate_in_parts(mixed(60000), {6, 0, 9, 1}).substr(0, 6000)};
    for (const std::string &input : inputs) {
        const auto *in = reinterpret_cast<const uint8_t *>(input.data());
        const size_t n = input.size();
        const uint64_t bits = uint64_t(n) * 8;
        std::vector<uint64_t> passing;
        for (uint64_t b = 0; b < bits; ++b)
            if (parallel::may_start_block(in, n, b)) passing.push_back(b);
        ASSERT_FALSE(passing.empty());
        auto expected = [&](uint64_t from, uint64_t to) {
            auto it = std::lower_bound(passing.begin(), passing.end(), from);
            return it != passing.end() && *it < to ? *it : to;
        };
        for (uint64_t from = 0; from < bits; from += from < 700 || from + 700 > bits ? 1 : 37) {
            for (uint64_t length :
                 {uint64_t(1), uint64_t(7), uint64_t(55), uint64_t(56), uint64_t(57), uint64_t(300)}) {
                const uint64_t to = std::min(bits, from + length);
                ASSERT_EQ(parallel::next_candidate(in, n, from, to), expected(from, to)) << from << " to " << to;
            }
            ASSERT_EQ(parallel::next_candidate(in, n, from, bits), expected(from, bits)) << from;
        }
    }
}

// Symbols turn into the bytes they stand for however the markers are spread: runs of plain
// bytes, markers in every run, and turns between the two at every alignment.
TEST(ParallelInflate, SymbolsResolveToTheBytesTheyStandFor) {
    std::string window = noise(32768, 99);
    const auto *window_end = reinterpret_cast<const uint8_t *>(window.data()) + window.size();
    std::vector<uint16_t> symbols;
    uint32_t x = 7;
    // Markers none, seldom, often or in every symbol, over stretches of odd lengths.
    const unsigned kMarkerEvery[] = {0, 200, 9, 1};
    for (unsigned stretch = 0; stretch < 40; ++stretch) {
        const unsigned every = kMarkerEvery[stretch % 4];
        for (unsigned i = 0; i < 333 + 517 * (stretch % 5); ++i) {
            x = x * 1103515245u + 12345u;
            const bool marker = every && (x >> 8) % every == 0;
            symbols.push_back(uint16_t(marker ? 256 + (x >> 12) % 32768 : (x >> 20) & 0xff));
        }
    }
    std::string expected;
    for (uint16_t v : symbols) expected += v < 256 ? char(v) : window[v - 256];
    for (size_t from : {size_t(0), size_t(1), size_t(15), size_t(1000)}) {
        std::string out(symbols.size() - from, '\0');
        ASSERT_TRUE(parallel::resolve(symbols.data() + from, out.size(), reinterpret_cast<uint8_t *>(out.data()),
                                      window_end, window.size()));
        EXPECT_TRUE(out == expected.substr(from)) << "from " << from;
    }
}

// A stream cut at each chunk's start, in the first batch and in later ones: the output
// handed on is the stream's start, and the verdict is that the input ends early.
TEST(ParallelInflate, TruncatedAtEveryChunkBoundary) {
    const std::string data = mixed(1500000), stream = raw_deflate(data, 6);
    ParallelInflateOptions options = small_batches(data.size());
    std::vector<size_t> cuts;
    for (size_t k = 1; k < 16; ++k) cuts.push_back(stream.size() * k / 16);
    for (size_t k = 1; k < 4; ++k) cuts.push_back(stream.size() * k / 4 + 1);
    for (unsigned threads : {2u, 4u}) {
        options.threads = threads;
        for (size_t cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + ", " + std::to_string(threads) + " threads");
            const std::string part = stream.substr(0, cut);
            Outcome r = run_parallel(part, options);
            OneCore one = zlib_inflate(part, data.size());
            ASSERT_EQ(one.result, Z_BUF_ERROR);
            if (r.result == ParallelInflateResult::failed) continue;  // left to one core: fine
            EXPECT_EQ(r.result, ParallelInflateResult::truncated);
            EXPECT_LE(r.out.size(), one.out.size() + (1 << 20));
            EXPECT_TRUE(data.compare(0, r.out.size(), r.out) == 0);
        }
    }
}

// Damage in later batches: what was handed on is what one core makes of the stream's start,
// and the one-core inflate from the last proven boundary gives the verdict.
TEST(ParallelInflate, DamageInALaterBatchGetsTheOneCoreVerdict) {
    const std::string data = mixed(2000000), intact = raw_deflate(data, 6);
    for (unsigned threads : {2u, 4u}) {
        for (size_t at : {intact.size() * 3 / 4, intact.size() * 9 / 10, intact.size() / 3}) {
            SCOPED_TRACE("damage at " + std::to_string(at) + ", " + std::to_string(threads) + " threads");
            std::string stream = intact;
            for (size_t i = 0; i < 64; ++i) stream[at + i] = char(stream[at + i] ^ 0x6b);
            ParallelInflateOptions options = small_batches(data.size());
            options.threads = threads;
            Outcome r = run_parallel(stream, options);
            OneCore one = zlib_inflate(stream, data.size() + 100000);
            ASSERT_NE(r.result, ParallelInflateResult::failed);
            if (one.result == Z_STREAM_END) {
                EXPECT_EQ(r.result, ParallelInflateResult::ok);
                EXPECT_TRUE(r.out == one.out);
                continue;
            }
            EXPECT_EQ(r.result,
                      one.result == Z_DATA_ERROR ? ParallelInflateResult::corrupt : ParallelInflateResult::truncated);
            EXPECT_TRUE(r.stats.serial_rest);
            EXPECT_GT(r.out.size(), at);
            EXPECT_TRUE(one.out.compare(0, r.out.size(), r.out) == 0);
        }
    }
}

// Text, then zeros that compress a thousandfold, then text: planned from the text's ratio,
// a batch meets far more output than its room holds, and ends early at a block boundary
// instead of leaving the rest of the member to one core.
TEST(ParallelInflate, OutputFarBeyondThePlanEndsTheBatchEarly) {
    const std::string data = mixed(3000000) + std::string(40000000, '\0') + mixed(3000000);
    const std::string stream = raw_deflate(data, 6);
    for (unsigned threads : {2u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ParallelInflateOptions options;
        options.threads = threads;
        options.expected_size = data.size();
        Outcome r = run_parallel(stream, options);
        ASSERT_EQ(r.result, ParallelInflateResult::ok);
        EXPECT_TRUE(r.out == data);
        EXPECT_EQ(r.crc, crc_of(data));
        EXPECT_FALSE(r.stats.serial_rest);
    }
}

// Text whose middle third is in fixed-code blocks, which the search does not take for a
// block's start: the chunks there find none, and the decode before goes on through them.
std::string deflate_with_fixed_middle(const std::string &data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + data.size() / 4, '\0');
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const size_t third = data.size() / 3;
    for (int k = 0; k < 3; ++k) {
        deflateParams(&z, 6, k == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + k * third));
        z.avail_in = uInt(k == 2 ? data.size() - 2 * third : third);
        deflate(&z, k == 2 ? Z_FINISH : Z_NO_FLUSH);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Past two threads a batch is cut into more chunks than threads, handed out as threads come
// free: whatever the number of threads, and wherever the chunks find no start.
TEST(ParallelInflate, MoreChunksThanThreads) {
    const std::string data = mixed(6000000), stream = raw_deflate(data, 6);
    const std::string text_data = text(6000000), fixed_middle = deflate_with_fixed_middle(text_data);
    struct Case {
        const std::string &data, &stream;
        unsigned threads;
        bool all_chunks_start;  // every chunk holds a block start the search takes
    } cases[] = {{data, stream, 3, true},
                 {data, stream, 4, true},
                 {data, stream, 8, true},
                 {data, stream, 40, true},
                 {text_data, fixed_middle, 4, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + (c.all_chunks_start ? " threads" : " threads, fixed blocks"));
        ParallelInflateOptions options;
        options.threads = c.threads;
        options.expected_size = c.data.size();
        options.chunk_bytes = 4096;
        options.batch_bytes = size_t(4) << 20;
        Outcome r = run_parallel(c.stream, options);
        ASSERT_EQ(r.result, ParallelInflateResult::ok);
        EXPECT_TRUE(r.out == c.data);
        EXPECT_EQ(r.crc, crc_of(c.data));
        EXPECT_FALSE(r.stats.serial_rest);
        // At most 16 chunks a batch: 40 threads leave threads idle, which must not hang.
        if (c.threads <= 4) {
            EXPECT_GT(r.stats.chunks, r.stats.batches * c.threads);
        }
        EXPECT_GT(r.stats.joined, r.stats.batches);
        // Chunks that found no start were gone through by the decode before.
        if (!c.all_chunks_start) {
            EXPECT_LT(r.stats.joined + r.stats.batches * 2, r.stats.chunks);
        }
    }
}

// A thread held up before its chunk's search holds up that chunk only: the other threads go
// on taking the chunks after it (or, where one of them is kept off its core meanwhile, the
// decode before them goes through them), and the output is the stream's.
TEST(ParallelInflate, ASlowThreadHoldsUpOneChunk) {
    const std::string data = mixed(4000000), stream = raw_deflate(data, 6);
    constexpr unsigned kThreads = 4;
    std::mutex mutex;
    std::condition_variable changed;
    unsigned second_round = 0;  // chunks started past one per thread
    bool held = false;
    ParallelInflateOptions options;
    options.threads = kThreads;
    options.expected_size = data.size();
    options.chunk_bytes = 4096;
    options.chunk_started = [&](unsigned chunk) {
        std::unique_lock lock(mutex);
        if (chunk == 1 && !held) {
            held = true;
            // Until another thread took a second chunk, or for 2 s where the decodes went
            // through all the others first.
            changed.wait_for(lock, std::chrono::seconds(2), [&] { return second_round > 0; });
        } else if (chunk >= kThreads) {  // perhaps before chunk 1's thread got here
            ++second_round;
            changed.notify_all();
        }
    };
    Outcome r = run_parallel(stream, options);
    ASSERT_EQ(r.result, ParallelInflateResult::ok);
    EXPECT_TRUE(r.out == data);
    EXPECT_EQ(r.crc, crc_of(data));
    EXPECT_TRUE(held);
    EXPECT_GT(r.stats.joined, 0u);
}

// Helpers lent by a budget that then runs more threads than it has (calls that started since)
// give theirs back as they come free, are borrowed again once those calls are over, and the
// inflate gives back every one it still holds as it returns: never one more, never one less.
TEST(ParallelInflate, HelpersGoBackToABudgetThatOtherCallsNeed) {
    const std::string data = mixed(6000000), stream = raw_deflate(data, 6);
    for (bool others_end : {false, true}) {
        SCOPED_TRACE(others_end ? "the other calls end after the first batch" : "the other calls go on");
        ThreadBudget budget(4);
        ASSERT_EQ(budget.borrow(3), 3);             // as the engine lends them to a large member
        for (int i = 0; i < 3; ++i) budget.hold();  // three calls start: two threads too many
        int holding = 3;
        ParallelInflateOptions options;
        options.threads = 4;
        options.budget = &budget;
        options.expected_size = data.size();
        options.chunk_bytes = 4096;
        options.batch_bytes = size_t(1) << 20;
        options.consumed = [&](size_t) {
            if (!others_end) return;
            budget.release(holding);
            holding = 0;
        };
        Outcome r = run_parallel(stream, options);
        EXPECT_EQ(budget.available(), 4 - holding);
        ASSERT_EQ(r.result, ParallelInflateResult::ok);
        EXPECT_TRUE(r.out == data);
        EXPECT_EQ(r.crc, crc_of(data));
        EXPECT_GT(r.stats.joined, 0u);
        // Two helpers left in the first batch; while the others go on, the later batches are
        // cut for the one that stayed and the caller's thread, and once they ended, for four.
        ASSERT_GT(r.stats.batches, 2u);
        if (others_end) {
            EXPECT_GT(r.stats.chunks, 8 + 2 * (r.stats.batches - 1));
        } else {
            EXPECT_LE(r.stats.chunks, 8 + 2 * (r.stats.batches - 1));
        }
    }
}

TEST(ParallelInflate, LeavesWhatItCannotSplitToTheOneCorePath) {
    std::string data = text(100000), small = raw_deflate(data, 6);
    ParallelInflateOptions options;
    options.threads = 1;
    options.chunk_bytes = 64;
    EXPECT_EQ(run_parallel(small, options).result, ParallelInflateResult::failed);  // one thread
    options.threads = 4;
    options.chunk_bytes = small.size();  // one chunk
    EXPECT_EQ(run_parallel(small, options).result, ParallelInflateResult::failed);
    options.chunk_bytes = 64;
    EXPECT_EQ(run_parallel("", options).result, ParallelInflateResult::failed);
}

TEST(ParallelInflate, StopsOnRequest) {
    std::string data = mixed(600000), stream = raw_deflate(data, 6);
    std::atomic<bool> cancel{true};
    ParallelInflateOptions options = small_batches(data.size());
    options.cancel = &cancel;
    EXPECT_EQ(run_parallel(stream, options).result, ParallelInflateResult::stopped);
}

// The process's resident anonymous memory, which the mapped input does not count in.
uint64_t anonymous_bytes() {
    std::string status = read_file("/proc/self/status");
    size_t at = status.find("RssAnon:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 8)) << 10;
}

// Memory stays that of one batch however large the member: 4 GiB of text (16 MiB of it many
// times over), only checked, in batches on two threads (the front and one guess, split by
// their speeds) and on four; and 4 GiB of zeros, which compress too well to be split and are
// left to one core before any work memory is taken.
TEST(ParallelInflate, FourGibibyteMembersInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    const uint64_t size = uint64_t(256) << 20;  // the same paths, at a sanitized build's speed
#else
    const uint64_t size = uint64_t(4) << 30;
#endif
    struct Case {
        const char *label;
        std::string data;
        bool split;
    } cases[] = {{"text", mixed(16 << 20), true}, {"zeros", std::string(16 << 20, '\0'), false}};
    for (unsigned threads : {2u, 4u}) {
        // Measured from here: a sanitized build keeps what the round before freed for a while.
        const uint64_t anonymous_before = anonymous_bytes();
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.label) + " on " + std::to_string(threads) + " threads");
            RepeatedStream rs(c.data, size / c.data.size(), 1);
            ASSERT_TRUE(rs.ok());
            ParallelInflateOptions options;
            options.threads = threads;
            options.expected_size = rs.output_size();
            uint64_t total = 0;
            uint32_t crc = 0;
            ParallelInflateStats stats;
            auto r = parallel_inflate(
                rs.stream(), options,
                [&](const uint8_t *, size_t n, uint32_t piece) {
                    crc = total == 0 ? piece : uint32_t(crc32_combine(crc, piece, z_off_t(n)));
                    total += n;
                    return true;
                },
                &stats);
            if (!c.split) {
                EXPECT_EQ(r, ParallelInflateResult::failed);
                EXPECT_EQ(total, 0u);
                continue;
            }
            ASSERT_EQ(r, ParallelInflateResult::ok);
            EXPECT_EQ(total, rs.output_size());
            EXPECT_EQ(crc, rs.output_crc());
            EXPECT_GE(stats.batches, rs.output_size() / kParallelBatchBytes);
            // Two threads keep one guess per batch at most, nearly always.
            EXPECT_GT(stats.joined, threads == 2 ? stats.batches * 9 / 10 : stats.batches);
            // Reserved address space, of which only what one batch writes is ever resident.
            EXPECT_LE(stats.work_bytes, kParallelBatchBytes * 2 * 17);
            EXPECT_LT(anonymous_bytes(), anonymous_before + (uint64_t(100) << 20));
        }
    }
}

// What the member's checks see after decode(): the same with and without the parallel path.
struct Verdict {
    DecodeStatus status;
    uint64_t written;
    uint32_t crc;
    bool too_long;
    bool operator==(const Verdict &) const = default;
};

// The data, not all at once: the one-core streaming inflate, whose verdicts are the reference.
class StreamedInput final : public Input {
public:
    explicit StreamedInput(std::span<const uint8_t> data) : plain_(data, false) {}
    std::span<const uint8_t> next() override { return plain_.next(); }

private:
    PlainInput plain_;
};

// `helpers`: the threads the budget lends besides the caller's.
Verdict run_decode(const std::string &stream, uint64_t declared, bool parallel, int helpers = 4) {
    Scratch scratch;
    PlainInput whole(bytes(stream), false);
    StreamedInput streamed(bytes(stream));
    Input &in = parallel ? static_cast<Input &>(whole) : streamed;
    Sink sink(declared, -1);
    ThreadBudget budget(helpers);
    ParallelHint hint;
    hint.budget = &budget;
    hint.min_size = 0;
    hint.chunk_bytes = stream.size() / 16;
    hint.batch_bytes = 256 << 10;
    DecodeStatus status = decode(kDeflate, in, declared, sink, scratch, parallel ? &hint : nullptr);
    return {status, sink.written(), sink.crc(), sink.too_long()};
}

struct DamageCase {
    const char *label;
    std::function<std::string(std::string)> stream;  // from the intact one
    int64_t declared_change;
};

const DamageCase kDamages[] = {
    {"intact", [](std::string s) { return s; }, 0},
    {"trailing_bytes_after_the_stream", [](std::string s) { return s + "trailing junk"; }, 0},
    {"corrupt_bits_in_a_later_batch",
     [](std::string s) {
         for (size_t i = 0; i < 16; ++i) s[s.size() * 5 / 8 + i] = char(s[s.size() * 5 / 8 + i] ^ 0xa5);
         return s;
     },
     0},
    {"truncated", [](std::string s) { return s.substr(0, s.size() * 7 / 10); }, 0},
    {"cut_just_before_the_end", [](std::string s) { return s.substr(0, s.size() - 1); }, 0},
    {"longer_than_declared", [](std::string s) { return s; }, -1000},
    {"declared_longer_than_the_stream", [](std::string s) { return s; }, 1000},
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.label; }

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, GetsTheOneCoreVerdict) {
    const DamageCase &c = GetParam();
    // Over 1 MiB: smaller members take the one-core path before any parallel attempt.
    static const std::string data = mixed(1500000), intact = raw_deflate(data, 6);
    const std::string stream = c.stream(intact);
    const uint64_t declared = uint64_t(int64_t(data.size()) + c.declared_change);
    Verdict one_core = run_decode(stream, declared, false);
    for (int helpers : {1, 4}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        Verdict parallel = run_decode(stream, declared, true, helpers);
        EXPECT_EQ(parallel.status, one_core.status);
        EXPECT_EQ(parallel.too_long, one_core.too_long);
        // What reached the sink before a fault is thrown away with the member; only a whole
        // output must be the same.
        if (one_core.status == DecodeStatus::ok) {
            EXPECT_EQ(parallel.written, one_core.written);
            EXPECT_EQ(parallel.crc, one_core.crc);
        }
    }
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
                       dir.Path()),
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

// A large member extracted on each of its ways to the file: written on the decoding thread
// (one thread), written behind the decoder by another (two), in batches by the parallel
// inflate (four); and each way reports a write that fails as the disk would, leaving no
// file behind.
TEST(ParallelInflate, LargeMemberIsWrittenWholeOnEveryPathOrNotAtAll) {
    TempDir dir;
    // Not a multiple of any buffer's size: the last, partial one must reach the file too.
    const std::string data = text((12 << 20) + 12345);
    write_file(dir / "a.zip", make_zip({{.name = "big.txt", .data = data, .method = 8}}));
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string out = dir / ("out" + std::to_string(threads));
        Call x{.mode = Call::extract, .archive = dir / "a.zip", .dir = out, .threads = threads};
        x.run();
        EXPECT_EQ(x.result, 0) << x.raw_messages;
        EXPECT_TRUE(read_file(out + "/big.txt") == data);

        // Every write past 1 MiB fails, as on a full disk.
        struct rlimit old_limit;
        getrlimit(RLIMIT_FSIZE, &old_limit);
        struct rlimit limit = old_limit;
        limit.rlim_cur = 1 << 20;
        auto old_handler = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        Call full{.mode = Call::extract, .archive = dir / "a.zip", .dir = out + "-full", .threads = threads};
        full.run();
        setrlimit(RLIMIT_FSIZE, &old_limit);
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(full.result, UZ_DISK_FULL) << full.raw_messages;
        EXPECT_TRUE(full.has_line("big.txt: cannot write")) << full.raw_messages;
        EXPECT_FALSE(std::filesystem::exists(out + "-full/big.txt"));
    }
}

}  // namespace
