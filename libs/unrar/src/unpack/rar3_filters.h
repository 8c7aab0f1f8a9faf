// rar3_filters.h: the standard filters of RAR 2.9/3.x streams. The stream carries each
// filter as a program for RAR's virtual machine; the reference encoder only ever emits six
// fixed programs, which readers recognise by the length and CRC-32 of their code and run
// as native code. No program is ever executed here: any other code is refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unrar {

enum class Rar3Filter { kUnknown, kE8, kE8E9, kItanium, kDelta, kRgb, kAudio };

// The filter whose program `code` is (its first byte is the XOR of the others, as the
// format requires), kUnknown for any other code.
Rar3Filter IdentifyRar3Filter(const uint8_t *code, size_t size);

// The filter's working memory: the block, and for the filters that do not work in place
// the output behind it.
inline constexpr uint32_t kRar3FilterMemory = 0x40000;

// Runs `filter` over the `length` bytes at `memory` (which has kRar3FilterMemory + 4
// bytes), with the registers r[0..6] the stream set and the block's offset in the file.
// Returns where the filtered bytes (as many as the block) lie, or nullptr when the
// parameters are out of the filter's range (the stream is damaged).
uint8_t *RunRar3Filter(Rar3Filter filter, uint8_t *memory, uint32_t length, const uint32_t r[7], uint32_t file_offset);

}  // namespace unrar
