// history.cpp: the LZ77 dictionary: the last bytes decoded, shared by the entries of a solid archive.
#include "history.h"

#include <cstring>

namespace unace {

void History::Append(const uint8_t *data, size_t size) {
    while (size > 0) {
        const size_t at = total_ & (size_ - 1);
        const size_t piece = size < size_ - at ? size : size_ - at;
        std::memcpy(ring_.get() + at, data, piece);
        total_ += piece;
        data += piece;
        size -= piece;
    }
}

}  // namespace unace
