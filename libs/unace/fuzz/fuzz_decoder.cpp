// fuzz_decoder.cpp: libFuzzer target straight at the stream decoders (LZ77, the ACE 2.0
// modes, the cipher), past the header CRCs that keep the archive target from reaching
// most of them. The first 4 input bytes choose the entry's format, the rest is its data.
#include <cstdint>
#include <cstring>
#include <memory>

#include "cipher.h"
#include "entry_decoder.h"
#include "history.h"

namespace {

class MemorySource : public unace::ByteSource {
public:
    MemorySource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t Read(uint8_t *out, size_t size) override {
        const size_t take = size < size_ - at_ ? size : size_ - at_;
        if (take) std::memcpy(out, data_ + at_, take);
        at_ += take;
        return take;
    }
    unace::Status Error() const override { return ACE_OK; }

private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
};

class NullSink : public unace::OutputSink {
public:
    unace::Status Write(const uint8_t *, size_t) override { return ACE_OK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    static unace::History *history = new unace::History;  // each entry sizes its ring
    unace::EntryFormat format;
    format.method = data[0] % 3;
    format.dictionary_bits = 10 + data[1] % 14;  // 23 is refused
    format.size = (uint64_t{data[2]} << 12 | uint64_t{data[3]} << 4) % (1u << 20);
    format.solid = data[0] & 0x80;  // a solid run keeps the previous inputs' history
    NullSink sink;
    MemorySource source(data + 4, size - 4);
    if (data[0] & 0x40) {
        static const unace::Blowfish cipher(unace::DeriveAceKey("acetest"));
        unace::DecryptingSource plain(source, cipher);
        unace::DecodeEntry(plain, *history, format, sink);
    } else {
        unace::DecodeEntry(source, *history, format, sink);
    }
    return 0;
}
