// parallel_inflate_chunks.cpp: one stretch of a deflate stream decoded on several threads.
#include "parallel_inflate_chunks.h"

#include <memory>

#include "inflate_blocks.h"
#include "parallel_inflate_blocks.h"
#include "thread_cache.h"

namespace unzip32::parallel {

namespace {

enum : int { kSearching = 0, kStarted = 1, kNoStart = 2 };

struct Chunk {
    uint64_t first_bit = 0;           // the search starts here
    std::atomic<int> state{kSearching};
    uint64_t start_key = 0;           // valid once state is kStarted
    // Results, read once the decodes are over.
    bool ok = false;                  // ended at `end_bit` as planned
    bool final = false;               // ... after the final block
    unsigned next = 0;                // the chunk whose decode this one met, or the count: the end
    size_t length = 0;
    uint64_t end_bit = 0;
    // The last block boundary the decode reached: where a decode that went wrong can still
    // be cut, once it is proven.
    uint64_t good_bit = 0;
    size_t good_length = 0;
    uint16_t *symbols = nullptr;
    size_t touched = 0;               // symbols of the buffer that may have been written
};

struct Shared {
    const uint8_t *in;
    size_t n;
    uint64_t stop_bit;
    std::vector<Chunk> chunks;
    std::atomic<bool> abort{false};
    const std::atomic<bool> *cancel;
    SymbolPool pool;
    std::atomic<unsigned> decoding{0};  // helpers still at work

    bool stopping() const {
        return abort.load(std::memory_order_relaxed) || (cancel && cancel->load(std::memory_order_relaxed));
    }
    void publish(Chunk &c, int state) {
        c.state.store(state, std::memory_order_release);
        c.state.notify_all();
    }
};

enum class Outcome { done, fault, not_a_start };

// Decodes blocks from the current position on until a block boundary where a later chunk's
// decode started, the batch's end, or through the final block. A guessed start is only
// trusted, and published for the chunk before to meet, once `verify` blocks from it decoded
// and the next header parses: a fault before that means the guess was wrong, not the stream.
template <class Sym>
Outcome decode_on(Shared &sh, unsigned self, Inflater<Sym> &inf, size_t base, unsigned verify = 0,
                  uint64_t start_key = 0) {
    Chunk &me = sh.chunks[self];
    const unsigned count = unsigned(sh.chunks.size());
    unsigned j = self + 1;
    auto trusted = [&] {
        if (verify == 0) return;
        verify = 0;
        me.start_key = start_key;
        sh.publish(me, kStarted);
    };
    for (unsigned blocks = 0;; ++blocks) {
        const uint64_t p = inf.bit_position();
        me.good_bit = p;
        me.good_length = inf.produced() - base;
        const uint64_t key = boundary_key(sh.in, sh.n, p);
        if (verify && blocks >= verify) {
            bool parses = inf.header_parses();
            inf.seek(p);
            if (!parses) return Outcome::not_a_start;
            trusted();
        }
        while (j < count) {
            Chunk &c = sh.chunks[j];
            if (key < c.first_bit * 4) break;  // no start found there can be this one
            int state = c.state.load(std::memory_order_acquire);
            while (state == kSearching) {
                c.state.wait(kSearching, std::memory_order_acquire);
                state = c.state.load(std::memory_order_acquire);
            }
            if (state == kStarted && c.start_key == key) {
                trusted();  // another decode reached this boundary on its own
                me.next = j;
                me.end_bit = p;
                return Outcome::done;
            }
            if (state == kStarted && c.start_key > key) break;
            ++j;  // passed without meeting it: not a boundary of this decode
        }
        if (j == count && p >= sh.stop_bit) {
            // The batch's end: every decode that gets here stops at this same boundary.
            trusted();
            me.next = count;
            me.end_bit = p;
            return Outcome::done;
        }
        if (sh.stopping()) return Outcome::fault;
        Status s = inf.block();
        if (s == Status::fail) return verify ? Outcome::not_a_start : Outcome::fault;
        if (s == Status::final_block) {
            me.next = count;
            me.end_bit = inf.bit_position();
            // A final block is the stream's end, and a zip member's stream ends where its
            // data does; a guess that ends far before is wrong. (Before a stored block,
            // the bit just ahead of its header reads as a header for the same block too,
            // with any final flag.)
            if (verify && (me.end_bit + 7) / 8 + 4 < sh.n) return Outcome::not_a_start;
            me.final = true;
            trusted();
            return Outcome::done;
        }
    }
}

// A later chunk: the first position from its start that decodes as blocks, then on from
// there.
void search_and_decode(Shared &sh, unsigned self, size_t capacity) {
    // Blocks that must decode from a guessed start before it is trusted: one false start
    // that decodes as a stored block of random length and then as a fixed block is likely
    // enough to meet in a few MiB; three in a row are not.
    constexpr unsigned kVerifyBlocks = 3;
    Chunk &me = sh.chunks[self];
    auto inf = std::make_unique<Inflater<uint16_t>>(sh.in, sh.n, me.symbols, capacity, &sh.pool);
    struct Touched {
        Chunk &c;
        Inflater<uint16_t> &inf;
        ~Touched() { c.touched = inf.peak(); }
    } touched{me, *inf};
    const uint64_t end = self + 1 < sh.chunks.size() ? sh.chunks[self + 1].first_bit : sh.stop_bit;
    for (uint64_t bit = me.first_bit; bit < end; ++bit) {
        // Bounded steps, so that a stop is seen within a few milliseconds.
        const uint64_t step_end = std::min(end, (bit | 0xffff) + 1);
        bit = next_candidate(sh.in, sh.n, bit, step_end);
        if (sh.stopping()) return;
        if (bit == step_end) {
            --bit;
            continue;
        }
        inf->seek(bit);
        inf->reset_output();
        Outcome o = decode_on(sh, self, *inf, 0, kVerifyBlocks, boundary_key(sh.in, sh.n, bit));
        if (o == Outcome::not_a_start) continue;
        me.ok = o == Outcome::done;
        me.length = inf->produced();
        inf->give_back();
        return;
    }
}

void helper(Shared &sh, unsigned self, size_t capacity) {
    Chunk &me = sh.chunks[self];
    try {
        search_and_decode(sh, self, capacity);
    } catch (...) {
        me.ok = false;  // out of memory: the chunk is not used
    }
    if (me.state.load(std::memory_order_relaxed) == kSearching) sh.publish(me, kNoStart);
    if (sh.decoding.fetch_sub(1) == 1) sh.decoding.notify_all();
}

}  // namespace

BatchOutcome run_batch(const BatchPlan &plan) {
    using End = BatchOutcome::End;
    BatchOutcome result;
    const unsigned count = std::max(1u, plan.chunks);
    Shared sh;
    sh.in = plan.in.data();
    sh.n = plan.in.size();
    sh.stop_bit = plan.stop_bit;
    sh.cancel = plan.cancel;
    sh.pool.left = plan.symbol_budget;
    sh.chunks = std::vector<Chunk>(count);
    const uint64_t span = plan.stop_bit > plan.start_bit ? plan.stop_bit - plan.start_bit : 0;
    for (unsigned i = 0; i < count; ++i) sh.chunks[i].first_bit = plan.start_bit + span / count * i;
    for (unsigned i = 1; i < count; ++i) sh.chunks[i].symbols = plan.symbols[i - 1];

    auto front = std::make_unique<Inflater<uint8_t>>(sh.in, sh.n, plan.out, plan.capacity - kOutputSlack, nullptr);
    front->seek(plan.start_bit);
    front->reset_output(plan.window);

    TaskGroup group;
    struct Join {
        Shared &sh;
        TaskGroup &group;
        ~Join() {
            // On every way out: no helper may outlive the state it works on.
            sh.abort = true;
            group.wait();
        }
    } join{sh, group};
    sh.decoding = count - 1;
    for (unsigned i = 1; i < count; ++i) {
        const size_t capacity = plan.symbol_capacity - kOutputSlack;
        if (start_tasks(group, 1, [&sh, i, capacity] { helper(sh, i, capacity); }) == 0) {
            // No thread: nobody will start there, and the front's decode goes on through it.
            for (unsigned k = i; k < count; ++k) sh.publish(sh.chunks[k], kNoStart);
            sh.decoding -= count - i;
            break;
        }
    }
    Chunk &first = sh.chunks[0];
    first.ok = decode_on(sh, 0, *front, plan.window) == Outcome::done;
    first.length = front->produced() - plan.window;
    // The front's fault is the stream's (or its room's): the others' work is of no use now.
    if (!first.ok) sh.abort = true;
    for (unsigned d; (d = sh.decoding.load()) != 0;) sh.decoding.wait(d);
    group.wait();
    result.touched.resize(count - 1);
    for (unsigned i = 1; i < count; ++i) result.touched[i - 1] = sh.chunks[i].touched;
    if (plan.cancel && plan.cancel->load()) {
        result.end = End::stopped;
        return result;
    }
    if (!first.ok) {
        result.end = first.good_length > 0 ? End::boundary : End::fault;
        result.end_bit = first.good_bit;
        result.pieces.push_back({nullptr, 0, first.good_length});
        result.total = first.good_length;
        return result;
    }

    // The chain of proven decodes, from the front, cut where one went wrong after its start
    // was proven (its last good boundary is real) or where the bytes would not fit.
    const size_t room = plan.capacity - kOutputSlack - plan.window;
    for (unsigned i = 0; i < count;) {
        Chunk &c = sh.chunks[i];
        const bool whole = c.ok && c.next > i;
        const size_t length = whole ? c.length : c.good_length;
        if (length > room - result.total) {
            result.end = End::boundary;
            return result;  // ends where the last piece kept ends
        }
        result.pieces.push_back({c.symbols, result.total, length});
        result.total += length;
        if (i > 0) ++result.joined;
        result.end_bit = whole ? c.end_bit : c.good_bit;
        if (!whole) {
            result.end = End::boundary;
            return result;
        }
        if (c.next == count) {
            result.end = c.final ? End::final_block : End::boundary;
            return result;
        }
        i = c.next;
    }
    return result;
}

}  // namespace unzip32::parallel
