// pic.h: ACE 2.0 PIC mode (7): row-by-row image prediction with context models and Golomb-Rice codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_reader.h"
#include "history.h"
#include "status.h"

namespace unace {

class PicDecoder {
public:
    // Widest row accepted: a row is decoded whole, so this bounds its memory.
    static constexpr unsigned kMaxWidth = 256 * 1024;

    // Entering PIC from another mode: reads WIDTH and PLANES, resets the models and the
    // previous row.
    Status Start(BitReader &bits);

    // Decodes rows into the history until at least `soft` bytes were added or `remaining`
    // bytes (what the entry still needs) are out, or the stream says the segment ends
    // (`mode_switch`: a mode record follows).
    Status Decode(BitReader &bits, History &history, size_t soft, uint64_t remaining, size_t &produced,
                  bool &mode_switch);

private:
    struct Context {
        int used = 0, pred = 0, avg = 4;
        int err[4] = {0, 0, 0, 0};
    };
    Status DecodeRow(BitReader &bits);

    unsigned width_ = 0, planes_ = 0;
    std::vector<Context> model_a_, model_b_;
    std::vector<uint8_t> prev_, row_;
};

}  // namespace unace
