// output_sink.h: where an entry's decoded bytes go (a CRC, and a file when extracting).
#pragma once

#include <cstddef>
#include <cstdint>

#include "status.h"

namespace unace {

class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual Status Write(const uint8_t *data, size_t size) = 0;
};

}  // namespace unace
