// parallel_inflate.h: one raw deflate stream inflated on several threads.
//
// Speculative: each later chunk guesses where a block starts and decodes from there with an
// unknown window; the guesses are then proven from the front, so only a decode that joins
// the real stream's decode exactly at a block boundary is kept. Anything that does not fit
// is reported as `failed`, never as a different result: the caller then inflates on one
// core, whose verdict is the one that counts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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
    // Up to `want` helpers, possibly none.
    int borrow(int want);

private:
    std::atomic<int> free_;
};

struct ParallelInflateOptions {
    unsigned threads = 1;               // threads in all, the caller's included
    size_t chunk_bytes = size_t(1) << 20;  // least compressed bytes per chunk
    const std::atomic<bool> *cancel = nullptr;
};

enum class ParallelInflateResult {
    ok,       // `out` holds exactly `size` bytes whose CRC-32 is the expected one
    failed,   // anything else: inflate on one core to learn why
    stopped,  // the cancel flag was raised
};

// What happened, for the tests and the fuzzer.
struct ParallelInflateStats {
    unsigned chunks = 0;  // chunks the stream was split into
    unsigned joined = 0;  // later chunks whose decode was proven and kept
};

// Inflates the raw deflate stream `in` into `out`, which holds `size` bytes: the declared
// size of the output. `crc` is the CRC-32 the output must have.
ParallelInflateResult parallel_inflate(std::span<const uint8_t> in, uint8_t *out, size_t size, uint32_t crc,
                                       const ParallelInflateOptions &options, ParallelInflateStats *stats = nullptr);

}  // namespace unzip32
