// sound.h: ACE 2.0 SOUND modes (3..6): per-channel adaptive prediction, Huffman-coded residuals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bit_reader.h"
#include "history.h"
#include "huffman.h"
#include "status.h"

namespace unace {

class SoundDecoder {
public:
    static constexpr unsigned kModeSwitch = 288;

    // Entering a SOUND mode (3..6) from another mode: every channel and the block start afresh.
    void Start(unsigned mode);

    // Decodes 4-byte groups into the history until at least `soft` bytes were added or
    // `remaining` (the bytes the entry still needs) is used, or a mode switch was read.
    // A mode switch may only come at a group start; fewer than 4 bytes left without one is
    // damaged data.
    Status Decode(BitReader &bits, History &history, size_t soft, uint64_t remaining, size_t &produced,
                  bool &mode_switch);

private:
    struct Channel {
        // residual state machine
        int state = 0, run = 0, cnt = 0, adapt = 0;
        // predictor
        int last = 0;
        int coef[4] = {0, 0, 0, 0};
        int d[4] = {0, 0, 0, 0};
        int err[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        int pc[2] = {0, 0}, pc_old[2] = {0, 0};
        int count = 0;

        int Lpc() const;
        int Predict() const { return pc[0] > pc[1] ? last : Lpc(); }
        void Update(int x);
    };

    // One residual code, or -1 after a mode switch, -2 for damaged data.
    int NextCode(BitReader &bits, unsigned channel);
    Status ReadBlock(BitReader &bits);

    unsigned channels_ = 1;
    const uint8_t *channel_of_ = nullptr;  // channel of each byte, by position mod 4
    uint32_t position_ = 0;                // byte number within the segment, mod 4
    Channel channel_[3];
    HuffmanTable models_[9];
    unsigned symbols_left_ = 0;
};

}  // namespace unace
