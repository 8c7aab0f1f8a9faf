// legacy_methods.h: the methods that no fast library decodes here: deflate64, shrink,
// implode, and PPMd (through libarchive). Each streams from its input into the sink, which
// enforces the declared size; the caller checks the CRC-32.
#pragma once

#include <cstdint>

#include "decoders.h"

namespace unzip32 {

// Deflate64 (`enhanced` true) or plain deflate: the same decoder, with a 64 KiB window,
// length code 285 taking 16 extra bits and distance codes 30 and 31.
DecodeStatus inflate64(Input &in, Sink &out, bool enhanced = true);
// Shrink: LZW of 9 to 13 bits with partial clearing.
DecodeStatus unshrink(Input &in, Sink &out, uint64_t expected);
// Implode: `flags` bit 1 selects the 8 KiB dictionary, bit 2 the literal tree.
DecodeStatus explode(Input &in, Sink &out, uint64_t expected, uint16_t flags);
// PPMd variant I revision 1, with its two-byte parameter header.
DecodeStatus unppmd(Input &in, Sink &out, uint64_t expected);
// What a PPMd member's header asks for, in bytes; 0 when the header is not valid.
uint64_t ppmd_memory(uint16_t header);

}  // namespace unzip32
