// decoders.cpp: decompression of one member's data, streamed from its input into a sink.
//
// Every decoder here is streaming except the whole-buffer libdeflate path, which is taken
// only for small members that lie in memory unchanged: it needs the whole output at once,
// and fresh memory for large outputs costs more than the speed it gains.
#include "decoders.h"

#include <cerrno>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "legacy_methods.h"
#include "optional_libraries.h"
#include "safe_output/output.h"
#include "thread_cache.h"
#include "zip_format.h"

namespace unzip32 {

#define UNLIKELY(x) __builtin_expect(!!(x), 0)

void release_mapped(std::span<const uint8_t> consumed) {
    const uintptr_t page = 4096;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(consumed.data()) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(consumed.data()) + consumed.size()) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}

uint32_t crc32_update(uint32_t crc, const uint8_t *p, size_t n) { return libdeflate_crc32(crc, p, n); }

// Two buffers: one fills on the decoding thread while the other is written on a cached one.
// At most kMaxActive members at once write behind, so that their buffers stay a small part
// of the engine's memory however many large members are in flight.
class WriteBehind {
public:
    static constexpr int kMaxActive = 2;
    static bool claim() {
        int n = active_.load();
        while (n < kMaxActive)
            if (active_.compare_exchange_weak(n, n + 1)) return true;
        return false;
    }
    static void unclaim() { active_.fetch_sub(1); }
    // Takes over a claim.
    WriteBehind(int fd, ThreadBudget *budget) : fd_(fd), budget_(budget) {}
    ~WriteBehind() {
        wait();
        if (budget_) budget_->release();
        unclaim();
    }
    bool append(const uint8_t *p, size_t n) {
        // The buffers come with the first bytes, not before: most members that could be
        // written behind go to the parallel inflate, which writes on its own.
        if (!buffers_[current_]) buffers_[current_] = std::make_unique<AlignedBuffer>(kBuffer);
        while (n > 0) {
            size_t k = std::min(n, kBuffer - used_);
            std::memcpy(buffers_[current_]->data() + used_, p, k);
            used_ += k;
            p += k;
            n -= k;
            if (used_ == kBuffer && !submit()) return false;
            if (!buffers_[current_]) buffers_[current_] = std::make_unique<AlignedBuffer>(kBuffer);
        }
        return error_.load() == 0;
    }
    // Hands the filled buffer on, once the one before is written.
    bool submit() {
        wait();
        if (error_.load() != 0) return false;
        if (used_ == 0) return true;
        const uint8_t *data = buffers_[current_]->data();
        const size_t n = used_;
        pending_ = true;
        if (start_tasks(group_, 1, [this, data, n] { write_all(data, n); }) == 0) {
            pending_ = false;
            write_all(data, n);
        }
        current_ ^= 1;
        used_ = 0;
        return error_.load() == 0;
    }
    void wait() {
        if (pending_) group_.wait();
        pending_ = false;
    }
    int error() const { return error_.load(); }

private:
    static constexpr size_t kBuffer = size_t(4) << 20;
    void write_all(const uint8_t *p, size_t n) {
        int err = 0;
        if (!safe_output::WriteFully(fd_, p, n, err)) error_ = err;
    }
    static inline std::atomic<int> active_{0};
    int fd_;
    ThreadBudget *budget_;
    std::unique_ptr<AlignedBuffer> buffers_[2];
    int current_ = 0;
    size_t used_ = 0;
    TaskGroup group_;
    bool pending_ = false;
    std::atomic<int> error_{0};
};

Sink::Sink(uint64_t expected, int fd, const std::atomic<bool> *cancel, std::string *capture)
    : expected_(expected), fd_(fd), cancel_(cancel), capture_(capture) {}

Sink::~Sink() = default;

void Sink::write_behind(ThreadBudget *budget) {
    if (fd_ < 0 || capture_ || behind_ || written_ > 0 || !WriteBehind::claim()) {
        if (budget) budget->release();
        return;
    }
    try {
        behind_ = std::make_unique<WriteBehind>(fd_, budget);  // the buffers come with the first bytes
    } catch (...) {
        WriteBehind::unclaim();
        if (budget) budget->release();
    }
}

void Sink::write_directly() {
    if (written_ == 0) behind_.reset();
}

bool Sink::flush() {
    if (!behind_) return write_errno_ == 0;
    behind_->submit();
    behind_->wait();
    if (behind_->error() != 0) {
        write_errno_ = behind_->error();
        return false;
    }
    return true;
}

bool Sink::put(const uint8_t *p, size_t n) {
    if (UNLIKELY(n > expected_ - written_)) {
        too_long_ = true;
        return false;
    }
    if (UNLIKELY(cancel_ && cancel_->load(std::memory_order_relaxed))) return false;
    crc_ = libdeflate_crc32(crc_, p, n);
    return write(p, n);
}

bool Sink::put(const uint8_t *p, size_t n, uint32_t crc) {
    if (UNLIKELY(n > expected_ - written_)) {
        too_long_ = true;
        return false;
    }
    if (UNLIKELY(cancel_ && cancel_->load(std::memory_order_relaxed))) return false;
    crc_ = written_ == 0 ? crc : uint32_t(crc32_combine(crc_, crc, z_off_t(n)));
    return write(p, n);
}

bool Sink::write(const uint8_t *p, size_t n) {
    written_ += n;
    if (behind_) {
        if (behind_->append(p, n)) return true;
        write_errno_ = behind_->error();
        return false;
    }
    if (capture_) capture_->append(reinterpret_cast<const char *>(p), n);
    return fd_ < 0 || safe_output::WriteFully(fd_, p, n, write_errno_);
}

Scratch::Scratch() : isal(std::make_unique<inflate_state>()) {
    deflate = libdeflate_alloc_decompressor();
    if (!deflate) throw std::bad_alloc();
}
Scratch::~Scratch() { libdeflate_free_decompressor(deflate); }

Scratch &thread_scratch() {
    thread_local std::unique_ptr<Scratch> scratch;
    if (!scratch) scratch = std::make_unique<Scratch>();
    return *scratch;
}

bool method_supported(uint16_t method) {
    switch (method) {
        case kStored:
        case kDeflate:
        case kBzip2:
        case kLzma:
        case kXz:
        case kZstd:
        case kZstdOld:
            return true;
        case kShrink:
        case kImplode:
        case kDeflate64:
        case kPpmd:
            return true;
        default:
            return false;
    }
}

namespace {

// Reads exactly n bytes of stream header across chunk boundaries; `rest` keeps the remainder.
bool read_exact(Input &in, uint8_t *dst, size_t n, std::span<const uint8_t> &rest) {
    while (n > 0) {
        if (rest.empty()) rest = in.next();
        if (rest.empty()) return false;
        size_t k = rest.size() < n ? rest.size() : n;
        std::memcpy(dst, rest.data(), k);
        dst += k;
        n -= k;
        rest = rest.subspan(k);
    }
    return true;
}

DecodeStatus end_of_input(const Input &in) {
    return in.failed() ? DecodeStatus::input_failed : DecodeStatus::truncated;
}

DecodeStatus copy_stored(Input &in, Sink &out) {
    for (auto chunk = in.next(); !chunk.empty(); chunk = in.next())
        if (!out.put(chunk.data(), chunk.size())) return DecodeStatus::sink_stopped;
    return in.failed() ? DecodeStatus::input_failed : DecodeStatus::ok;
}

// Output buffers for whole-member inflate of mid-sized members, kept for the life of the
// process: libdeflate is about a quarter faster than streaming inflate on poorly
// compressible data, but only into memory that is already mapped; fresh pages cost as much
// as the gain. Calls that run at once (a batch run works on several archives) each lease a
// buffer of their own, up to a bound on their sum; a member that finds none streams instead.
constexpr size_t kLargeWhole = size_t(32) << 20;
constexpr size_t kLargeTotal = 4 * kLargeWhole;
struct LargeBuffer {
    uint8_t *data = nullptr;
    size_t size = 0;
};
std::mutex large_mutex;
std::vector<LargeBuffer> large_free;  // mapped and not leased
size_t large_mapped = 0;              // bytes mapped, leased or not

struct LargeLease {
    LargeBuffer buffer;
    ~LargeLease() {
        if (!buffer.data) return;
        std::lock_guard lock(large_mutex);
        large_free.push_back(buffer);
    }
};

bool lease_large(size_t need, LargeLease &lease) {
    if (need > kLargeWhole) return false;
    std::lock_guard lock(large_mutex);
    // The smallest free buffer that holds the member; else a new one while the bound allows,
    // making room by unmapping free buffers that are too small.
    auto best = large_free.end();
    for (auto it = large_free.begin(); it != large_free.end(); ++it)
        if (it->size >= need && (best == large_free.end() || it->size < best->size)) best = it;
    if (best != large_free.end()) {
        lease.buffer = *best;
        large_free.erase(best);
        return true;
    }
    // Huge pages where the system allows them: fewer faults on first use.
    const size_t size = (need + (size_t(2) << 20) - 1) & ~((size_t(2) << 20) - 1);
    while (large_mapped + size > kLargeTotal && !large_free.empty()) {
        munmap(large_free.back().data, large_free.back().size);
        large_mapped -= large_free.back().size;
        large_free.pop_back();
    }
    if (large_mapped + size > kLargeTotal) return false;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    madvise(p, size, MADV_HUGEPAGE);
    large_mapped += size;
    lease.buffer = {static_cast<uint8_t *>(p), size};
    return true;
}

DecodeStatus inflate_whole(Input &in, uint64_t expected, Sink &out, Scratch &s, uint8_t *buffer) {
    auto data = in.whole();
    size_t produced = 0, consumed = 0;
    auto r = libdeflate_deflate_decompress_ex(s.deflate, data.data(), data.size(), buffer, size_t(expected), &consumed,
                                              &produced);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
        // Longer than declared: let the sink say so, as the streaming path would.
        out.put(buffer, size_t(expected));
        out.put(buffer, 1);
        return DecodeStatus::sink_stopped;
    }
    if (r != LIBDEFLATE_SUCCESS) {
        // libdeflate cannot tell a cut stream from a bad one; the input's end decides.
        return DecodeStatus::corrupt;
    }
    if (!out.put(buffer, produced)) return DecodeStatus::sink_stopped;
    return DecodeStatus::ok;
}

// A large plain member on several threads, when the budget lends helpers. Returns false
// when it was not done and nothing reached the sink, so that the one-core inflate runs.
bool inflate_parallel(Input &in, uint64_t expected, Sink &out, const ParallelHint &hint, DecodeStatus &status) {
    auto data = in.whole();
    if (!hint.budget || expected < hint.min_size) return false;
    size_t chunks = std::min<size_t>(kParallelMaxThreads, data.size() / std::max<size_t>(hint.chunk_bytes, 1));
    if (chunks < 2) return false;
    // A thread lent for writing behind is of more use decoding: the batches are handed on
    // by a thread of the parallel inflate's own anyway. Where too few are left, it goes
    // back to writing.
    const bool behind = out.writes_behind();
    out.write_directly();
    int helpers = hint.budget->borrow(int(chunks) - 1);
    if (helpers + 1 < int(kParallelMinThreads)) {
        hint.budget->release(helpers);
        if (behind && hint.budget->borrow(1) == 1) out.write_behind(hint.budget);
        return false;
    }
    ParallelInflateOptions options;
    options.threads = unsigned(helpers) + 1;
    options.budget = hint.budget;  // which gets the helpers back from the inflate
    options.chunk_bytes = hint.chunk_bytes;
    options.batch_bytes = hint.batch_bytes;
    options.expected_size = expected;
    options.cancel = out.cancel_flag();
    options.consumed = [&in](size_t bytes) { in.done_with(bytes); };
    ParallelInflateResult r = parallel_inflate(
        data, options, [&out](const uint8_t *p, size_t n, uint32_t crc) { return out.put(p, n, crc); });
    switch (r) {
        case ParallelInflateResult::failed:
            return false;
        case ParallelInflateResult::ok:
            status = DecodeStatus::ok;
            break;
        case ParallelInflateResult::corrupt:
            status = DecodeStatus::corrupt;
            break;
        case ParallelInflateResult::truncated:
            status = DecodeStatus::truncated;
            break;
        case ParallelInflateResult::emit_stopped:
        case ParallelInflateResult::stopped:
            status = DecodeStatus::sink_stopped;
            break;
        case ParallelInflateResult::no_memory:
            status = DecodeStatus::no_memory;
            break;
    }
    return true;
}

DecodeStatus inflate_stream(Input &in, Sink &out, Scratch &s) {
    inflate_state &st = *s.isal;
    isal_inflate_init(&st);
    st.crc_flag = 0;  // raw deflate; the CRC is computed on the output while it is warm
    std::span<const uint8_t> chunk;
    for (;;) {
        if (st.avail_in == 0) {
            chunk = in.next();
            if (chunk.empty()) return end_of_input(in);
            st.next_in = const_cast<uint8_t *>(chunk.data());
            st.avail_in = uint32_t(chunk.size());
        }
        st.next_out = s.out.data();
        st.avail_out = uint32_t(s.out.size());
        int r = isal_inflate(&st);
        size_t produced = s.out.size() - st.avail_out;
        if (r < 0) return DecodeStatus::corrupt;
        if (produced && !out.put(s.out.data(), produced)) return DecodeStatus::sink_stopped;
        if (st.block_state == ISAL_BLOCK_FINISH) return DecodeStatus::ok;
    }
}

DecodeStatus bunzip(Input &in, Sink &out, Scratch &s) {
    const Libbz2 *bz2 = libbz2();
    if (!bz2) return DecodeStatus::no_library;
    bz_stream bz{};
    if (bz2->BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return DecodeStatus::no_memory;
    struct Guard {
        const Libbz2 *bz2;
        bz_stream *b;
        ~Guard() { bz2->BZ2_bzDecompressEnd(b); }
    } guard{bz2, &bz};
    for (;;) {
        if (bz.avail_in == 0) {
            auto chunk = in.next();
            if (chunk.empty()) return end_of_input(in);
            bz.next_in = const_cast<char *>(reinterpret_cast<const char *>(chunk.data()));
            bz.avail_in = unsigned(chunk.size());
        }
        bz.next_out = reinterpret_cast<char *>(s.out.data());
        bz.avail_out = unsigned(s.out.size());
        int r = bz2->BZ2_bzDecompress(&bz);
        size_t produced = s.out.size() - bz.avail_out;
        if (produced && !out.put(s.out.data(), produced)) return DecodeStatus::sink_stopped;
        if (r == BZ_STREAM_END) return DecodeStatus::ok;
        if (r == BZ_MEM_ERROR) return DecodeStatus::no_memory;
        if (r != BZ_OK) return DecodeStatus::corrupt;
    }
}

// liblzma for both the zip LZMA method (raw LZMA1 after a small header) and xz.
DecodeStatus run_lzma(const Liblzma &lz, lzma_stream &z, Input &in, std::span<const uint8_t> rest, uint64_t expected,
                      Sink &out, Scratch &s, bool stop_at_size) {
    struct Guard {
        const Liblzma &lz;
        lzma_stream *z;
        ~Guard() { lz.lzma_end(z); }
    } guard{lz, &z};
    z.next_in = rest.data();
    z.avail_in = rest.size();
    for (;;) {
        if (z.avail_in == 0) {
            auto chunk = in.next();
            if (chunk.empty()) {
                if (in.failed()) return DecodeStatus::input_failed;
                if (stop_at_size && out.written() == expected) return DecodeStatus::ok;
                return DecodeStatus::truncated;
            }
            z.next_in = chunk.data();
            z.avail_in = chunk.size();
        }
        z.next_out = s.out.data();
        z.avail_out = s.out.size();
        lzma_ret r = lz.lzma_code(&z, LZMA_RUN);
        size_t produced = s.out.size() - z.avail_out;
        if (produced && !out.put(s.out.data(), produced)) return DecodeStatus::sink_stopped;
        if (r == LZMA_STREAM_END) return DecodeStatus::ok;
        // Without an end marker the stream ends where the declared size is reached.
        if (stop_at_size && out.written() == expected && r == LZMA_OK) return DecodeStatus::ok;
        if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR) return DecodeStatus::no_memory;
        if (r != LZMA_OK) return DecodeStatus::corrupt;
    }
}

DecodeStatus unlzma(Input &in, uint64_t expected, Sink &out, Scratch &s) {
    const Liblzma *lz = liblzma();
    if (!lz) return DecodeStatus::no_library;
    // Header: major and minor version of the encoder, size of the properties (5), properties.
    uint8_t header[9];
    std::span<const uint8_t> rest;
    if (!read_exact(in, header, sizeof(header), rest)) return end_of_input(in);
    if (le16(header + 2) != 5) return DecodeStatus::corrupt;
    lzma_options_lzma options{};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lz->lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK) return DecodeStatus::corrupt;
    options = *static_cast<lzma_options_lzma *>(filters[0].options);
    free(filters[0].options);
    // The end marker is optional in zip (flag bit 1 says whether the writer put one): the
    // decoder is told the declared size, stops there, and takes a marker right after it.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = uint32_t(expected);
    options.ext_size_high = uint32_t(expected >> 32);
    // No match can reach further back than the output's start, so a dictionary larger
    // than the member is never needed.
    if (options.dict_size > expected) options.dict_size = uint32_t(expected < 4096 ? 4096 : expected);
    if (options.dict_size > kMaxDecoderMemory) return DecodeStatus::no_memory;
    filters[0].options = &options;
    lzma_stream z = LZMA_STREAM_INIT;
    if (lz->lzma_raw_decoder(&z, filters) != LZMA_OK) return DecodeStatus::no_memory;
    if (expected == 0) {
        lz->lzma_end(&z);
        return DecodeStatus::ok;
    }
    return run_lzma(*lz, z, in, rest, expected, out, s, true);
}

DecodeStatus unxz(Input &in, uint64_t expected, Sink &out, Scratch &s) {
    const Liblzma *lz = liblzma();
    if (!lz) return DecodeStatus::no_library;
    lzma_stream z = LZMA_STREAM_INIT;
    if (lz->lzma_stream_decoder(&z, kMaxDecoderMemory, 0) != LZMA_OK) return DecodeStatus::no_memory;
    return run_lzma(*lz, z, in, {}, expected, out, s, false);
}

DecodeStatus unzstd(Input &in, Sink &out, Scratch &s) {
    const Libzstd *zs = libzstd();
    if (!zs) return DecodeStatus::no_library;
    ZSTD_DStream *z = zs->ZSTD_createDStream();
    if (!z) return DecodeStatus::no_memory;
    struct Guard {
        const Libzstd *zs;
        ZSTD_DStream *z;
        ~Guard() { zs->ZSTD_freeDStream(z); }
    } guard{zs, z};
    zs->ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, 26);  // 64 MiB, within kMaxDecoderMemory
    size_t last = 1;
    for (auto chunk = in.next(); !chunk.empty(); chunk = in.next()) {
        ZSTD_inBuffer ib{chunk.data(), chunk.size(), 0};
        while (ib.pos < ib.size) {
            ZSTD_outBuffer ob{s.out.data(), s.out.size(), 0};
            last = zs->ZSTD_decompressStream(z, &ob, &ib);
            if (zs->ZSTD_isError(last)) {
                return zs->ZSTD_getErrorCode(last) == ZSTD_error_frameParameter_windowTooLarge ? DecodeStatus::no_memory
                                                                                               : DecodeStatus::corrupt;
            }
            if (ob.pos && !out.put(s.out.data(), ob.pos)) return DecodeStatus::sink_stopped;
        }
    }
    // Drain what the decoder still holds.
    while (last != 0) {
        ZSTD_inBuffer ib{nullptr, 0, 0};
        ZSTD_outBuffer ob{s.out.data(), s.out.size(), 0};
        last = zs->ZSTD_decompressStream(z, &ob, &ib);
        if (zs->ZSTD_isError(last)) return DecodeStatus::corrupt;
        if (ob.pos && !out.put(s.out.data(), ob.pos)) return DecodeStatus::sink_stopped;
        if (ob.pos == 0 && last != 0) return end_of_input(in);
    }
    return in.failed() ? DecodeStatus::input_failed : DecodeStatus::ok;
}

}  // namespace

DecodeStatus decode(uint16_t method, Input &in, uint64_t expected, Sink &out, Scratch &s, const ParallelHint *parallel,
                    uint16_t flags) {
    switch (method) {
        case kStored:
            return copy_stored(in, out);
        case kDeflate:
            if (in.has_whole() && expected <= s.whole.size())
                return inflate_whole(in, expected, out, s, s.whole.data());
            if (in.has_whole() && parallel) {
                DecodeStatus status = DecodeStatus::corrupt;
                if (inflate_parallel(in, expected, out, *parallel, status)) return status;
            }
            if (in.has_whole() && expected <= kLargeWhole) {
                LargeLease lease;
                if (lease_large(size_t(expected), lease)) return inflate_whole(in, expected, out, s, lease.buffer.data);
            }
            return inflate_stream(in, out, s);
        case kBzip2:
            return bunzip(in, out, s);
        case kLzma:
            return unlzma(in, expected, out, s);
        case kXz:
            return unxz(in, expected, out, s);
        case kZstd:
        case kZstdOld:
            return unzstd(in, out, s);
        case kShrink:
            return unshrink(in, out, expected);
        case kImplode:
            return explode(in, out, expected, flags);
        case kDeflate64:
            return inflate64(in, out);
        case kPpmd:
            return unppmd(in, out, expected);
        default:
            return DecodeStatus::unsupported;
    }
}

}  // namespace unzip32
