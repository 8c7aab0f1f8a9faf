// unshrink.cpp: shrink (method 1), PKZIP 1's LZW: codes of 9 to 13 bits, least significant
// bit first; code 256 followed by 1 widens the codes, followed by 2 frees every code that is
// no other code's prefix. New codes take the lowest free slot.
#include <memory>

#include "bit_input.h"
#include "legacy_methods.h"

namespace unzip32 {

namespace {

constexpr unsigned kMinBits = 9, kMaxBits = 13;
constexpr unsigned kCodes = 1u << kMaxBits;
constexpr uint16_t kControl = 256;
constexpr uint16_t kFree = 0xffff;

struct Table {
    uint16_t prefix[kCodes];
    uint8_t suffix[kCodes];
    uint16_t next_free = kControl + 1;

    Table() {
        for (unsigned i = 0; i < kCodes; ++i) {
            prefix[i] = i < 256 ? 0 : kFree;
            suffix[i] = uint8_t(i);
        }
    }
    bool used(uint16_t code) const { return code < 256 || (code > kControl && prefix[code] != kFree); }
    void add(uint16_t pre, uint8_t byte) {
        if (next_free >= kCodes) return;  // full until the next clearing
        prefix[next_free] = pre;
        suffix[next_free] = byte;
        while (next_free < kCodes && prefix[next_free] != kFree) ++next_free;
    }
    void partial_clear() {
        bool is_prefix[kCodes] = {};
        for (unsigned i = kControl + 1; i < kCodes; ++i)
            if (prefix[i] != kFree) is_prefix[prefix[i]] = true;
        for (unsigned i = kControl + 1; i < kCodes; ++i)
            if (!is_prefix[i]) prefix[i] = kFree;
        next_free = kControl + 1;
        while (next_free < kCodes && prefix[next_free] != kFree) ++next_free;
    }
    // The code's string, written backwards ending at `end`; its length, or 0 when the chain
    // is broken (a freed code, or a loop that only a hostile stream makes).
    size_t expand(uint16_t code, uint8_t *end) const {
        size_t n = 0;
        while (code > kControl) {
            if (prefix[code] == kFree || n == kCodes) return 0;
            *--end = suffix[code];
            ++n;
            code = prefix[code];
        }
        if (code == kControl) return 0;
        *--end = uint8_t(code);
        return n + 1;
    }
};

}  // namespace

DecodeStatus unshrink(Input &in, Sink &out, uint64_t expected) {
    if (expected == 0) return DecodeStatus::ok;
    auto table = std::make_unique<Table>();
    BitInput bits(in);
    unsigned width = kMinBits;
    uint8_t stack[kCodes + 1];
    uint8_t *const end = stack + sizeof(stack);
    std::vector<uint8_t> buf;
    buf.reserve(size_t(64) << 10);
    auto emit = [&](const uint8_t *p, size_t n) {
        buf.insert(buf.end(), p, p + n);
        if (buf.size() < (size_t(64) << 10)) return true;
        bool ok = out.put(buf.data(), buf.size());
        buf.clear();
        return ok;
    };

    uint16_t prev = uint16_t(bits.take(width));
    if (bits.overrun()) return in.failed() ? DecodeStatus::input_failed : DecodeStatus::truncated;
    if (prev > 255) return DecodeStatus::corrupt;
    uint8_t first = uint8_t(prev);
    if (!emit(&first, 1)) return DecodeStatus::sink_stopped;
    uint64_t produced = 1;
    while (produced < expected) {
        uint16_t code = uint16_t(bits.take(width));
        if (bits.overrun()) return in.failed() ? DecodeStatus::input_failed : DecodeStatus::truncated;
        if (code == kControl) {
            uint16_t op = uint16_t(bits.take(width));
            if (op == 1 && width < kMaxBits)
                ++width;
            else if (op == 2)
                table->partial_clear();
            else
                return DecodeStatus::corrupt;
            continue;
        }
        size_t n;
        if (table->used(code)) {
            n = table->expand(code, end);
            if (n == 0) return DecodeStatus::corrupt;
            table->add(prev, end[-ptrdiff_t(n)]);
        } else if (code == table->next_free) {
            // The code being defined by this very step: the previous string and its own
            // first byte.
            size_t k = table->expand(prev, end);
            if (k == 0) return DecodeStatus::corrupt;
            table->add(prev, end[-ptrdiff_t(k)]);
            n = table->expand(code, end);
            if (n == 0) return DecodeStatus::corrupt;
        } else {
            return DecodeStatus::corrupt;
        }
        if (!emit(end - n, n)) return DecodeStatus::sink_stopped;
        produced += n;
        prev = code;
    }
    if (!buf.empty() && !out.put(buf.data(), buf.size())) return DecodeStatus::sink_stopped;
    return DecodeStatus::ok;
}

}  // namespace unzip32
