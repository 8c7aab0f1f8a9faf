// byte_source.h: a pull interface for the packed bytes of one entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "status.h"

namespace unace {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to `size` bytes into `out`; fewer only at the end of the data or on an
    // error, after which Error() tells which.
    virtual size_t Read(uint8_t *out, size_t size) = 0;
    virtual Status Error() const = 0;
};

}  // namespace unace
