// lz77.h: the ACE LZ77 symbol decoder (method 1, and the LZ77 core of method 2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bit_reader.h"
#include "history.h"
#include "huffman.h"
#include "status.h"

namespace unace {

// A whole-entry decoder driven in pieces: the state (block tables, symbols left in the
// block, repeat distances) carries from one Decode call to the next, which is what lets
// method 2 leave LZ77 for another mode and come back to the same block.
class Lz77Decoder {
public:
    static constexpr unsigned kModeSwitch = 283;
    static constexpr unsigned kCodeWidth = 11;  // the longest code of both tables

    // `blocked` allows the mode-switch symbol (method 2).
    Lz77Decoder(BitReader &bits, History &history, bool blocked, uint32_t dictionary_size)
        : bits_(bits), history_(history), blocked_(blocked), dictionary_size_(dictionary_size) {}

    // Decodes into the history until at least `soft` bytes were added (a match may run
    // past it, never past `hard`), or a mode-switch symbol was read (`mode_switch`).
    // `produced` tells how many bytes were added. A match longer than what `hard` leaves
    // is damaged data: segment ends and the entry's size are hard limits.
    Status Decode(size_t soft, size_t hard, size_t &produced, bool &mode_switch);

private:
    Status ReadBlockHeader();

    BitReader &bits_;
    History &history_;
    const bool blocked_;
    const uint32_t dictionary_size_;
    HuffmanTable main_;
    HuffmanTable lengths_;
    unsigned symbols_left_ = 0;
    uint32_t recent_[4] = {0, 0, 0, 0};  // distance - 1 of the last four matches, newest first
};

}  // namespace unace
