// parallel_inflate.h: one raw deflate stream inflated on several threads, in bounded memory.
//
// Speculative: the stream is taken in batches, each cut into chunks whose decodes guess
// where a block starts; only decodes proven from the real stream's decode are kept (see
// parallel_inflate_chunks.h). The output is handed on in order, batch by batch, so memory
// stays bounded by the batch size whatever the stream's size. Where the guesses fail from
// the start the call does nothing and says so (`failed`): the caller's one-core inflate is
// as fast; where they fail later, the rest is inflated on one core from the last proven
// block boundary, and the verdict is that inflate's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace unzip32 {

// Threads that members may borrow to inflate one large stream on several cores. Every
// member that runs holds one; helpers are lent only from what is left, so the engine never
// runs more threads at once than its budget.
class ThreadBudget {
public:
    explicit ThreadBudget(int total) : free_(total) {}
    // The running member's own thread; may take the count below zero when workers outnumber
    // the budget, which only means that no helper is lent.
    void hold() { free_.fetch_sub(1, std::memory_order_relaxed); }
    void release(int n = 1) { free_.fetch_add(n, std::memory_order_relaxed); }
    // Below zero while more threads run than the budget has: calls started since a large
    // member borrowed its helpers, which then give theirs back.
    int available() const { return free_.load(std::memory_order_relaxed); }
    // Gives one thread back, but only while more run than the budget has: of several helpers
    // coming free at once, only as many go as are too many.
    bool release_if_overrun() {
        for (int f = free_.load(std::memory_order_relaxed); f < 0;)
            if (free_.compare_exchange_weak(f, f + 1, std::memory_order_relaxed)) return true;
        return false;
    }
    // Up to `want` helpers, possibly none.
    int borrow(int want);

private:
    std::atomic<int> free_;
};

// Work memory: about three times `batch_bytes` (the batch's bytes, and the speculative
// decodes' 16-bit symbols), whatever the stream's size.
constexpr size_t kParallelBatchBytes = size_t(16) << 20;

struct ParallelInflateOptions {
    unsigned threads = 1;  // threads in all, the caller's included
    // The budget that lent the `threads - 1` helpers, or null. They are the inflate's then:
    // it gives them back as it returns, and before that whenever the budget runs more
    // threads than it has (calls that started since, each holding one), a helper as it comes
    // free, so that a large member keeps only the cores the other calls leave idle; between
    // batches it borrows again up to `threads` while cores are idle.
    ThreadBudget *budget = nullptr;
    size_t chunk_bytes = size_t(64) << 10;     // least compressed bytes per chunk
    size_t batch_bytes = kParallelBatchBytes;  // most output bytes per batch
    uint64_t expected_size = 0;                // the declared output size, for planning (0: unknown)
    const std::atomic<bool> *cancel = nullptr;
    // Told, batch by batch, how many leading input bytes will not be read again.
    std::function<void(size_t)> consumed;
    // Called with a later chunk's number on the thread that took it, before its search: for
    // the tests, which hold one thread up there.
    std::function<void(unsigned)> chunk_started;
};

enum class ParallelInflateResult {
    ok,            // the stream's final block was reached and all its output handed on
    failed,        // nothing was handed on: inflate on one core instead
    corrupt,       // the stream is invalid (part of its output may have been handed on)
    truncated,     // the input ends before the stream does
    emit_stopped,  // the receiver refused more
    stopped,       // the cancel flag was raised
    no_memory,     // work memory ran out after part of the output was handed on
};

// Receives the output in order: `n` bytes whose CRC-32 is `crc`; false stops the inflate.
using InflateEmit = std::function<bool(const uint8_t *p, size_t n, uint32_t crc)>;

// What happened, for the tests, the fuzzer and the benchmark.
struct ParallelInflateStats {
    unsigned batches = 0;
    unsigned chunks = 0;       // chunks of all batches
    unsigned joined = 0;       // later chunks whose decode was proven and kept
    unsigned searched = 0;     // later chunks a thread took (the others the decode before went through)
    bool serial_rest = false;  // part of the stream was inflated on one core
    size_t work_bytes = 0;     // work memory reserved
    uint64_t emitted = 0;      // bytes handed on
};

ParallelInflateResult parallel_inflate(std::span<const uint8_t> in, const ParallelInflateOptions &options,
                                       const InflateEmit &emit, ParallelInflateStats *stats = nullptr);

}  // namespace unzip32
