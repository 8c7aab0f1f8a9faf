// parallel_inflate_window.h: turning a speculative decode's 16-bit symbols into bytes.
//
// Invariant: a marker (symbol 256 + w) stands for byte w of the 32 KiB that precede the
// chunk in the real output, and nothing else in a chunk depends on what came before it. So
// once the 32 KiB before a chunk are known, its symbols resolve on their own, in any order
// and on any thread; only each chunk's last 32 KiB must be resolved in stream order, since
// they are the next chunk's window.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unzip32::parallel {

// Replaces markers by the bytes they name, writing `count` bytes to `dst`. `window_end` is
// the output just before the chunk, of which only the last `have` bytes exist (less than
// 32 KiB only near the stream's start). False when a marker names a byte before the
// stream's start: the decode was not of this stream.
bool resolve(const uint16_t *sym, size_t count, uint8_t *dst, const uint8_t *window_end, size_t have);

}  // namespace unzip32::parallel
