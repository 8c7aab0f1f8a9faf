// parallel_inflate_chunks.h: one stretch of a deflate stream decoded on several threads.
//
// A batch starts at a block boundary of the real decode, with the real 32 KiB before it,
// and is cut into chunks of compressed bytes. The front (chunk 0) is decoded by ISA-L into
// bytes from the batch's start; every later chunk searches its stretch for a block start and
// decodes from there into 16-bit symbols. Each decode goes on until a block boundary where a
// later chunk's decode began, or the first boundary at or after the batch's end (for the
// front: the first dynamic or stored block's start there), or the final block. Once the
// front met the last chunk's decode, the bytes before that decode are known: at its next
// block boundary it goes on on ISA-L into bytes, while the front's thread resolves the
// symbols before.
//
// Invariant: only decodes chained from the front are kept. A later chunk's decode joins the
// chain only when a kept decode ends exactly at the boundary where it began, so every kept
// decode is the real one, whatever the guesses were; a chunk nobody joined is decoded again
// by the decode before it going on through it. The chain ends at a block boundary of the
// real stream (or its final block), where the next batch starts. Memory is bounded by the
// caller's buffers: the speculative decodes share one budget of symbols, and a decode that
// would pass it stops at its last block boundary; a front that would pass its room keeps
// nothing, and the batch is left to one core.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "parallel_inflate.h"

namespace unzip32::parallel {

struct BatchPlan {
    std::span<const uint8_t> in;  // the whole stream
    uint64_t start_bit = 0;       // a block boundary of the real decode
    uint64_t stop_bit = 0;        // the batch ends at the first block boundary at or after it
    unsigned chunks = 1;          // the front's included
    // Threads lent besides the caller's: each takes the next chunk nobody took as it comes
    // free, so there may be more chunks than threads (a slow thread then holds up one chunk,
    // not the batch).
    unsigned helpers = 0;
    // Where the helpers were lent from, and how many are lent now: a helper that comes free
    // while the budget runs more threads than it has gives its thread back and leaves.
    ThreadBudget *budget = nullptr;
    std::atomic<int> *lent = nullptr;
    // The front's bytes: out[0, window) is the real output just before the batch (at most
    // 32 KiB; less only at the stream's start), and decoded bytes go from `window` on.
    uint8_t *out = nullptr;
    size_t window = 0;
    size_t capacity = 0;  // of `out`, the window included
    // One buffer of `symbol_capacity` symbols for each later chunk.
    uint16_t *const *symbols = nullptr;
    size_t symbol_capacity = 0;
    int64_t symbol_budget = 0;  // symbols all later chunks together may write
    const std::atomic<bool> *cancel = nullptr;
    // The front's stretch against each later chunk's: as much longer as its decode is faster.
    double front_weight = 1.0;
    // Called with a later chunk's number on the thread that took it, before its search.
    std::function<void(unsigned)> chunk_started;
};

// A kept decode: the front's bytes (`symbols` null) or a later chunk's symbols, whose bytes
// belong at out + window + offset.
struct Piece {
    const uint16_t *symbols = nullptr;
    size_t offset = 0;
    size_t length = 0;
    size_t resolved = 0;      // leading symbols already turned into bytes at their place
    size_t symbol_count = 0;  // the piece's symbols; bytes from there on are in place already
};

struct BatchOutcome {
    enum class End {
        boundary,     // at a block boundary: the next batch starts at end_bit
        final_block,  // the stream's end
        fault,        // the front could not decode the block at end_bit (nothing kept past it)
        stopped,      // the cancel flag was raised
    } end = End::fault;
    uint64_t end_bit = 0;
    std::vector<Piece> pieces;    // in stream order, the front's first
    size_t total = 0;             // bytes of all pieces
    unsigned joined = 0;          // later chunks kept
    unsigned searched = 0;        // later chunks a thread searched (the others went to the decode before)
    std::vector<size_t> touched;  // per symbol buffer: how many symbols it may have written
    // Input bits per second of the front's decode and of a later chunk's (0: not measured).
    double front_rate = 0, helper_rate = 0;
    // The fastest later chunk's rate over the slowest's (0: fewer than two measured): far
    // above one when a thread was kept off its core.
    double helper_spread = 0;
    // Whether the decode after the front's went on on ISA-L once the front met it, and when
    // the front's thread and the last helper were done, in seconds from the batch's start.
    bool switched = false;
    double front_end = 0, helper_end = 0;
    // How much longer the front's thread would have taken to resolve the symbols it left to
    // the batch's end once the helpers were done.
    double front_left = 0;
    // The CRC-32 of the front's first `front_crc_bytes` bytes, computed while it waited.
    uint32_t front_crc = 0;
    size_t front_crc_bytes = 0;
};

// Decodes one batch: the front on the calling thread, the later chunks on cached threads.
BatchOutcome run_batch(const BatchPlan &plan);

}  // namespace unzip32::parallel
