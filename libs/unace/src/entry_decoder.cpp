// entry_decoder.cpp: decodes one entry's packed bytes (stored, ACE 1.0 LZ77, ACE 2.0 blocked).
#include "entry_decoder.h"

#include <algorithm>
#include <memory>

#include "bit_reader.h"
#include "filters.h"
#include "lz77.h"
#include "pic.h"
#include "sound.h"

namespace unace {
namespace {

// Decoded bytes are handed on in pieces of this size; with the longest match or PIC row
// on top they stay below History::kMaxPending.
constexpr size_t kPiece = 256 * 1024;
static_assert(kPiece + 259 <= History::kMaxPending && kPiece + 256 * 1024 <= History::kMaxPending);

enum Mode : unsigned { kLz77 = 0, kDelta = 1, kExe = 2, kSound8 = 3, kSound32B = 6, kPic = 7 };

Status DecodeStored(ByteSource &source, History &history, const EntryFormat &format, OutputSink &out) {
    // No bigger than the entry: a buffer of kPiece is mapped and unmapped for each use.
    const size_t capacity = static_cast<size_t>(std::min<uint64_t>(format.size, kPiece));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
    if (!buffer) return ACE_ERROR_MEMORY;
    uint64_t left = format.size;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, capacity));
        const size_t got = source.Read(buffer.get(), want);
        if (got > 0) {
            if (format.solid) history.Append(buffer.get(), got);
            UNACE_TRY(out.Write(buffer.get(), got));
            left -= got;
        }
        if (got < want) return source.Error() != ACE_OK ? source.Error() : ACE_ERROR_TRUNCATED;
    }
    return ACE_OK;
}

class BlockedDecoder {
public:
    BlockedDecoder(ByteSource &source, History &history, const EntryFormat &format, OutputSink &out)
        : bits_(source),
          history_(history),
          format_(format),
          out_(out),
          lz77_(bits_, history, format.method == 2, uint32_t{1} << format.dictionary_bits) {}

    Status Run() {
        Status status = Decode();
        // Running out of data, or damaged data found because the source failed, is the
        // source's failure (a missing volume, a read error, a bad cipher block).
        if (status != ACE_OK && bits_.SourceError() != ACE_OK) return bits_.SourceError();
        // Whatever looked damaged once the data had run out is the data's end.
        if (status == ACE_ERROR_CORRUPT && bits_.Overrun()) return ACE_ERROR_TRUNCATED;
        return status;
    }

private:
    Status Decode() {
        delta_.ResetEntry();
        while (done_ < format_.size) {
            const uint64_t left = format_.size - done_;
            const uint64_t from = history_.Total();
            size_t produced = 0;
            bool mode_switch = false;
            Status status;
            if (mode_ == kLz77 || mode_ == kExe) {
                status = lz77_.Decode(static_cast<size_t>(std::min<uint64_t>(left, kPiece)),
                                      static_cast<size_t>(std::min<uint64_t>(left, SIZE_MAX)), produced, mode_switch);
            } else if (mode_ == kDelta) {
                const size_t hard = static_cast<size_t>(std::min<uint64_t>(left, delta_.Missing()));
                status = lz77_.Decode(std::min(hard, kPiece), hard, produced, mode_switch);
                // A chunk is decoded whole; the mode may change only between chunks.
                if (mode_switch && (produced > 0 || delta_.Missing() != delta_.ChunkLength()))
                    status = ACE_ERROR_CORRUPT;
            } else if (mode_ == kPic) {
                status = pic_.Decode(bits_, history_, kPiece, left, produced, mode_switch);
            } else {
                status = sound_.Decode(bits_, history_, kPiece, left, produced, mode_switch);
            }
            UNACE_TRY(status);
            done_ += produced;
            UNACE_TRY(
                history_.Visit(from, produced, [this](const uint8_t *data, size_t size) { return Emit(data, size); }));
            if (mode_switch) UNACE_TRY(SwitchMode());
        }
        if (mode_ == kExe) UNACE_TRY(exe_.Finish(out_));
        if (mode_ == kDelta && delta_.Missing() != delta_.ChunkLength())
            return ACE_ERROR_CORRUPT;  // ends inside a chunk
        return ACE_OK;
    }

    Status Emit(const uint8_t *data, size_t size) {
        if (mode_ == kExe) return exe_.Put(data, size, out_);
        if (mode_ == kDelta) return delta_.Put(data, size, out_);
        return out_.Write(data, size);
    }

    // The mode record after a mode-switch symbol.
    Status SwitchMode() {
        if (mode_ == kExe) UNACE_TRY(exe_.Finish(out_));
        const unsigned mode = bits_.Read(8);
        if (mode > kPic) return ACE_ERROR_CORRUPT;
        if (mode == kDelta) {
            const unsigned distance = bits_.Read(8);
            const unsigned length = bits_.Read(17);
            if (distance == 0 || length == 0 || length % distance != 0) return ACE_ERROR_CORRUPT;
            delta_.Start(distance, length);
        } else if (mode == kExe) {
            exe_.Start(bits_.Read(8), done_);
        } else if (mode >= kSound8 && mode <= kSound32B) {
            if (mode != mode_) sound_.Start(mode);
        } else if (mode == kPic) {
            if (mode != mode_) UNACE_TRY(pic_.Start(bits_));
        }
        if (bits_.Overrun()) return ACE_ERROR_TRUNCATED;
        mode_ = static_cast<Mode>(mode);
        return ACE_OK;
    }

    BitReader bits_;
    History &history_;
    const EntryFormat &format_;
    OutputSink &out_;
    Lz77Decoder lz77_;
    ExeFilter exe_;
    DeltaFilter delta_;
    SoundDecoder sound_;
    PicDecoder pic_;
    Mode mode_ = kLz77;
    uint64_t done_ = 0;  // bytes of this entry decoded into the history
};

}  // namespace

Status DecodeEntry(ByteSource &source, History &history, const EntryFormat &format, OutputSink &out) {
    if (format.method > 2) return ACE_ERROR_UNSUPPORTED;
    // The dictionary matters only to the packed methods; stored entries ignore PARM.
    if (format.method != 0 && format.dictionary_bits > History::kMaxDictionaryBits) return ACE_ERROR_UNSUPPORTED;
    if (format.size == 0) return ACE_OK;  // no packed stream at all, whatever the method
    // A stored entry outside a solid archive goes straight to the output: it needs no ring.
    if (format.method != 0 || format.solid) UNACE_TRY(history.StartEntry(format.dictionary_bits, format.solid));
    if (format.method == 0) return DecodeStored(source, history, format, out);
    std::unique_ptr<BlockedDecoder> decoder(new (std::nothrow) BlockedDecoder(source, history, format, out));
    if (!decoder) return ACE_ERROR_MEMORY;
    return decoder->Run();
}

}  // namespace unace
