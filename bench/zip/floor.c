/* floor: the least time one core needs to read zip archives and inflate and CRC-check their members. */
/*
 * Each archive is read through one page-aligned window with large reads. Every deflate member is
 * inflated twice, once by ISA-L's streaming inflate into a small reused buffer and once by
 * libdeflate's whole-buffer inflate, and the faster of the two counts: the floor is what the
 * best choice per member would cost. Stored members are only CRC-checked. Nothing is written.
 * Buffers are grown, never shrunk, and their first touch is timed, because an engine pays it too.
 *
 * Prints one line per run: seconds=<floor> bytes=<uncompressed> members=<n> and the time of each
 * strategy alone, so a report can say where the time goes.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { PAGE = 4096, WINDOW = 1 << 20, STREAM_CHUNK = 256 << 10 };
enum { METHOD_STORED = 0, METHOD_DEFLATE = 8 };
enum { STRATEGY_ISAL, STRATEGY_LIBDEFLATE, STRATEGY_COUNT };

static const uint32_t SIG_LOCAL = 0x04034b50, SIG_CENTRAL = 0x02014b50, SIG_END = 0x06054b50, SIG_END64 = 0x06064b50,
                      SIG_END64_LOCATOR = 0x07064b50;

typedef struct {
    uint64_t local_offset, compressed, uncompressed;
    uint32_t crc;
    uint16_t method;
} Member;

/* A page-aligned buffer that only grows. */
typedef struct {
    uint8_t *data;
    size_t capacity;
} Buffer;

static int reserve(Buffer *b, size_t size) {
    if (size <= b->capacity) return 0;
    size_t rounded = (size + PAGE - 1) / PAGE * PAGE;
    uint8_t *fresh = aligned_alloc(PAGE, rounded);
    if (!fresh) return -1;
    free(b->data);
    b->data = fresh;
    b->capacity = rounded;
    return 0;
}

/* The archive seen through one window: requests inside the window cost no system call. */
typedef struct {
    int fd;
    uint64_t file_size;
    Buffer window;
    uint64_t start, length; /* the file bytes the window holds */
} Reader;

static const uint8_t *read_at(Reader *r, uint64_t offset, size_t length) {
    if (offset > r->file_size || length > r->file_size - offset) return NULL;
    if (offset >= r->start && offset + length <= r->start + r->length) return r->window.data + (offset - r->start);
    size_t want = length > WINDOW ? length : WINDOW;
    if (want > r->file_size - offset) want = r->file_size - offset;
    if (reserve(&r->window, want ? want : 1) != 0) return NULL;
    size_t done = 0;
    while (done < want) {
        ssize_t n = pread(r->fd, r->window.data + done, want - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return NULL;
        done += (size_t)n;
    }
    r->start = offset;
    r->length = want;
    return r->window.data;
}

static uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t le32(const uint8_t *p) { return le16(p) | (uint32_t)le16(p + 2) << 16; }
static uint64_t le64(const uint8_t *p) { return le32(p) | (uint64_t)le32(p + 4) << 32; }

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Reads the central directory into `*members`; returns the member count or -1. */
static long read_directory(Reader *r, Member **members, const char *path) {
    /* End of central directory: 22 bytes plus a comment of at most 65,535. */
    uint64_t tail = r->file_size < 22 + 65535 ? r->file_size : 22 + 65535;
    const uint8_t *t = read_at(r, r->file_size - tail, (size_t)tail);
    if (!t || tail < 22) goto bad;
    long end = -1;
    for (long i = (long)tail - 22; i >= 0; i--)
        if (le32(t + i) == SIG_END) {
            end = i;
            break;
        }
    if (end < 0) goto bad;
    uint64_t end_offset = r->file_size - tail + (uint64_t)end;
    uint64_t count = le16(t + end + 10);
    uint64_t dir_size = le32(t + end + 12);
    uint64_t dir_offset = le32(t + end + 16);
    if (count == 0xffff || dir_size == 0xffffffff || dir_offset == 0xffffffff) {
        /* ZIP64: the locator sits just before the end record and points at the real one. */
        const uint8_t *loc = end_offset >= 20 ? read_at(r, end_offset - 20, 20) : NULL;
        if (!loc || le32(loc) != SIG_END64_LOCATOR) goto bad;
        const uint8_t *e64 = read_at(r, le64(loc + 8), 56);
        if (!e64 || le32(e64) != SIG_END64) goto bad;
        count = le64(e64 + 32);
        dir_size = le64(e64 + 40);
        dir_offset = le64(e64 + 48);
    }
    if (count > dir_size / 46 + 1) goto bad;
    const uint8_t *d = read_at(r, dir_offset, (size_t)dir_size);
    if (!d) goto bad;
    /* Copy out: later reads move the window. */
    Member *m = calloc(count ? count : 1, sizeof *m);
    if (!m) goto bad;
    uint64_t pos = 0;
    for (uint64_t i = 0; i < count; i++) {
        if (pos + 46 > dir_size || le32(d + pos) != SIG_CENTRAL) {
            free(m);
            goto bad;
        }
        const uint8_t *c = d + pos;
        uint16_t name_len = le16(c + 28), extra_len = le16(c + 30), comment_len = le16(c + 32);
        m[i].method = le16(c + 10);
        m[i].crc = le32(c + 16);
        m[i].compressed = le32(c + 20);
        m[i].uncompressed = le32(c + 24);
        m[i].local_offset = le32(c + 42);
        if (pos + 46 + name_len + extra_len > dir_size) {
            free(m);
            goto bad;
        }
        /* ZIP64 extra field: the 64-bit values, in order, of the fields that hold all ones. */
        const uint8_t *x = c + 46 + name_len, *x_end = x + extra_len;
        while (x + 4 <= x_end) {
            uint16_t id = le16(x), size = le16(x + 2);
            const uint8_t *v = x + 4, *v_end = v + size;
            if (v_end > x_end) break;
            if (id == 0x0001) {
                if (m[i].uncompressed == 0xffffffff && v + 8 <= v_end) m[i].uncompressed = le64(v), v += 8;
                if (m[i].compressed == 0xffffffff && v + 8 <= v_end) m[i].compressed = le64(v), v += 8;
                if (m[i].local_offset == 0xffffffff && v + 8 <= v_end) m[i].local_offset = le64(v);
            }
            x = v_end;
        }
        pos += 46 + (uint64_t)name_len + extra_len + comment_len;
    }
    *members = m;
    return (long)count;
bad:
    fprintf(stderr, "floor: %s: not a zip archive this program reads\n", path);
    return -1;
}

typedef struct {
    struct inflate_state isal; /* large: kept once, not on the stack */
    struct libdeflate_decompressor *libdeflate;
    Buffer stream_out, whole_out;
} Inflaters;

/* Where the member's data starts: after its local header's name and extra field. */
static int data_offset(Reader *r, const Member *m, uint64_t *offset) {
    const uint8_t *h = read_at(r, m->local_offset, 30);
    if (!h || le32(h) != SIG_LOCAL) return -1;
    *offset = m->local_offset + 30 + le16(h + 26) + le16(h + 28);
    return 0;
}

static int check_stored(Reader *r, const Member *m, uint64_t at) {
    uint32_t crc = 0;
    for (uint64_t done = 0; done < m->compressed;) {
        size_t n = m->compressed - done > STREAM_CHUNK ? STREAM_CHUNK : m->compressed - done;
        const uint8_t *p = read_at(r, at + done, n);
        if (!p) return -1;
        crc = libdeflate_crc32(crc, p, n);
        done += n;
    }
    return m->compressed == m->uncompressed && crc == m->crc ? 0 : -1;
}

static int inflate_streaming(Reader *r, Inflaters *z, const Member *m, uint64_t at) {
    if (reserve(&z->stream_out, STREAM_CHUNK) != 0) return -1;
    isal_inflate_init(&z->isal);
    uint64_t consumed = 0, produced = 0;
    uint32_t crc = 0;
    while (z->isal.block_state != ISAL_BLOCK_FINISH) {
        if (z->isal.avail_in == 0 && consumed < m->compressed) {
            size_t n = m->compressed - consumed > STREAM_CHUNK ? STREAM_CHUNK : m->compressed - consumed;
            const uint8_t *p = read_at(r, at + consumed, n);
            if (!p) return -1;
            z->isal.next_in = (uint8_t *)p;
            z->isal.avail_in = (uint32_t)n;
            consumed += n;
        }
        z->isal.next_out = z->stream_out.data;
        z->isal.avail_out = STREAM_CHUNK;
        if (isal_inflate(&z->isal) != ISAL_DECOMP_OK) return -1;
        size_t out = STREAM_CHUNK - z->isal.avail_out;
        /* With all input given, a call that yields nothing means the stream is cut short. */
        if (out == 0 && z->isal.avail_in == 0 && consumed == m->compressed && z->isal.block_state != ISAL_BLOCK_FINISH)
            return -1;
        crc = libdeflate_crc32(crc, z->stream_out.data, out);
        produced += out;
    }
    return produced == m->uncompressed && crc == m->crc ? 0 : -1;
}

static int inflate_whole(Reader *r, Inflaters *z, const Member *m, uint64_t at) {
    const uint8_t *in = read_at(r, at, (size_t)m->compressed);
    if (!in || reserve(&z->whole_out, m->uncompressed ? m->uncompressed : 1) != 0) return -1;
    size_t out = 0;
    if (libdeflate_deflate_decompress(z->libdeflate, in, m->compressed, z->whole_out.data, m->uncompressed, &out) !=
        LIBDEFLATE_SUCCESS)
        return -1;
    return out == m->uncompressed && libdeflate_crc32(0, z->whole_out.data, out) == m->crc ? 0 : -1;
}

typedef struct {
    double best, alone[STRATEGY_COUNT], directory;
    unsigned long long bytes;
    unsigned long members, wins[STRATEGY_COUNT];
} Totals;

static int run_archive(const char *path, Inflaters *z, Reader *r, Totals *totals, int only) {
    double t0 = now();
    r->fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (r->fd < 0 || fstat(r->fd, &st) != 0) {
        fprintf(stderr, "floor: %s: %s\n", path, strerror(errno));
        return -1;
    }
    r->file_size = (uint64_t)st.st_size;
    r->start = r->length = 0;
    Member *members = NULL;
    long count = read_directory(r, &members, path);
    if (count < 0) {
        close(r->fd);
        return -1;
    }
    totals->directory += now() - t0;

    int status = 0;
    /* One strategy at a time over the whole archive, so both meet the same cache state. */
    double *times = calloc((size_t)count * STRATEGY_COUNT + 1, sizeof *times);
    for (int s = 0; s < STRATEGY_COUNT && times; s++) {
        if (only >= 0 && s != only) continue;
        for (long i = 0; i < count; i++) {
            const Member *m = &members[i];
            double start = now();
            uint64_t at;
            int ok;
            if (data_offset(r, m, &at) != 0)
                ok = -1;
            else if (m->method == METHOD_STORED)
                ok = check_stored(r, m, at);
            else if (m->method == METHOD_DEFLATE)
                ok = s == STRATEGY_ISAL ? inflate_streaming(r, z, m, at) : inflate_whole(r, z, m, at);
            else {
                fprintf(stderr, "floor: %s: member %ld uses method %u, not deflate or stored\n", path, i, m->method);
                status = -1;
                goto done;
            }
            if (ok != 0) {
                fprintf(stderr, "floor: %s: member %ld is damaged\n", path, i);
                status = -1;
                goto done;
            }
            times[i * STRATEGY_COUNT + s] = now() - start;
        }
    }
    for (long i = 0; i < count && times; i++) {
        int pick = only >= 0 ? only : 0;
        for (int s = 0; s < STRATEGY_COUNT; s++) {
            totals->alone[s] += times[i * STRATEGY_COUNT + s];
            if (only < 0 && times[i * STRATEGY_COUNT + s] < times[i * STRATEGY_COUNT + pick]) pick = s;
        }
        totals->best += times[i * STRATEGY_COUNT + pick];
        totals->wins[pick]++;
        totals->bytes += members[i].uncompressed;
    }
    totals->members += (unsigned long)count;
    if (!times) status = -1;
done:
    free(times);
    free(members);
    close(r->fd);
    return status;
}

int main(int argc, char **argv) {
    int only = -1, first = 1;
    if (argc > 2 && strcmp(argv[1], "-m") == 0) {
        only = strcmp(argv[2], "isal") == 0         ? STRATEGY_ISAL
               : strcmp(argv[2], "libdeflate") == 0 ? STRATEGY_LIBDEFLATE
                                                    : -2;
        first = 3;
    }
    if (only == -2 || first >= argc) {
        fprintf(stderr,
                "usage: floor [-m isal|libdeflate] ARCHIVE...\n"
                "Reads, inflates and CRC-checks every member on one core, writing nothing,\n"
                "and prints the time the faster strategy per member would take.\n");
        return 2;
    }
    static Inflaters z;
    z.libdeflate = libdeflate_alloc_decompressor();
    Reader r = {0};
    Totals totals = {0};
    int failed = 0;
    for (int i = first; i < argc; i++) failed |= run_archive(argv[i], &z, &r, &totals, only) != 0;
    printf(
        "seconds=%.6f bytes=%llu members=%lu directory=%.6f isal=%.6f libdeflate=%.6f "
        "isal_wins=%lu libdeflate_wins=%lu\n",
        totals.best + totals.directory, totals.bytes, totals.members, totals.directory, totals.alone[STRATEGY_ISAL],
        totals.alone[STRATEGY_LIBDEFLATE], totals.wins[STRATEGY_ISAL], totals.wins[STRATEGY_LIBDEFLATE]);
    libdeflate_free_decompressor(z.libdeflate);
    free(r.window.data);
    free(z.stream_out.data);
    free(z.whole_out.data);
    return failed;
}
