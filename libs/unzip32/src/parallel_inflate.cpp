// parallel_inflate.cpp: the driver: batches planned, decoded, resolved and handed on in order.
//
// Invariant: everything handed on is the real decode of the stream from its start, in order
// and without gaps; the next batch starts exactly where the last one handed on ends, at a
// block boundary, with the real 32 KiB before it. Memory is the work area's, reserved once:
// two buffers of batch bytes (window included; one is handed on while the next batch decodes
// into the other) and one buffer of symbols per later chunk, of which only what the last
// batch wrote stays resident.
#include "parallel_inflate.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "inflate_blocks.h"
#include "parallel_inflate_chunks.h"
#include "parallel_inflate_window.h"
#include "thread_cache.h"

namespace unzip32 {

int ThreadBudget::borrow(int want) {
    int f = free_.load(std::memory_order_relaxed);
    while (f > 0 && want > 0) {
        int n = std::min(f, want);
        if (free_.compare_exchange_weak(f, f - n, std::memory_order_relaxed)) return n;
    }
    return 0;
}

namespace {

using namespace parallel;
using R = ParallelInflateResult;

constexpr size_t kPage = 4096;
// Chunks of a batch: per thread where more than two run, and at most (each later chunk has
// a region of address space for its symbols in the kept work area).
constexpr unsigned kChunksPerThread = 2, kMostChunks = 16;
// How much faster the fastest later chunk may go than the slowest before a thread counts as
// kept off its core; and how many batches at an even pace go back to one chunk per thread.
constexpr double kUnevenSpread = 1.6;
constexpr unsigned kEvenBatches = 4;

// The batches' bytes and the later chunks' symbols in one reservation, backed only where
// written. One area is kept for the process's life and lent to one stream at a time, so
// that a member's pages are written again by the next instead of being faulted in anew
// (the faults cost about a third of the decoding); a stream that finds it taken, or that
// needs another shape, gets an area of its own.
class WorkArea {
public:
    WorkArea(size_t batch_bytes, unsigned regions)
        : batch_bytes_(batch_bytes),
          regions_(regions),
          bytes_size_(round(kWindow + batch_bytes)),
          region_size_(round(batch_bytes * 2)),
          high_(regions, 0) {
        total_ = 2 * bytes_size_ + region_size_ * regions;
        void *p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t *>(p);
        // Huge pages where the system allows them: the two byte buffers are written whole by
        // every batch, and the symbols' regions as far as each batch's chunks reach, so that
        // their first use costs a fault per 2 MiB instead of one per 4 KiB (on two cores a
        // 1 GB member took 4,300 faults with small pages for the symbols, 800 on one core).
        // The regions are trimmed in whole huge pages, so that none is split.
        madvise(p, total_, MADV_HUGEPAGE);
        for (unsigned r = 0; r < regions; ++r)
            symbols_.push_back(reinterpret_cast<uint16_t *>(base_ + 2 * bytes_size_ + r * region_size_));
    }
    ~WorkArea() {
        if (base_) munmap(base_, total_);
    }
    WorkArea(const WorkArea &) = delete;
    WorkArea &operator=(const WorkArea &) = delete;

    bool fits(size_t batch_bytes, unsigned regions) const {
        return base_ && batch_bytes == batch_bytes_ && regions <= regions_;
    }
    bool valid() const { return base_ != nullptr; }
    // Two buffers of bytes: one batch is handed on from one while the next decodes into the
    // other.
    uint8_t *bytes(int which) { return base_ + size_t(which) * bytes_size_; }
    size_t bytes_capacity() const { return kWindow + batch_bytes_; }
    uint16_t *const *symbols() const { return symbols_.data(); }
    size_t symbol_capacity() const { return batch_bytes_; }
    size_t reserved() const { return total_; }

    // Gives back the pages of the regions past what the last batch wrote there, but only
    // beyond a few MiB in all: the chunks' sizes move from batch to batch, and pages given
    // back after one batch and written again by the next are faulted in and cleared anew
    // (on two cores a 1 GB member took 2,850 such faults, half of the symbols' faults).
    void trim(const std::vector<size_t> &touched) {
        size_t spare = kSpareSymbolBytes;
        for (unsigned r = 0; r < regions_; ++r) {
            uint8_t *const region = base_ + 2 * bytes_size_ + r * region_size_;
            const size_t written = r < touched.size() ? touched[r] * 2 : 0;
            // Up to the next huge page's boundary.
            const uintptr_t end = (reinterpret_cast<uintptr_t>(region) + written + kHuge - 1) & ~(kHuge - 1);
            size_t keep = std::min(size_t(end - reinterpret_cast<uintptr_t>(region)), region_size_);
            if (high_[r] <= keep) {
                high_[r] = keep;
            } else if (high_[r] - keep <= spare) {
                spare -= high_[r] - keep;
            } else {
                madvise(region + keep, high_[r] - keep, MADV_DONTNEED);
                high_[r] = keep;
            }
        }
    }

private:
    static constexpr size_t kSpareSymbolBytes = size_t(8) << 20;
    static constexpr size_t kHuge = size_t(2) << 20;
    static size_t round(size_t n) { return (n + kPage - 1) & ~(kPage - 1); }
    size_t batch_bytes_;
    unsigned regions_;
    size_t bytes_size_, region_size_, total_ = 0;
    uint8_t *base_ = nullptr;
    std::vector<uint16_t *> symbols_;
    std::vector<size_t> high_;
};

struct AreaLease {
    WorkArea *area = nullptr;
    std::unique_ptr<WorkArea> own;
    bool shared = false;
    ~AreaLease();
};

std::mutex area_mutex;
WorkArea *kept_area = nullptr;  // never freed: reused until the process ends
bool kept_busy = false;

AreaLease::~AreaLease() {
    if (!shared) return;
    std::lock_guard lock(area_mutex);
    kept_busy = false;
}

void lease_area(size_t batch_bytes, unsigned regions, AreaLease &lease) {
    {
        std::lock_guard lock(area_mutex);
        if (!kept_busy) {
            if (kept_area && !kept_area->fits(batch_bytes, regions) && batch_bytes == kParallelBatchBytes) {
                delete kept_area;
                kept_area = nullptr;
            }
            if (!kept_area && batch_bytes == kParallelBatchBytes) {
                // As many regions as the engine may ever use, so one area serves every call.
                kept_area = new WorkArea(batch_bytes, std::max(regions, kMostChunks - 1));
                if (!kept_area->valid()) {
                    delete kept_area;
                    kept_area = nullptr;
                }
            }
            if (kept_area && kept_area->fits(batch_bytes, regions)) {
                kept_busy = true;
                lease.shared = true;
                lease.area = kept_area;
                return;
            }
        }
    }
    lease.own = std::make_unique<WorkArea>(batch_bytes, regions);
    if (lease.own->valid()) lease.area = lease.own.get();
}

// Runs `task(0..n-1)` on up to `threads` threads, the caller's included.
template <class F>
void parallel_for(unsigned n, unsigned threads, F &&task) {
    std::atomic<unsigned> next{0};
    auto work = [&] {
        for (unsigned t; (t = next.fetch_add(1)) < n;) task(t);
    };
    TaskGroup group;
    if (threads > 1 && n > 1) start_tasks(group, std::min(threads, n) - 1, work);
    work();
    group.wait();
}

// The rest of the stream from `bit`, a block boundary, on one core: zlib can start at any
// bit with a preset window, and its verdict on the rest is the stream's.
R inflate_rest(std::span<const uint8_t> in, uint64_t bit, const uint8_t *window, size_t window_size, uint8_t *buffer,
               size_t buffer_size, const ParallelInflateOptions &options, const InflateEmit &emit) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return R::failed;
    struct End {
        z_stream *z;
        ~End() { inflateEnd(z); }
    } end{&z};
    if (window_size && inflateSetDictionary(&z, window, uInt(window_size)) != Z_OK) return R::failed;
    size_t byte = size_t(bit >> 3);
    if (bit & 7) {
        if (byte >= in.size()) return R::truncated;
        const int skip = int(bit & 7);
        if (inflatePrime(&z, 8 - skip, in[byte] >> skip) != Z_OK) return R::failed;
        ++byte;
    }
    const size_t out_size = std::min<size_t>(buffer_size, size_t(1) << 20);
    for (;;) {
        if (z.avail_in == 0 && byte < in.size()) {
            const size_t n = std::min<size_t>(in.size() - byte, size_t(1) << 30);
            z.next_in = const_cast<Bytef *>(in.data() + byte);
            z.avail_in = uInt(n);
            byte += n;
        }
        z.next_out = buffer;
        z.avail_out = uInt(out_size);
        const int r = inflate(&z, Z_NO_FLUSH);
        const size_t produced = out_size - z.avail_out;
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) return R::stopped;
        if (r == Z_DATA_ERROR || r == Z_NEED_DICT) return R::corrupt;
        if (r == Z_MEM_ERROR) return R::failed;
        if (produced && !emit(buffer, produced, libdeflate_crc32(0, buffer, produced))) return R::emit_stopped;
        if (r == Z_STREAM_END) return R::ok;
        if (r == Z_BUF_ERROR && z.avail_in == 0 && byte >= in.size()) return R::truncated;
    }
}

// `lent`: the helpers the budget lends now, if there is one.
R inflate_batches(std::span<const uint8_t> in, const ParallelInflateOptions &options, const InflateEmit &emit,
                  ParallelInflateStats &stats, std::atomic<int> &lent) {
    const size_t chunk_bytes = std::max<size_t>(options.chunk_bytes, 64);
    const size_t batch_bytes = std::max<size_t>(options.batch_bytes, 2 * kWindow);
    const unsigned threads = std::clamp(options.threads, 1u, 64u);
    if (threads < 2 || in.size() < 2 * chunk_bytes) return R::failed;

    // With more than two threads, two chunks per thread, handed out as threads come free: a
    // batch cut into one chunk per thread waits for its slowest thread, and on a shared
    // machine one CPU busy with other work slowed every batch by as much. Smaller chunks
    // cost CPU time, though (less of the batch goes to the front's ISA-L), so once the
    // threads kept an even pace for a few batches, one chunk per thread again, until one
    // falls behind. Two threads keep two chunks, split so that both are done together.
    unsigned per_thread = kChunksPerThread, even = 0;
    auto chunks_for = [](unsigned threads, unsigned per_thread) {
        return threads <= 2 ? threads : std::min(threads * per_thread, kMostChunks);
    };
    const unsigned most_chunks = chunks_for(threads, kChunksPerThread);
    // Between batches: threads given back while the budget runs more than it has, borrowed
    // again while it has some idle.
    ThreadBudget *const budget = options.budget;
    auto helpers_now = [&] {
        if (!budget) return int(threads) - 1;
        const int idle = budget->available();
        int n = lent.load();
        if (idle < 0 && n > 0) {
            const int give = std::min(n, -idle);
            lent -= give;
            budget->release(give);
        } else if (idle > 0 && n < int(threads) - 1) {
            lent += budget->borrow(int(threads) - 1 - n);
        }
        return lent.load();
    };
    AreaLease lease;
    lease_area(batch_bytes, most_chunks - 1, lease);
    if (!lease.area) return R::failed;
    WorkArea &area = *lease.area;
    stats.work_bytes = area.reserved();
    const uint64_t end_bit = uint64_t(in.size()) * 8;
    uint64_t start_bit = 0;
    size_t window = 0;
    uint64_t emitted = 0;
    int current = 0;
    uint8_t *out = area.bytes(current);

    // The batch before is handed on by a cached thread while this one decodes: writing a
    // batch to the file costs about half as long as decoding it.
    struct Handover {
        TaskGroup group;
        std::atomic<bool> ok{true};
        bool pending = false;
        bool wait() {
            if (pending) group.wait();
            pending = false;
            return ok.load();
        }
        ~Handover() { wait(); }
    } handover;
    auto hand_on = [&](const uint8_t *p, size_t n, uint32_t crc) {
        if (!handover.wait()) return false;
        handover.pending = true;
        if (start_tasks(handover.group, 1, [&handover, &emit, p, n, crc] { handover.ok = emit(p, n, crc); }) == 0) {
            handover.pending = false;
            handover.ok = emit(p, n, crc);
        }
        return true;
    };
    auto rest_on_one_core = [&](uint64_t from) {
        if (!handover.wait()) return R::emit_stopped;
        stats.serial_rest = true;
        std::vector<uint8_t> saved(out, out + window);
        return inflate_rest(in, from, saved.data(), saved.size(), out, area.bytes_capacity(), options, emit);
    };

    // Output bytes per input byte, to plan how much input a batch's output should come from.
    double ratio = options.expected_size ? double(options.expected_size) / double(in.size()) : 3.0;
    // How much longer the front's stretch is than a later chunk's, measured as the batches
    // go; the first batch splits evenly. Where the next chunk's decode goes on on ISA-L once
    // the front met it, so that both threads are done together; else as much as the front's
    // ISA-L is faster than the others' search and decode, less a sixth for resolving.
    double front_weight = 1.0;
    for (;;) {
        // Three quarters of the room, for streams that compress unevenly.
        const double input = std::max(1.0, double(batch_bytes) * 0.75 / std::max(ratio, 0.5));
        const size_t batch_input = size_t(std::min(input, double(in.size())));
        BatchPlan plan;
        plan.in = in;
        plan.start_bit = start_bit;
        plan.stop_bit = std::min(end_bit, start_bit + uint64_t(batch_input) * 8);
        const int helpers = stats.batches == 0 && budget ? lent.load() : helpers_now();
        plan.chunks =
            unsigned(std::clamp<size_t>(batch_input / chunk_bytes, 1, chunks_for(unsigned(helpers) + 1, per_thread)));
        plan.helpers = unsigned(helpers);
        plan.budget = budget;
        plan.lent = &lent;
        plan.chunk_started = options.chunk_started;
        plan.out = out;
        plan.window = window;
        plan.capacity = area.bytes_capacity();
        plan.symbols = area.symbols();
        plan.symbol_capacity = area.symbol_capacity();
        plan.symbol_budget = int64_t(batch_bytes + plan.chunks * kGrant);
        plan.cancel = options.cancel;
        // With two chunks the front's speed decides the split; with more, the front's idle
        // end is a small share and equal chunks keep every later one large enough to hold
        // a block's start.
        plan.front_weight = plan.chunks == 2 ? front_weight : 1.0;
        BatchOutcome b = run_batch(plan);
        if (b.switched && b.front_end > 0 && b.helper_end > 0) {
            // The next chunk went on on ISA-L once the front met it: the front's stretch
            // grows while its thread is done first, and shrinks while it is done last (its
            // time counted as if it had resolved all it left to the batch's end).
            front_weight = std::clamp(front_weight * std::sqrt(b.helper_end / (b.front_end + b.front_left)), 0.3, 4.0);
        } else if (b.front_rate > 0 && b.helper_rate > 0) {
            front_weight = std::clamp(0.5 * front_weight + 0.5 * (b.front_rate / b.helper_rate) * 0.85, 0.5, 4.0);
        }
        area.trim(b.touched);
        if (b.helper_spread > kUnevenSpread) {
            per_thread = kChunksPerThread;
            even = 0;
        } else if (b.helper_spread > 0 && ++even >= kEvenBatches) {
            per_thread = 1;
        }
        ++stats.batches;
        stats.chunks += plan.chunks;
        stats.joined += b.joined;
        stats.searched += b.searched;
        using End = BatchOutcome::End;
        if (b.end == End::stopped) return R::stopped;
        // Nothing proven past the front, from the start: the one-core inflate is faster.
        if (emitted == 0 && b.joined == 0 && b.end != End::final_block) return R::failed;
        // The front could not decode the next block (room, or a code it doubts, or a real
        // fault): the rest on one core.
        if (b.total == 0) return rest_on_one_core(start_bit);

        // Each piece's last 32 KiB in order: they are the next piece's window. Then the rest
        // and the CRCs in parallel.
        uint8_t *const batch = out + window;
        for (const Piece &p : b.pieces) {
            if (!p.symbols) continue;
            const size_t tail = std::min(p.length, kWindow), head = p.length - tail;
            const size_t from = std::max(head, p.resolved), to = p.symbol_count;
            if (from < to &&
                !resolve(p.symbols + from, to - from, batch + p.offset + from, batch + p.offset, window + p.offset))
                return R::failed;
        }
        // In slices of about 1 MiB, so that the threads share the work evenly however long
        // each piece is.
        struct Slice {
            const Piece *piece;
            size_t from, length;
        };
        constexpr size_t kSlice = size_t(1) << 20;
        // The front's thread may have computed the CRC of its own bytes' start already.
        std::vector<Slice> slices;
        for (const Piece &p : b.pieces) {
            const size_t done = &p == &b.pieces[0] ? b.front_crc_bytes : 0;
            for (size_t from = done; from < p.length; from += kSlice)
                slices.push_back({&p, from, std::min(kSlice, p.length - from)});
        }
        std::vector<uint32_t> crcs(slices.size());
        std::atomic<bool> bad{false};
        const unsigned resolving = budget ? unsigned(lent.load()) + 1 : threads;
        parallel_for(unsigned(slices.size()), resolving, [&](unsigned t) {
            const Slice &s = slices[t];
            const Piece &p = *s.piece;
            uint8_t *const dst = batch + p.offset + s.from;
            if (p.symbols) {
                // The piece's last 32 KiB are bytes already, and so may be its start.
                const size_t head = p.length - std::min(p.length, kWindow);
                const size_t from = std::max(s.from, p.resolved),
                             to = std::min({s.from + s.length, head, p.symbol_count});
                if (from < to &&
                    !resolve(p.symbols + from, to - from, batch + p.offset + from, batch + p.offset, window + p.offset))
                    bad = true;
            }
            crcs[t] = libdeflate_crc32(0, dst, s.length);
        });
        if (bad) return R::failed;  // cannot be: a proven decode is the stream's
        uint32_t crc = b.front_crc;
        for (size_t k = 0; k < slices.size(); ++k)
            crc = uint32_t(crc32_combine(crc, crcs[k], z_off_t(slices[k].length)));
        if (!hand_on(batch, b.total, crc)) return R::emit_stopped;
        emitted += b.total;
        stats.emitted = emitted;
        if (b.end == End::final_block) return handover.wait() ? R::ok : R::emit_stopped;
        if (options.consumed) options.consumed(size_t(b.end_bit >> 3));

        // The next batch goes to the other buffer, after the last 32 KiB of what is known.
        const size_t known = window + b.total, keep = std::min(known, kWindow);
        current ^= 1;
        std::memcpy(area.bytes(current), out + known - keep, keep);
        out = area.bytes(current);
        window = keep;
        ratio = double(emitted) / double(std::max<uint64_t>(1, (b.end_bit >> 3)));
        start_bit = b.end_bit;
        if (start_bit >= end_bit) return rest_on_one_core(start_bit);
    }
}

}  // namespace

ParallelInflateResult parallel_inflate(std::span<const uint8_t> in, const ParallelInflateOptions &options,
                                       const InflateEmit &emit, ParallelInflateStats *stats) {
    ParallelInflateStats local;
    ParallelInflateStats &s = stats ? *stats : local;
    s = {};
    std::atomic<int> lent{options.budget ? std::max(int(options.threads) - 1, 0) : 0};
    struct GiveBack {
        ThreadBudget *budget;
        std::atomic<int> &lent;
        ~GiveBack() {
            if (budget) budget->release(lent.load());
        }
    } give_back{options.budget, lent};
    try {
        return inflate_batches(in, options, emit, s, lent);
    } catch (...) {
        // Out of memory for the work buffers. Only while nothing was handed on can the
        // one-core path take over.
        return s.emitted ? ParallelInflateResult::no_memory : ParallelInflateResult::failed;
    }
}

}  // namespace unzip32
