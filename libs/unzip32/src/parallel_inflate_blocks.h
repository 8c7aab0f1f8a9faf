// parallel_inflate_blocks.h: finding where a deflate block may start, from any bit.
//
// Invariant: a position is only ever a guess. `may_start_block` is a cheap filter that lets
// through every real block start (of a dynamic or stored block) and few others; the
// scheduler then decodes from a guess and trusts nothing until the real decode meets it.
// Two positions with the same `boundary_key` continue identically, which is how the real
// decode recognises a guess it reaches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inflate_blocks.h"

namespace unzip32::parallel {

// Where a decode that starts at a block boundary stands once the block's header is read:
// two boundaries with the same key continue identically. A stored block's key is the byte
// of its length field and its final flag, since the bits before that byte do not matter.
inline uint64_t boundary_key(const uint8_t *in, size_t n, uint64_t bit) {
    uint64_t v = peek64(in, n, bit);
    if (((v >> 1) & 3) == 0) return ((bit + 3 + 7) & ~uint64_t(7)) * 4 + 2 + (v & 1);
    return bit * 4;
}

// Quick test of a bit position before the full header parse: a dynamic header's counts in
// range and a complete code-length code, or a stored block's length and its complement.
// Fixed-code blocks are not looked for: almost any bits would pass.
bool may_start_block(const uint8_t *in, size_t n, uint64_t bit);

// The first position in [from, to) that passes `may_start_block`, or `to`.
uint64_t next_candidate(const uint8_t *in, size_t n, uint64_t from, uint64_t to);

}  // namespace unzip32::parallel
