// unpack.h: the library's decoders of RAR compressed data, one per compression version,
// behind one interface. A decoder sees only an entry's packed bytes (already decrypted and
// joined across volumes) and hands out its unpacked bytes in order; it knows nothing of
// headers, files or volumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace unrar {

// The packed data of one entry, read in order.
class PackedSource {
public:
    virtual ~PackedSource() = default;
    // Copies up to `n` bytes into `buf`: the count copied, 0 at the end of the entry's
    // packed data, -1 when reading failed (the reason is the source's own to report).
    virtual ptrdiff_t Read(uint8_t *buf, size_t n) = 0;
};

// Where the unpacked bytes of one entry go, in order.
class UnpackedSink {
public:
    virtual ~UnpackedSink() = default;
    // false stops the decoder at once (a write failed, or the caller stops).
    virtual bool Write(const uint8_t *data, size_t n) = 0;
};

enum class UnpackStatus {
    kOk,                  // exactly the entry's unpacked size was handed out
    kDataError,           // the packed data is not a valid stream (reason says what)
    kTruncated,           // the packed data ended before the entry's unpacked size
    kUnsupported,         // a valid stream with a feature not decoded (a VM filter that is not standard)
    kDictionaryTooLarge,  // a dictionary over the decoder's limit
    kSourceFailed,        // PackedSource::Read returned -1
    kSinkStopped,         // UnpackedSink::Write returned false
    kNoMemory,
};

struct UnpackResult {
    UnpackStatus status = UnpackStatus::kOk;
    std::string reason;  // empty for kOk; one short English phrase otherwise
};

// One decoder for a run of entries. Not thread-safe; one per thread.
class Unpacker {
public:
    virtual ~Unpacker() = default;
    // Decodes one entry of `unpacked_size` bytes. With `solid` the window, tables and
    // models carry over from the previous entry decoded by this Unpacker (a solid
    // archive's entries are decoded in order, those not extracted written to a sink that
    // drops them); without it everything starts anew. After a failure the state is
    // undefined until an entry is decoded with `solid` false.
    virtual UnpackResult Unpack(PackedSource &in, uint64_t unpacked_size, bool solid, UnpackedSink &out) = 0;
};

// The largest dictionary decoded; larger ones fail with kDictionaryTooLarge.
inline constexpr uint64_t kMaxDictionarySize = uint64_t{1} << 30;

// Decoders of the RAR 1.5-4 block format by the headers' unpack version: 15 (RAR 1.5),
// 20 and 26 (RAR 2.0, LZ and multimedia), 29 and 36 (RAR 2.9/3.x: LZ with the standard
// filters, PPMd variant H). `dictionary_size` is the one the entry's header gives.
std::unique_ptr<Unpacker> MakeRar15Unpacker();
std::unique_ptr<Unpacker> MakeRar20Unpacker(uint64_t dictionary_size);
std::unique_ptr<Unpacker> MakeRar29Unpacker(uint64_t dictionary_size);
// The RAR 5 decoder (compression versions 0 and 1 of the RAR 5 format: LZ with the delta,
// E8, E8E9 and ARM filters; version 1 adds distances beyond 4 GiB).
std::unique_ptr<Unpacker> MakeRar50Unpacker(uint64_t dictionary_size, unsigned version = 0);

}  // namespace unrar
