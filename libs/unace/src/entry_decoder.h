// entry_decoder.h: decodes one entry's packed bytes (stored, ACE 1.0 LZ77, ACE 2.0 blocked).
#pragma once

#include <cstdint>

#include "byte_source.h"
#include "history.h"
#include "output_sink.h"
#include "status.h"

namespace unace {

struct EntryFormat {
    unsigned method = 0;            // 0 stored, 1 LZ77, 2 blocked
    unsigned dictionary_bits = 20;  // 10..22
    uint64_t size = 0;              // bytes after extraction
    bool solid = false;             // earlier entries stay reachable; stored bytes enter the history
};

// Whole-entry and not resumable: reads `source` until `format.size` bytes went to `out`.
// Memory stays bounded whatever the sizes claim: the output streams through the history
// ring in pieces of at most History::kMaxPending bytes. Returns ACE_ERROR_UNSUPPORTED,
// ACE_ERROR_CORRUPT, ACE_ERROR_TRUNCATED, the source's error or the sink's.
Status DecodeEntry(ByteSource &source, History &history, const EntryFormat &format, OutputSink &out);

}  // namespace unace
