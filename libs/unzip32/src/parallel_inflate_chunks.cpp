// parallel_inflate_chunks.cpp: one stretch of a deflate stream decoded on several threads.
#include "parallel_inflate_chunks.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "inflate_blocks.h"
#include "parallel_inflate_blocks.h"
#include "parallel_inflate_window.h"
#include "thread_cache.h"

namespace unzip32::parallel {

namespace {

enum : int { kSearching = 0, kStarted = 1, kNoStart = 2 };

struct Chunk {
    uint64_t first_bit = 0;  // the search starts here
    // Taken by the thread that searches and decodes it, or by a decode that reached its start
    // first and goes on through it.
    std::atomic<bool> claimed{false};
    std::atomic<int> state{kSearching};
    uint64_t start_key = 0;  // valid once state is kStarted
    // Results, read once the decodes are over.
    bool ok = false;     // ended at `end_bit` as planned
    bool final = false;  // ... after the final block
    unsigned next = 0;   // the chunk whose decode this one met, or the count: the end
    size_t length = 0;
    uint64_t end_bit = 0;
    // The last block boundary the decode reached: where a decode that went wrong can still
    // be cut, once it is proven.
    uint64_t good_bit = 0;
    size_t good_length = 0;
    uint16_t *symbols = nullptr;
    size_t touched = 0;  // symbols of the buffer that may have been written
    double busy = 0;     // seconds the search and decode took
    // Symbols of the trusted decode so far, published at each block boundary, with kOver
    // once the decode is over (one word, so that a wait on it sees either): what the front
    // may resolve while it waits.
    static constexpr uint64_t kOver = uint64_t(1) << 63;
    std::atomic<uint64_t> progress{0};
    // Set by the front once it met this decode: the bytes before it are known, at `at`
    // (`have` of them, `room` free from there), and the decode may go on on ISA-L. Its
    // first `symbol_count` elements are then symbols, the rest bytes already at their place.
    std::atomic<bool> window_ready{false};
    uint8_t *at = nullptr;
    size_t have = 0, room = 0;
    size_t symbol_count = SIZE_MAX;
    double ended = 0;       // seconds from the batch's start to the decode's end
    bool searched = false;  // by a thread of its own, not gone through by the decode before
};

struct Shared {
    const uint8_t *in;
    size_t n;
    uint64_t stop_bit;
    std::vector<Chunk> chunks;
    std::atomic<bool> abort{false};
    const std::atomic<bool> *cancel;
    SymbolPool pool;
    std::atomic<unsigned> decoding{0};  // later chunks not over yet
    std::atomic<unsigned> arriving{0};  // threads started that did not take their first chunk yet
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    std::function<void(unsigned)> chunk_started;
    ThreadBudget *budget = nullptr;
    std::atomic<int> *lent = nullptr;

    bool stopping() const {
        return abort.load(std::memory_order_relaxed) || (cancel && cancel->load(std::memory_order_relaxed));
    }
    void publish(Chunk &c, int state) {
        c.state.store(state, std::memory_order_release);
        c.state.notify_all();
    }
    // Chunk `j`'s state once its search is over, for a decode that reached its start. A chunk
    // no thread has taken is taken here and left unsearched, so the decode goes on through
    // it: no decode ever waits for a search that no thread runs, however few threads there
    // are. Only a thread started for the batch and still on its way is waited for: it takes
    // the first chunk nobody took, which is this one (every decode and every thread takes
    // chunks in order), before anything else.
    int searched(unsigned j) {
        Chunk &c = chunks[j];
        for (unsigned a;
             (a = arriving.load(std::memory_order_acquire)) != 0 && !c.claimed.load(std::memory_order_acquire);)
            arriving.wait(a, std::memory_order_acquire);
        if (!c.claimed.exchange(true, std::memory_order_acq_rel)) {
            publish(c, kNoStart);
            over(c);
            return kNoStart;
        }
        int state = c.state.load(std::memory_order_acquire);
        while (state == kSearching) {
            c.state.wait(kSearching, std::memory_order_acquire);
            state = c.state.load(std::memory_order_acquire);
        }
        return state;
    }
    // Whether a helper coming free gives its thread back: only while the budget runs more
    // threads than it has. (The caller's thread stays, and goes through what is left.)
    // (A helper at work is one of those lent, so the count cannot go below zero.)
    bool leave() {
        if (!budget || !lent || !budget->release_if_overrun()) return false;
        lent->fetch_sub(1, std::memory_order_relaxed);
        return true;
    }
    void arrived(unsigned n = 1) {
        arriving.fetch_sub(n, std::memory_order_acq_rel);
        arriving.notify_all();
    }
    // A later chunk's work is over, searched or not.
    void over(Chunk &c) {
        c.progress.store(c.progress.load(std::memory_order_relaxed) | Chunk::kOver, std::memory_order_release);
        c.progress.notify_all();
        if (decoding.fetch_sub(1) == 1) decoding.notify_all();
    }
};

enum class Outcome { done, fault, not_a_start, known };

// A later chunk's decode from a guessed start: blocks from the current position on until a
// block boundary where a later chunk's decode started, the batch's end, or through the final
// block. The start is only trusted, and published for the chunk before to meet, once
// `verify` blocks from it decoded and the next header parses: a fault before that means the
// guess was wrong, not the stream.
Outcome decode_on(Shared &sh, unsigned self, Inflater<uint16_t> &inf, unsigned verify, uint64_t start_key) {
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
        me.good_length = inf.produced();
        if (verify == 0) {
            me.progress.store(me.good_length, std::memory_order_release);
            me.progress.notify_all();
            // The window is known now: the rest goes faster on ISA-L.
            if (self + 1 == count && me.window_ready.load(std::memory_order_acquire)) return Outcome::known;
        }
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
            const int state = sh.searched(j);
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

// ISA-L's inflate states (87 KB each), kept for the next batch: a state allocated and
// cleared anew for every batch was faulted in anew too, as the allocator gave the memory
// back between batches. One shelf for the process, taken from once per chunk: a shelf per
// thread (thread_local) made LeakSanitizer's tracer crash at the exit of every run that
// split a member.
class SpareStates {
public:
    std::unique_ptr<inflate_state> take() {
        std::unique_ptr<inflate_state> s;
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                s = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!s) return std::make_unique<inflate_state>();
        std::memset(s.get(), 0, sizeof *s);  // as a new one: cleared, on pages already in place
        return s;
    }
    void give_back(std::unique_ptr<inflate_state> s) {
        if (!s) return;
        std::lock_guard lock(mutex_);
        // Two for each thread a split may run, as each may hold two at once (the front's,
        // then a later chunk's that goes on on ISA-L).
        if (spare_.size() < kMostKept) spare_.push_back(std::move(s));
    }

private:
    static constexpr size_t kMostKept = 2 * 16;
    std::mutex mutex_;
    std::vector<std::unique_ptr<inflate_state>> spare_;
};

SpareStates &spare_states() {
    static SpareStates *states = new SpareStates;  // lives as long as the process: threads may outlive statics
    return *states;
}

// The front on ISA-L. Its window is known, so the fastest one-core inflate can decode it;
// ISA-L cannot be told to stop at a block boundary, but it can be handed the stream bit by
// bit: given the bits up to a position, it has ended a block exactly there when it waits for
// a new header with no bit of it read, none left over and no byte left to take.
class IsalFront {
public:
    // `out` holds the `window` bytes before the output and `capacity` in all.
    IsalFront(const uint8_t *in, size_t n, uint8_t *out, size_t window, size_t capacity, uint64_t start_bit)
        : IsalFront(in, n, out + window, capacity - window, start_bit, out, window) {}
    // The output from `out` on, `room` bytes; `dict`: the `window` bytes before it.
    IsalFront(const uint8_t *in, size_t n, uint8_t *out, size_t room, uint64_t start_bit, const uint8_t *dict,
              size_t window)
        : in_(in), n_(n), out_(out), fed_(start_bit) {
        st_ = spare_states().take();
        isal_inflate_init(st_.get());
        st_->crc_flag = 0;  // the CRC is computed on the batch's bytes
        if (window && isal_inflate_set_dict(st_.get(), const_cast<uint8_t *>(dict), uint32_t(window)) != COMP_OK)
            status_ = kFault;
        if (start_bit & 7) {
            st_->read_in = in[start_bit >> 3] >> (start_bit & 7);
            st_->read_in_length = int32_t(8 - (start_bit & 7));
            fed_ = (start_bit | 7) + 1;
        }
        st_->next_out = out_;
        room_ = std::min<size_t>(room, UINT32_MAX);
        reserve_ = room_ / 4;
        st_->avail_out = uint32_t(room_ - reserve_);
    }

    ~IsalFront() { spare_states().give_back(std::move(st_)); }
    IsalFront(const IsalFront &) = delete;
    IsalFront &operator=(const IsalFront &) = delete;

    enum : int { kRunning, kFinished, kFault };
    int status() const { return status_; }
    uint64_t fed() const { return fed_; }
    size_t produced() const { return size_t(st_->next_out - out_); }
    // The last quarter of the room is held back: a stream that turns out to compress far
    // better than planned fills the rest in the middle of a block, and the batch can still
    // end at a boundary. `low` says the rest is full.
    bool low() const { return low_; }
    void release_reserve() {
        st_->avail_out += uint32_t(reserve_);
        reserve_ = 0;
        low_ = false;
    }
    // As feed, with the held-back room given up should it be needed: for a decode that
    // looks for where the batch ends anyway.
    int feed_all(uint64_t to) {
        feed(to);
        if (low_) {
            release_reserve();
            feed(to);
        }
        return status_;
    }
    // The bit after the final block, once finished.
    uint64_t end_bit() const {
        return fed_ - uint64_t(st_->read_in_length) - uint64_t(st_->avail_in) * 8 - uint64_t(st_->tmp_in_size) * 8;
    }

    // Decodes the stream's bits up to `to` (at most the input's end). Bits of a part of a
    // byte go into ISA-L's bit buffer by hand, after those it holds, which is only right
    // where nothing waits behind them: not while a header's bytes are set aside, nor in a
    // stored block, which takes whole bytes from the buffer. There a block goes on past
    // the byte anyway, so its bits can wait for the next whole byte.
    int feed(uint64_t to) {
        to = std::min<uint64_t>(to, uint64_t(n_) * 8);
        while (status_ == kRunning && fed_ < to) {
            if ((fed_ & 7) || to - fed_ < 8) {
                const unsigned k = unsigned(std::min<uint64_t>(to - fed_, 8 - (fed_ & 7)));
                // Room for the whole byte when its first bits go in, so that the rest fits too.
                const int32_t need = (fed_ & 7) ? int32_t(k) : 8;
                const bool room =
                    st_->read_in_length + need <= 64 && st_->tmp_in_size == 0 && st_->block_state != ISAL_BLOCK_TYPE0;
                if (!room) {
                    if ((fed_ & 7) == 0) break;  // the rest of this byte comes as a whole byte
                    return status_ = kFault;     // cannot be: a part was put in by hand before
                }
                const uint64_t v = (uint64_t(in_[fed_ >> 3]) >> (fed_ & 7)) & ((uint64_t(1) << k) - 1);
                st_->read_in |= v << st_->read_in_length;
                st_->read_in_length += int32_t(k);
                fed_ += k;
                st_->next_in = nullptr;
                st_->avail_in = 0;
            } else {
                const uint64_t bytes = std::min<uint64_t>((to - fed_) >> 3, uint64_t(1) << 30);
                st_->next_in = const_cast<uint8_t *>(in_ + (fed_ >> 3));
                st_->avail_in = uint32_t(bytes);
                fed_ += bytes * 8;
            }
            if (isal_inflate(st_.get()) < 0) return status_ = kFault;
            // At the final block's end, output may still wait in ISA-L's own buffer.
            while (st_->block_state == ISAL_BLOCK_INPUT_DONE && st_->avail_out > 0 && pending() > 0)
                if (isal_inflate(st_.get()) < 0) return status_ = kFault;
            if (st_->block_state == ISAL_BLOCK_FINISH) return status_ = kFinished;
            if (st_->avail_out == 0 && reserve_ > 0 && st_->block_state != ISAL_BLOCK_INPUT_DONE) {
                // The bytes it did not take are handed to it again later.
                if (st_->next_in) fed_ = uint64_t(st_->next_in - in_) * 8;
                st_->next_in = nullptr;
                st_->avail_in = 0;
                low_ = true;
                return status_;
            }
            // Out of room: the rest is another batch's, or another path's.
            if (st_->avail_in != 0 || st_->avail_out == 0 || st_->block_state == ISAL_BLOCK_INPUT_DONE)
                return status_ = kFault;
        }
        return status_;
    }

    // Every output byte is in place, too: produced() is where the next block's begins.
    bool at_boundary() const {
        return status_ == kRunning && (st_->block_state == ISAL_BLOCK_NEW_HDR || st_->block_state == ISAL_BLOCK_HDR) &&
               st_->read_in_length == 0 && st_->tmp_in_size == 0 && st_->avail_in == 0 && pending() == 0;
    }

private:
    // Decoded bytes not yet copied to the output.
    int32_t pending() const { return st_->tmp_out_valid - st_->tmp_out_processed; }

    const uint8_t *in_;
    size_t n_;
    uint8_t *out_;
    uint64_t fed_;
    size_t room_ = 0, reserve_ = 0;
    bool low_ = false;
    int status_ = kRunning;
    std::unique_ptr<inflate_state> st_;
};

// The bits where a block with this key may begin: one, or for a stored block those whose
// header reaches its length field's byte.
template <class F>
bool for_each_start(const uint8_t *in, size_t n, uint64_t key, F &&f) {
    if ((key & 3) == 0) return f(key / 4);
    const uint64_t field = key / 4 & ~uint64_t(7);
    for (uint64_t b = field >= 10 ? field - 10 : 0; b + 3 <= field; ++b)
        if (boundary_key(in, n, b) == key && f(b)) return true;
    return false;
}

// Whether ISA-L is through the final block; if so `me` ends there.
bool ended_with_the_stream(Chunk &me, const IsalFront &f, unsigned count) {
    if (f.status() != IsalFront::kFinished) return false;
    me.final = true;
    me.next = count;
    me.end_bit = f.end_bit();
    return true;
}

// ISA-L on from `from` to the first dynamic or stored block's start it can be paused at,
// or through the final block: `me` gets where it ended.
Outcome isal_to_a_boundary(Shared &sh, Chunk &me, IsalFront &f, uint64_t from) {
    const unsigned count = unsigned(sh.chunks.size());
    auto settled = [&] { return ended_with_the_stream(me, f, count); };
    const uint64_t end = uint64_t(sh.n) * 8;
    for (uint64_t bit = std::max(f.fed(), from); bit < end; ++bit) {
        const uint64_t step_end = std::min(end, (bit | 0xffff) + 1);
        bit = next_candidate(sh.in, sh.n, bit, step_end);
        if (sh.stopping()) return Outcome::fault;
        f.feed_all(bit);
        if (settled()) return Outcome::done;
        if (f.status() != IsalFront::kRunning) return Outcome::fault;
        if (bit < step_end && f.at_boundary()) {
            me.next = count;
            me.end_bit = bit;
            return Outcome::done;
        }
        if (bit == step_end) --bit;
    }
    f.feed_all(end);
    return settled() ? Outcome::done : Outcome::fault;
}

// The front's decode: on through the later chunks' starts until one proves to be a block
// boundary of its decode, else to the first boundary at or after the batch's end, or
// through the final block. Returns the time it did not spend waiting for a later chunk.
Outcome front_on_isal(Shared &sh, IsalFront &f, double &busy) {
    using clock = std::chrono::steady_clock;
    Chunk &me = sh.chunks[0];
    const unsigned count = unsigned(sh.chunks.size());
    clock::duration waited{};
    const auto began = clock::now();
    auto finish = [&](Outcome o) {
        busy = std::chrono::duration<double>(clock::now() - began - waited).count();
        me.length = f.produced();
        if (o == Outcome::done) {
            me.good_bit = me.end_bit;
            me.good_length = me.length;
        }
        return o;
    };
    auto settled = [&] { return ended_with_the_stream(me, f, count); };
    auto stop_at_a_boundary = [&](uint64_t from) { return finish(isal_to_a_boundary(sh, me, f, from)); };
    for (unsigned j = 1; j < count; ++j) {
        Chunk &c = sh.chunks[j];
        f.feed(c.first_bit);
        if (f.low()) {
            // Far more output than planned: the batch ends at the next boundary instead.
            f.release_reserve();
            return stop_at_a_boundary(f.fed());
        }
        if (settled()) return finish(Outcome::done);
        if (f.status() != IsalFront::kRunning || sh.stopping()) return finish(Outcome::fault);
        const auto wait_from = clock::now();
        const int state = sh.searched(j);
        waited += clock::now() - wait_from;
        if (state != kStarted) continue;
        const bool met = for_each_start(sh.in, sh.n, c.start_key, [&](uint64_t b) {
            if (b < f.fed()) return false;
            f.feed_all(b);
            return f.at_boundary() && f.fed() == b;
        });
        if (settled()) return finish(Outcome::done);
        if (f.status() != IsalFront::kRunning) return finish(Outcome::fault);
        if (met) {
            me.next = j;
            me.end_bit = f.fed();
            return finish(Outcome::done);
        }
    }
    // No later chunk met: the first boundary it can find at or after the end.
    return stop_at_a_boundary(sh.stop_bit);
}

// The front met this decode at its start, so the 32 KiB before its last block boundary are
// known once its last symbols are resolved: from there ISA-L decodes the rest into bytes at
// their place, while the front's thread resolves the symbols before. Where that fails, the
// decode ends at the boundary, which is proven.
void go_on_with_isal(Shared &sh, Chunk &me) {
    const size_t symbols = me.good_length;
    me.ok = false;
    me.length = symbols;
    me.symbol_count = symbols;
    // The front's thread resolves all the symbols; the window for ISA-L is resolved here
    // apart, so that both never write the same bytes.
    me.progress.store(symbols | Chunk::kOver, std::memory_order_release);
    me.progress.notify_all();
    if (symbols > me.room) return;
    const size_t dict_size = std::min(kWindow, me.have + symbols), own = std::min(symbols, dict_size);
    std::unique_ptr<uint8_t[]> dict(new uint8_t[kWindow]);
    std::memcpy(dict.get(), me.at - (dict_size - own), dict_size - own);
    if (!resolve(me.symbols + symbols - own, own, dict.get() + (dict_size - own), me.at, me.have)) return;
    IsalFront f(sh.in, sh.n, me.at + symbols, me.room - symbols, me.good_bit, dict.get(), dict_size);
    if (isal_to_a_boundary(sh, me, f, sh.stop_bit) != Outcome::done) {
        me.next = 0;
        me.final = false;
        return;
    }
    me.ok = true;
    me.length = symbols + f.produced();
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
        Outcome o = decode_on(sh, self, *inf, kVerifyBlocks, boundary_key(sh.in, sh.n, bit));
        if (o == Outcome::not_a_start) continue;
        if (o == Outcome::known) {
            inf->give_back();
            go_on_with_isal(sh, me);
            return;
        }
        me.ok = o == Outcome::done;
        me.length = inf->produced();
        me.progress.store(me.ok ? me.length : me.good_length, std::memory_order_release);
        inf->give_back();
        return;
    }
}

void helper(Shared &sh, unsigned self, size_t capacity) {
    Chunk &me = sh.chunks[self];
    const auto began = std::chrono::steady_clock::now();
    try {
        search_and_decode(sh, self, capacity);
    } catch (...) {
        me.ok = false;  // out of memory: the chunk is not used
    }
    const auto now = std::chrono::steady_clock::now();
    me.busy = std::chrono::duration<double>(now - began).count();
    me.ended = std::chrono::duration<double>(now - sh.began).count();
    if (me.state.load(std::memory_order_relaxed) == kSearching) sh.publish(me, kNoStart);
    sh.over(me);
}

// A thread's share of the later chunks: the first one nobody took yet, again and again, so
// that chunks go to threads as they come free, in stream order (the next chunk's search is
// then running or done when a decode reaches it).
// `arriving`: a thread started for the batch (a lent helper), which the decodes wait for
// until it took its first chunk or left.
void take_chunks(Shared &sh, size_t capacity, bool arriving) {
    const bool lent = arriving;
    for (unsigned i = 1; i < sh.chunks.size(); ++i) {
        if (lent && sh.leave()) break;
        const bool mine = !sh.chunks[i].claimed.exchange(true, std::memory_order_acq_rel);
        if (arriving) sh.arrived();
        arriving = false;
        if (!mine) continue;
        if (sh.chunk_started) sh.chunk_started(i);
        sh.chunks[i].searched = true;
        helper(sh, i, capacity);
    }
    if (arriving) sh.arrived();
}

// While the decode after the front's goes on, the front's thread turns its symbols into
// bytes as they come: the bytes before them are known, so each resolves on its own. What
// is done here is work the batch's end need not do, and the front's thread would otherwise
// wait. Once every helper is done, what is left goes to the batch's end, where all threads
// share it. Returns how many leading symbols are bytes now.
size_t resolve_behind(Chunk &c, uint8_t *dst, const uint8_t *window_end, size_t have, size_t room, Shared &sh) {
    size_t done = 0;
    for (;;) {
        if (sh.decoding.load(std::memory_order_acquire) == 0) return done;
        const uint64_t seen = c.progress.load(std::memory_order_acquire);
        const bool over = seen & Chunk::kOver;
        const size_t ready = size_t(std::min<uint64_t>(seen & ~Chunk::kOver, room));
        if (ready > done) {
            // In pieces, so that the last symbols are not left for the end.
            const size_t n = std::min(ready - done, size_t(256) << 10);
            if (!resolve(c.symbols + done, n, dst + done, window_end, have)) return done;
            done += n;
            continue;
        }
        if (over || done >= room || sh.stopping()) return done;
        c.progress.wait(seen, std::memory_order_acquire);
    }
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
    // The front decodes faster than the others, so its stretch is longer by that much.
    const double weight = std::clamp(plan.front_weight, 0.25, 8.0), parts = weight + (count - 1);
    for (unsigned i = 1; i < count; ++i)
        sh.chunks[i].first_bit = plan.start_bit + uint64_t(double(span) * (weight + (i - 1)) / parts);
    sh.chunks[0].first_bit = plan.start_bit;
    for (unsigned i = 1; i < count; ++i) sh.chunks[i].symbols = plan.symbols[i - 1];

    IsalFront front(sh.in, sh.n, plan.out, plan.window, plan.capacity - kOutputSlack, plan.start_bit);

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
    sh.chunk_started = plan.chunk_started;
    sh.budget = plan.budget;
    sh.lent = plan.lent;
    sh.chunks[0].claimed = true;
    const size_t capacity = plan.symbol_capacity - kOutputSlack;
    // Fewer threads than asked for (or none) only leave more chunks to the decodes before
    // them.
    if (const unsigned helpers = std::min(plan.helpers, count - 1)) {
        sh.arriving = helpers;
        const unsigned started = start_tasks(group, helpers, [&sh, capacity] { take_chunks(sh, capacity, true); });
        if (started < helpers) sh.arrived(helpers - started);
    }
    Chunk &first = sh.chunks[0];
    double front_busy = 0;
    const auto batch_began = std::chrono::steady_clock::now();
    sh.began = batch_began;
    first.ok = front_on_isal(sh, front, front_busy) == Outcome::done;
    // The front's fault is the stream's (or its room's): the others' work is of no use now.
    if (!first.ok) sh.abort = true;
    const size_t room = plan.capacity - kOutputSlack - plan.window;
    size_t resolved = 0;
    std::chrono::steady_clock::time_point resolving_from;
    if (first.ok && first.next < count && first.length < room) {
        Chunk &c = sh.chunks[first.next];
        uint8_t *const at = plan.out + plan.window + first.length;
        c.at = at;
        c.have = plan.window + first.length;
        c.room = room - first.length;
        c.window_ready.store(true, std::memory_order_release);
    }
    // The chunks nobody took yet are this thread's now, as for every thread that comes free
    // (and every chunk must be taken, for the batch to end).
    take_chunks(sh, capacity, false);
    if (first.ok && first.next < count && first.length < room) {
        Chunk &c = sh.chunks[first.next];
        uint8_t *const at = plan.out + plan.window + first.length;
        resolving_from = std::chrono::steady_clock::now();
        resolved = resolve_behind(c, at, at, plan.window + first.length, room - first.length, sh);
    }
    const auto front_done = std::chrono::steady_clock::now();
    result.front_end = std::chrono::duration<double>(front_done - batch_began).count();
    // Done before the helpers: the time goes to the CRC of the front's own bytes, which the
    // batch's end need not compute then.
    if (first.ok) {
        uint8_t *const bytes = plan.out + plan.window;
        while (result.front_crc_bytes < first.length && sh.decoding.load(std::memory_order_acquire) != 0) {
            const size_t n = std::min(first.length - result.front_crc_bytes, size_t(256) << 10);
            result.front_crc = libdeflate_crc32(result.front_crc, bytes + result.front_crc_bytes, n);
            result.front_crc_bytes += n;
        }
    }
    for (unsigned d; (d = sh.decoding.load()) != 0;) sh.decoding.wait(d);
    group.wait();
    if (resolved > 0) {
        // What the front's thread left to the batch's end, in the time it would have taken.
        const Chunk &c = sh.chunks[first.next];
        const size_t symbols = std::min(c.symbol_count, c.ok ? c.length : c.good_length);
        if (symbols > resolved)
            result.front_left = std::chrono::duration<double>(front_done - resolving_from).count() *
                                double(symbols - resolved) / double(resolved);
    }
    result.touched.resize(count - 1);
    for (unsigned i = 1; i < count; ++i) result.touched[i - 1] = sh.chunks[i].touched;
    for (unsigned i = 1; i < count; ++i) result.searched += sh.chunks[i].searched;
    // How fast each kind of decode went, for the next batch's plan.
    if (first.ok && front_busy > 0) result.front_rate = double(first.end_bit - plan.start_bit) / front_busy;
    double rates = 0, fastest = 0, slowest = 0;
    unsigned rated = 0;
    for (unsigned i = 1; i < count; ++i) {
        const Chunk &c = sh.chunks[i];
        if (c.ok && c.busy > 0 && c.end_bit > c.first_bit) {
            const double rate = double(c.end_bit - c.first_bit) / c.busy;
            rates += rate;
            fastest = std::max(fastest, rate);
            slowest = rated ? std::min(slowest, rate) : rate;
            ++rated;
        }
    }
    if (rated) result.helper_rate = rates / rated;
    if (rated >= 2) result.helper_spread = fastest / slowest;
    for (unsigned i = 1; i < count; ++i) result.helper_end = std::max(result.helper_end, sh.chunks[i].ended);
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
    for (unsigned i = 0; i < count;) {
        Chunk &c = sh.chunks[i];
        const bool whole = c.ok && c.next > i;
        const size_t length = whole ? c.length : c.good_length;
        if (length > room - result.total) {
            result.end = End::boundary;
            return result;  // ends where the last piece kept ends
        }
        result.pieces.push_back({c.symbols, result.total, length,
                                 i > 0 && i == first.next ? std::min(resolved, length) : 0,
                                 std::min(c.symbol_count, length)});
        if (c.symbol_count < c.length) result.switched = true;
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
