// fuzz_parallel_inflate.cpp: libFuzzer target over the parallel inflate, with libdeflate as
// the oracle: whatever the parallel inflate hands on is the start of libdeflate's output,
// and when it reports success libdeflate decodes the same stream to the same bytes, or, on
// the few invalid streams ISA-L takes (a code-length set zlib and libdeflate refuse), ISA-L
// alone gives those bytes: the front of each batch and the one-core inflate are ISA-L, and
// the member's CRC-32 judges what they make of such a stream. Small
// batches and chunks put the batch hand-over, the chain's cuts and the one-core rest on
// the paths every input takes.
//
// Input: three knob bytes, then either a raw deflate stream or (first knob odd) plain data
// that libdeflate compresses and a few of whose bits are then flipped, so that real block
// structures with damage in them are met as well as arbitrary bytes. With the first knob's
// bit 4, the helpers are lent by a budget that other calls overrun by up to three threads,
// so that helpers leave mid-batch and between batches; every one must be given back.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "parallel_inflate.h"

namespace {
constexpr size_t kMaxOutput = size_t(1) << 20;

struct Decompressor {
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const uint8_t mode = data[0], k1 = data[1], k2 = data[2];
    const uint8_t *rest = data + 3;
    const size_t rest_size = size - 3;

    std::vector<uint8_t> stream;
    if (mode & 1) {
        libdeflate_compressor *c = libdeflate_alloc_compressor(1 + k1 % 12);
        stream.resize(libdeflate_deflate_compress_bound(c, rest_size));
        stream.resize(libdeflate_deflate_compress(c, rest, rest_size, stream.data(), stream.size()));
        libdeflate_free_compressor(c);
        // Up to three flipped bits, at places taken from the data's last bytes.
        unsigned flips = (mode >> 1) & 3;
        for (unsigned i = 0; i < flips && !stream.empty() && rest_size >= 2 * (i + 1); ++i) {
            size_t at = (size_t(rest[rest_size - 1 - 2 * i]) << 8 | rest[rest_size - 2 - 2 * i]) * 2654435761u;
            stream[at % stream.size()] ^= uint8_t(1u << (at >> 20 & 7));
        }
    } else {
        stream.assign(rest, rest + rest_size);
    }

    static Decompressor oracle;
    static std::vector<uint8_t> expected(kMaxOutput);
    size_t produced = 0, consumed = 0;
    libdeflate_result r = libdeflate_deflate_decompress_ex(oracle.d, stream.data(), stream.size(), expected.data(),
                                                           kMaxOutput, &consumed, &produced);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return 0;
    unzip32::ParallelInflateOptions options;
    options.threads = 2 + k2 % 3;
    options.chunk_bytes = 64 + size_t(k1) * 37 % 2048;
    options.batch_bytes = (size_t(1) << 16) + size_t(k2) * 4099;
    options.expected_size = (mode & 8) ? size_t(k2) * 211 : produced;
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    unzip32::ThreadBudget budget(int(options.threads));
    const int others = k1 % 4;
    if (mode & 16) {
        if (budget.borrow(int(options.threads) - 1) != int(options.threads) - 1) abort();
        for (int i = 0; i < others; ++i) budget.hold();
        options.budget = &budget;
    }
    static std::vector<uint8_t> out;
    out.clear();
    auto result = unzip32::parallel_inflate({stream.data(), stream.size()}, options,
                                            [](const uint8_t *p, size_t n, uint32_t crc) {
                                                if (libdeflate_crc32(0, p, n) != crc)
                                                    abort();  // each piece's CRC is its own
                                                out.insert(out.end(), p, p + n);
                                                return out.size() <= kMaxOutput;
                                            });
    if (result == unzip32::ParallelInflateResult::stopped) abort();                   // nothing asked it to stop
    if ((mode & 16) && budget.available() != int(options.threads) - others) abort();  // a helper lost or given twice
    // Handed on: always a prefix of the real output, when there is one.
    if (r == LIBDEFLATE_SUCCESS && !out.empty() &&
        (out.size() > produced || std::memcmp(out.data(), expected.data(), out.size()) != 0))
        abort();
    if (result == unzip32::ParallelInflateResult::ok && r == LIBDEFLATE_SUCCESS && out.size() != produced) abort();
    if (result == unzip32::ParallelInflateResult::ok && r != LIBDEFLATE_SUCCESS) {
        static std::vector<uint8_t> alone(kMaxOutput);
        inflate_state st;
        isal_inflate_init(&st);
        st.next_in = stream.data();
        st.avail_in = uint32_t(stream.size());
        st.next_out = alone.data();
        st.avail_out = uint32_t(alone.size());
        const size_t made = isal_inflate(&st) == ISAL_DECOMP_OK && st.block_state == ISAL_BLOCK_FINISH
                                ? alone.size() - st.avail_out
                                : SIZE_MAX;
        if (made != out.size() || std::memcmp(out.data(), alone.data(), made) != 0) abort();
    }
    if (result == unzip32::ParallelInflateResult::failed && !out.empty()) abort();
    return 0;
}
