// decoders.h: decompression of one member's data, streamed from its input into a sink.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "buffers.h"
#include "parallel_inflate.h"

struct libdeflate_decompressor;
struct inflate_state;

namespace unzip32 {

// A source of a member's compressed bytes, chunk by chunk (decrypting when needed).
class Input {
public:
    virtual ~Input() = default;
    // The next chunk; empty at the end or after a failure (then failed() is true).
    virtual std::span<const uint8_t> next() = 0;
    virtual bool failed() const { return false; }
    // All the input at once, when it lies in memory unchanged.
    virtual std::span<const uint8_t> whole() const { return {}; }
    virtual bool has_whole() const { return false; }
    // How many bytes the chunks add up to, when known.
    virtual uint64_t size() const { return UINT64_MAX; }
    // The leading `bytes` of whole() will not be read again.
    virtual void done_with(size_t bytes) { (void)bytes; }
};

// Drops the pages wholly inside `consumed` from a read-only file mapping, so that the
// process does not keep a whole large archive resident; touching them again reads them back
// from the page cache. Never used on memory that is not a file mapping.
void release_mapped(std::span<const uint8_t> consumed);

// Plain data straight from the mapped archive, in slices that 32-bit counters can hold.
class PlainInput final : public Input {
public:
    PlainInput(std::span<const uint8_t> data, bool mapped) : data_(data), mapped_(mapped) {}
    std::span<const uint8_t> next() override {
        if (mapped_ && pos_ > 0) release_mapped(data_.subspan(0, pos_));
        size_t n = data_.size() - pos_ < kSlice ? data_.size() - pos_ : kSlice;
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    std::span<const uint8_t> whole() const override { return data_; }
    bool has_whole() const override { return true; }
    uint64_t size() const override { return data_.size(); }
    void done_with(size_t bytes) override {
        if (mapped_) release_mapped(data_.subspan(0, std::min(bytes, data_.size())));
    }

private:
    static constexpr size_t kSlice = size_t(4) << 20;
    std::span<const uint8_t> data_;
    bool mapped_;
    size_t pos_ = 0;
};

class WriteBehind;

// Members from this size on, that compress to half or less, are written by another thread
// while they decode, when a thread is free (measured on two cores: 300 MB of text extract
// 13 % faster). Data that hardly compresses inflates about as fast as the extra copy into the
// writer's buffers, which then costs more than the overlap gains.
constexpr uint64_t kWriteBehindSize = uint64_t(8) << 20;

// Where decompressed bytes go: counted, checksummed, and written to a file when extracting.
class Sink {
public:
    // `cancel`, when set, stops the work early; `capture` collects small outputs (link targets).
    Sink(uint64_t expected, int fd, const std::atomic<bool> *cancel = nullptr, std::string *capture = nullptr);
    ~Sink();
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    // From now on the file is written by another thread, through two buffers, while the
    // caller goes on decoding; `budget` lent that thread, and gets it back at the end.
    void write_behind(ThreadBudget *budget);
    // Back to writing on the calling thread, before anything was put: the parallel inflate
    // hands its batches on by a thread of its own, and wants the lent thread.
    void write_directly();
    bool writes_behind() const { return behind_ != nullptr; }
    // Waits until everything put is written; false on a write error (see write_errno).
    bool flush();
    // False when the data runs longer than declared or cannot be written; stop then.
    bool put(const uint8_t *p, size_t n);
    // The same for bytes whose CRC-32 is already known (computed in parallel).
    bool put(const uint8_t *p, size_t n, uint32_t crc);
    const std::atomic<bool> *cancel_flag() const { return cancel_; }
    uint64_t written() const { return written_; }
    uint32_t crc() const { return crc_; }
    bool too_long() const { return too_long_; }
    int write_errno() const { return write_errno_; }

private:
    uint64_t expected_;
    int fd_;
    const std::atomic<bool> *cancel_;
    std::string *capture_;
    uint64_t written_ = 0;
    uint32_t crc_ = 0;
    bool too_long_ = false;
    int write_errno_ = 0;
    std::unique_ptr<WriteBehind> behind_;

    bool write(const uint8_t *p, size_t n);
};

enum class DecodeStatus {
    ok,
    corrupt,       // the compressed stream is invalid
    truncated,     // the compressed data ends before the stream does
    sink_stopped,  // the sink refused more (too long, or a write error)
    input_failed,  // decryption failed
    no_memory,     // the stream asks for more memory than we allow
    unsupported,   // a method we cannot decode
    no_library,    // the library that decodes the method cannot be loaded
};

// Per-thread decoder state and buffers, reused from member to member.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    AlignedBuffer out{size_t(256) << 10};    // streaming output
    AlignedBuffer whole{size_t(1) << 20};    // whole-member output of small deflate members
    AlignedBuffer input{size_t(256) << 10};  // decrypted input
    libdeflate_decompressor *deflate = nullptr;
    std::unique_ptr<inflate_state> isal;
};

// The calling thread's decoder state and buffers, made on first use and kept with the
// thread (the engine's threads are kept for the process's life), so that they are reused
// from member to member and from archive to archive.
Scratch &thread_scratch();

// Largest decoder dictionary or window we allocate for one member.
constexpr uint64_t kMaxDecoderMemory = uint64_t(96) << 20;

// Inflating one deflate member on several threads pays from about 3 MiB on (measured on
// poorly compressible members: 2.3 MiB on two threads gains 10 %, 3 MiB 20 %, 3.5 MiB on
// three 1.7 times, 9.5 MiB on eight 3.7 times). Memory does not grow with the member: the
// parallel inflate works in batches.
constexpr uint64_t kParallelMinSize = uint64_t(3) << 20;
constexpr size_t kParallelChunk = size_t(64) << 10;
constexpr unsigned kParallelMaxThreads = 16;
// Two threads pay: the front of each batch runs on ISA-L, the other thread's guesses add
// to it.
constexpr unsigned kParallelMinThreads = 2;

// What a plain deflate member needs to be inflated on several threads.
struct ParallelHint {
    ThreadBudget *budget = nullptr;        // where the helper threads come from
    uint64_t min_size = kParallelMinSize;  // lowered by the tests, with the sizes below
    size_t chunk_bytes = kParallelChunk;
    size_t batch_bytes = kParallelBatchBytes;
};

bool method_supported(uint16_t method);
// `parallel`, when given, allows a large plain deflate member to be inflated on several
// threads; the result is the same either way. `flags` are the member's general purpose
// flags, which choose implode's dictionary and trees.
DecodeStatus decode(uint16_t method, Input &in, uint64_t expected_size, Sink &out, Scratch &scratch,
                    const ParallelHint *parallel = nullptr, uint16_t flags = 0);
uint32_t crc32_update(uint32_t crc, const uint8_t *p, size_t n);

}  // namespace unzip32
