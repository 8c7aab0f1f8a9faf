// ppmd.cpp: PPMd variant I revision 1 (method 98) through libarchive, whose zip reader
// decodes it well. The member's bytes are presented to it as a one-member zip stream: a
// local header written here, then the compressed bytes chunk by chunk as it asks for them.
// libarchive's own CRC check is turned off; the sink's CRC is the one that counts, as for
// every other method. libarchive is opened on the first PPMd member (optional_libraries.h).
#include <cstring>

#include "legacy_methods.h"
#include "optional_libraries.h"
#include "zip_format.h"

namespace unzip32 {

namespace {

struct Feed {
    Input &in;
    uint8_t header[30 + 1 + 20] = {};
    size_t header_size = 0;
    bool header_sent = false;
    bool ended = false;
};

la_ssize_t feed_read(struct archive *, void *opaque, const void **buffer) {
    auto *f = static_cast<Feed *>(opaque);
    if (!f->header_sent) {
        f->header_sent = true;
        *buffer = f->header;
        return la_ssize_t(f->header_size);
    }
    auto chunk = f->in.next();
    if (chunk.empty()) f->ended = true;
    *buffer = chunk.data();
    return la_ssize_t(chunk.size());
}

void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}
void put64(uint8_t *p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

// A local header for one member named "m" with the member's sizes, which libarchive holds
// the stream to.
size_t write_header(uint8_t *h, uint64_t expected, uint64_t compressed) {
    std::memset(h, 0, 51);
    put32(h, kLocalHeaderSig);
    put16(h + 4, 63);
    put16(h + 8, kPpmd);
    put16(h + 12, 0x21);  // a valid DOS date
    bool large = expected >= 0xffffffffu || compressed >= 0xffffffffu;
    put32(h + 18, large ? 0xffffffffu : uint32_t(compressed));
    put32(h + 22, large ? 0xffffffffu : uint32_t(expected));
    put16(h + 26, 1);
    put16(h + 28, large ? 20 : 0);
    h[30] = 'm';
    if (!large) return 31;
    put16(h + 31, kExtraZip64);
    put16(h + 33, 16);
    put64(h + 35, expected);
    put64(h + 43, compressed);
    return 51;
}

}  // namespace

uint64_t ppmd_memory(uint16_t header) {
    unsigned order = (header & 15) + 1, restore = header >> 12;
    if (order < 2 || restore > 2) return 0;
    return uint64_t(((header >> 4) & 0xff) + 1) << 20;
}

DecodeStatus unppmd(Input &in, Sink &out, uint64_t expected) {
    if (expected == 0) return DecodeStatus::ok;
    if (in.size() == UINT64_MAX) return DecodeStatus::unsupported;
    const Libarchive *la = libarchive();
    if (!la) return DecodeStatus::no_library;
    Feed feed{in, {}, 0, false, false};
    feed.header_size = write_header(feed.header, expected, in.size());
    struct archive *a = la->archive_read_new();
    if (!a) return DecodeStatus::no_memory;
    struct Guard {
        const Libarchive *la;
        struct archive *a;
        ~Guard() { la->archive_read_free(a); }
    } guard{la, a};
    la->archive_read_support_format_zip(a);
    la->archive_read_set_format_option(a, "zip", "ignorecrc32", "1");
    if (la->archive_read_open(a, &feed, nullptr, feed_read, nullptr) != ARCHIVE_OK) return DecodeStatus::no_memory;
    struct archive_entry *entry = nullptr;
    if (la->archive_read_next_header(a, &entry) != ARCHIVE_OK)
        return feed.ended ? DecodeStatus::truncated : DecodeStatus::corrupt;
    uint8_t buf[size_t(64) << 10];
    for (;;) {
        la_ssize_t n = la->archive_read_data(a, buf, sizeof(buf));
        if (n == 0) return DecodeStatus::ok;
        if (n < 0) {
            if (in.failed()) return DecodeStatus::input_failed;
            if (feed.ended) return DecodeStatus::truncated;
            const char *why = la->archive_error_string(a);
            if (why && std::strstr(why, "memory")) return DecodeStatus::no_memory;
            return DecodeStatus::corrupt;
        }
        if (!out.put(buf, size_t(n))) return DecodeStatus::sink_stopped;
    }
}

}  // namespace unzip32
