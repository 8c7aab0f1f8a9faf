// fuzz_old_decoders.cpp: libFuzzer target over the RAR 1.5, 2.0 and 2.9 decoders, one
// target per decoder when built with -DFUZZ_VERSION=15, 20 or 29. The first byte picks the
// decoder otherwise (its low two bits), the source's chunk size (the next two)
// and the dictionary (64 KiB or 4 MiB, bit 4); the next three bytes are the declared size
// (at most 1 MiB, so that the ring wraps but runs stay quick); the rest is the packed
// stream, fed once as a whole entry and again as two solid entries split in half.
// Each run must end with a status, hand out no more than the declared size, and, when it
// says kOk, exactly that.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "unpack/unpack.h"

namespace {

class Source final : public unrar::PackedSource {
public:
    Source(const uint8_t *p, size_t n, size_t chunk) : p_(p), n_(n), chunk_(chunk) {}
    ptrdiff_t Read(uint8_t *buf, size_t n) override {
        n = std::min({n, chunk_, n_ - pos_});
        std::memcpy(buf, p_ + pos_, n);
        pos_ += n;
        return ptrdiff_t(n);
    }

private:
    const uint8_t *p_;
    size_t n_, chunk_, pos_ = 0;
};

class Sink final : public unrar::UnpackedSink {
public:
    bool Write(const uint8_t *, size_t n) override {
        size += n;
        return true;
    }
    uint64_t size = 0;
};

void Run(unrar::Unpacker &u, const uint8_t *p, size_t n, size_t chunk, uint64_t size, bool solid) {
    Source in(p, n, chunk);
    Sink out;
    const unrar::UnpackResult r = u.Unpack(in, size, solid, out);
    if (out.size > size) std::abort();
    if (r.status == unrar::UnpackStatus::kOk && out.size != size) std::abort();
    if (r.status != unrar::UnpackStatus::kOk && r.reason.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
#if defined(FUZZ_VERSION)
    const unsigned kind = FUZZ_VERSION == 15 ? 0 : FUZZ_VERSION == 20 ? 1 : 2;
#else
    const unsigned kind = data[0] & 3;
#endif
    static const size_t kChunks[4] = {1, 7, 4096, size_t{1} << 20};
    const size_t chunk = kChunks[(data[0] >> 2) & 3];
    const uint64_t declared = uint64_t(data[1]) | uint64_t(data[2]) << 8 | uint64_t(data[3] & 0x0f) << 16;
    const uint64_t dictionary = (data[0] & 0x10) ? uint64_t{64} << 10 : uint64_t{4} << 20;
    const uint8_t *stream = data + 4;
    const size_t n = size - 4;
    // One decoder of each kind and dictionary for the whole run, as a reader keeps one for a
    // run of entries: a non-solid entry must not see what the inputs before it left.
    static std::unique_ptr<unrar::Unpacker> decoders[3][2];
    std::unique_ptr<unrar::Unpacker> &u = decoders[kind > 2 ? 2 : kind][(data[0] & 0x10) ? 1 : 0];
    if (!u) {
        if (kind == 0)
            u = unrar::MakeRar15Unpacker();
        else if (kind == 1)
            u = unrar::MakeRar20Unpacker(dictionary);
        else
            u = unrar::MakeRar29Unpacker(dictionary);
    }
    Run(*u, stream, n, chunk, declared, false);
    Run(*u, stream, n / 2, chunk, declared / 2, false);
    Run(*u, stream + n / 2, n - n / 2, chunk, declared - declared / 2, true);
    return 0;
}
