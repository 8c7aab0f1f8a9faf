// fuzz_legacy_methods.cpp: libFuzzer target over the hand-written decoders (shrink, implode
// in its four forms, deflate64) and the PPMd path. The first byte picks the decoder and
// the chunk size, the next two the declared size; the rest is the stream. Deflate64 also
// runs in plain-deflate mode against zlib: whenever zlib accepts the stream, it must give
// the same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decoders.h"
#include "legacy_methods.h"

namespace {

class FuzzInput final : public unzip32::Input {
public:
    FuzzInput(const uint8_t *p, size_t n, size_t chunk) : p_(p), n_(n), chunk_(chunk) {}
    std::span<const uint8_t> next() override {
        size_t k = std::min(chunk_, n_ - pos_);
        auto s = std::span<const uint8_t>(p_ + pos_, k);
        pos_ += k;
        return s;
    }
    uint64_t size() const override { return n_; }

private:
    const uint8_t *p_;
    size_t n_, chunk_, pos_ = 0;
};

bool zlib_inflate(const uint8_t *p, size_t n, size_t limit, std::string &out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.resize(limit + 1);
    z.next_in = const_cast<uint8_t *>(p);
    z.avail_in = unsigned(n);
    z.next_out = reinterpret_cast<uint8_t *>(out.data());
    z.avail_out = unsigned(out.size());
    int r = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return r == Z_STREAM_END && out.size() <= limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const unsigned pick = data[0] & 7;
    const size_t chunk = size_t(1) << (data[0] >> 4);
    const uint64_t expected = uint64_t(data[1]) << 8 | data[2];
    const uint8_t *stream = data + 3;
    const size_t n = size - 3;
    static const uint16_t kMethods[] = {1, 6, 6, 6, 6, 9, 9, 98};
    static const uint16_t kFlags[] = {0, 0, 2, 4, 6, 0, 0, 0};
    FuzzInput in(stream, n, chunk);
    std::string got;
    unzip32::Sink sink(expected, -1, nullptr, &got);
    if (pick == 6) {
        auto status = unzip32::inflate64(in, sink, false);
        std::string want;
        bool zlib_ok = zlib_inflate(stream, n, size_t(expected), want);
        if (zlib_ok && want.size() == expected && (status != unzip32::DecodeStatus::ok || got != want)) abort();
        return 0;
    }
    static unzip32::Scratch scratch;
    unzip32::decode(kMethods[pick], in, expected, sink, scratch, nullptr, kFlags[pick]);
    if (got.size() > expected) abort();
    return 0;
}
