// filters.h: the ACE 2.0 post-processing of LZ77 output: EXE (x86 CALL/JMP) and DELTA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output_sink.h"

namespace unace {

// Undoes the archiver's x86 CALL/JMP translation. Streaming: the last four bytes seen are
// held back until more arrive, because an opcode there is translated only when the
// segment goes on past it.
class ExeFilter {
public:
    // `file_offset`: position of the segment's first byte within the entry.
    void Start(unsigned exe_mode, uint64_t file_offset);
    Status Put(const uint8_t *data, size_t size, OutputSink &out);
    // The segment ends: what was held back goes out untranslated.
    Status Finish(OutputSink &out);

private:
    bool wide_calls_ = false;  // EXE_MODE != 0: CALL operands are 32-bit
    uint64_t offset_ = 0;      // entry position of staged_[0]
    std::vector<uint8_t> staged_;
};

// Rebuilds DELTA chunks: byte planes of difference-coded samples.
class DeltaFilter {
public:
    // Per entry: the running sum starts at 0 and carries over every chunk of the entry.
    void ResetEntry() { carry_ = 0; }
    // `distance` >= 1, `length` a non-zero multiple of it (checked by the caller).
    void Start(unsigned distance, unsigned length);
    unsigned ChunkLength() const { return length_; }
    size_t Missing() const { return length_ - chunk_.size(); }
    // Takes LZ77 output of the current chunk; emits the chunk once it is whole.
    Status Put(const uint8_t *data, size_t size, OutputSink &out);

private:
    unsigned distance_ = 1, length_ = 0;
    uint8_t carry_ = 0;
    std::vector<uint8_t> chunk_;
    std::vector<uint8_t> planes_;
};

}  // namespace unace
