// filters.cpp: the ACE 2.0 post-processing of LZ77 output: EXE (x86 CALL/JMP) and DELTA.
#include "filters.h"

#include <cstring>

namespace unace {

void ExeFilter::Start(unsigned exe_mode, uint64_t file_offset) {
    wide_calls_ = exe_mode != 0;
    offset_ = file_offset;
    staged_.clear();
}

Status ExeFilter::Put(const uint8_t *data, size_t size, OutputSink &out) {
    staged_.insert(staged_.end(), data, data + size);
    uint8_t *const b = staged_.data();
    const size_t n = staged_.size();
    size_t i = 0;
    // i + 4 < n: the opcode's four following bytes are here, so the segment goes on past
    // them whatever comes next, and the operand lies wholly in the buffer.
    while (i + 4 < n) {
        const uint8_t op = b[i];
        if (op == 0xE8 && wide_calls_) {
            uint32_t v;
            std::memcpy(&v, b + i + 1, 4);  // operands are little-endian, as is every host we build for
            v -= static_cast<uint32_t>(offset_ + i);
            std::memcpy(b + i + 1, &v, 4);
            i += 5;
        } else if (op == 0xE8 || op == 0xE9) {
            uint16_t v = static_cast<uint16_t>(b[i + 1] | (b[i + 2] << 8));
            v = static_cast<uint16_t>(v - static_cast<uint16_t>(offset_ + i));
            b[i + 1] = static_cast<uint8_t>(v);
            b[i + 2] = static_cast<uint8_t>(v >> 8);
            i += 3;
        } else {
            ++i;
        }
    }
    UNACE_TRY(out.Write(b, i));
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<ptrdiff_t>(i));
    offset_ += i;
    return ACE_OK;
}

Status ExeFilter::Finish(OutputSink &out) {
    Status status = out.Write(staged_.data(), staged_.size());
    offset_ += staged_.size();
    staged_.clear();
    return status;
}

void DeltaFilter::Start(unsigned distance, unsigned length) {
    distance_ = distance;
    length_ = length;
    chunk_.clear();
    chunk_.reserve(length);
    planes_.resize(length);
}

Status DeltaFilter::Put(const uint8_t *data, size_t size, OutputSink &out) {
    while (size > 0) {
        const size_t take = size < Missing() ? size : Missing();
        chunk_.insert(chunk_.end(), data, data + take);
        data += take;
        size -= take;
        if (chunk_.size() < length_) break;
        // Undo the differences, then the plane split: S holds plane 0 (bytes 0, DIST,
        // 2 DIST ... of the chunk), then plane 1, and so on.
        uint8_t sum = carry_;
        for (uint8_t &byte : chunk_) byte = sum = static_cast<uint8_t>(byte + sum);
        carry_ = sum;
        const unsigned per_plane = length_ / distance_;
        for (unsigned k = 0; k < distance_; ++k)
            for (unsigned g = 0; g < per_plane; ++g) planes_[g * distance_ + k] = chunk_[k * per_plane + g];
        chunk_.clear();
        UNACE_TRY(out.Write(planes_.data(), length_));
    }
    return ACE_OK;
}

}  // namespace unace
