// fuzz_rar5_unpack.cpp: libFuzzer target for the RAR 5 decoder alone: any bytes as an
// entry's packed data (the first byte picks the dictionary, solid and version; the next
// four the unpacked size), decoded twice in one solid stream. It must end with a status,
// never read or write outside its buffers, and hand out at most the size asked for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "unpack/unpack.h"

namespace {

class Bytes final : public unrar::PackedSource {
public:
    Bytes(const uint8_t *data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
    ptrdiff_t Read(uint8_t *out, size_t n) override {
        // Short reads of varying length, as pieces across volumes give them.
        n = std::min({n, size_ - at_, piece_});
        std::memcpy(out, data_ + at_, n);
        at_ += n;
        return static_cast<ptrdiff_t>(n);
    }

private:
    const uint8_t *data_;
    size_t size_, at_ = 0, piece_;
};

class Count final : public unrar::UnpackedSink {
public:
    bool Write(const uint8_t *, size_t n) override {
        total += n;
        return true;
    }
    uint64_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const uint8_t mode = data[0];
    uint32_t unpacked;
    std::memcpy(&unpacked, data + 1, 4);
    unpacked %= 1u << 22;  // at most 4 MiB out, so that a run stays quick
    const uint64_t dictionary = uint64_t{0x20000} << (mode & 7);
    auto unpacker = unrar::MakeRar50Unpacker(dictionary, (mode >> 3) & 1);
    for (int round = 0; round < 2; ++round) {
        Bytes in(data + 5, size - 5, 1 + (mode >> 4) * 97);
        Count out;
        const unrar::UnpackResult r = unpacker->Unpack(in, unpacked, round == 1 && (mode & 0x40), out);
        if (out.total > unpacked) std::abort();
        if (r.status == unrar::UnpackStatus::kOk && out.total != unpacked) std::abort();
        if (r.status != unrar::UnpackStatus::kOk && r.reason.empty()) std::abort();
    }
    return 0;
}
