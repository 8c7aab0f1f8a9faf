// joined_volumes.cpp: a RAR 1.5-4 volume set as one archive.
//
// Why: libarchive 3.6.2 mis-decodes some RAR 4 volume sets (a PPMd entry that goes on from
// one volume to the next fails with a data error), and libunarr, which decodes the same
// data right, reads single volumes only. A volume set is the single archive cut into
// pieces with a copy of the headers on each side of a cut, so taking the cuts out gives the
// archive that libunarr reads: the marker and main header of the first volume, then each
// entry once, with the packed size of all its parts, the CRC-32 of its last part's header
// (the others carry the CRC of their own packed bytes) and its parts' data end to end.
// Nothing is decoded here; every size is checked against its volume before it is used.
#include "joined_volumes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace unrar {
namespace {

constexpr uint8_t kSignature[7] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};
constexpr uint8_t kMainHead = 0x73, kFileHead = 0x74, kEndHead = 0x7b;
constexpr uint16_t kMainVolume = 0x0001, kMainRecovery = 0x0040, kMainNewNumbering = 0x0010, kMainFirstVolume = 0x0100;
constexpr uint16_t kEndDataCrc = 0x0002, kEndVolumeNumber = 0x0008;
constexpr uint16_t kSplitBefore = 0x0001, kSplitAfter = 0x0002, kLarge = 0x0100, kLongBlock = 0x8000;
constexpr size_t kFileHeadFixed = 32;  // up to and including the attributes
// Each kept header costs memory until the set is written out; real sets hold far fewer.
constexpr size_t kMaxEntries = 1'000'000;

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

// The header CRC: the low half of the CRC-32 of the header after its CRC field.
void SealHeader(std::vector<uint8_t> &h) {
    Put16(h.data(), static_cast<uint16_t>(libdeflate_crc32(0, h.data() + 2, h.size() - 2)));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

struct Part {
    size_t volume;
    uint64_t offset, size;
};
struct Entry {
    std::vector<uint8_t> header;  // the first part's
    std::vector<Part> parts;
    uint32_t crc32 = 0;  // from the last part
    bool complete = false;
};

bool ReadAt(int fd, uint64_t offset, void *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, static_cast<char *>(out) + done, n - done, static_cast<off_t>(offset + done));
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const void *data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, static_cast<const char *>(data) + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool CopyRange(int from, uint64_t offset, uint64_t size, int to) {
    std::vector<char> buffer(1 << 20);
    while (size > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        if (!ReadAt(from, offset, buffer.data(), n) || !WriteAll(to, buffer.data(), n)) return false;
        offset += n;
        size -= n;
    }
    return true;
}

int MakeUnnamedFile() {
    const char *tmp = getenv("TMPDIR");
    for (const char *folder : {tmp && *tmp ? tmp : "/tmp", "/tmp"}) {
        int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    return memfd_create("unrar-joined-volumes", MFD_CLOEXEC);
}

// The stored name of a file header (whose fixed part has been checked to be there).
std::string NameOf(const std::vector<uint8_t> &h) {
    const size_t at = kFileHeadFixed + ((Le16(h.data() + 3) & kLarge) ? 8 : 0);
    const size_t n = std::min<size_t>(Le16(h.data() + 26), h.size() - std::min(h.size(), at));
    return std::string(h.begin() + static_cast<std::ptrdiff_t>(std::min(h.size(), at)),
                       h.begin() + static_cast<std::ptrdiff_t>(std::min(h.size(), at) + n));
}

// Walks one volume's blocks, adding its entries and parts; the first volume's main header
// is kept. False on a damaged header or a part that does not continue the entry before it.
bool WalkVolume(int fd, uint64_t size, size_t index, std::vector<uint8_t> &main, std::vector<Entry> &entries) {
    uint8_t signature[7];
    if (!ReadAt(fd, 0, signature, 7) || std::memcmp(signature, kSignature, 7) != 0) return false;
    uint64_t pos = 7;
    while (pos + 7 <= size) {
        uint8_t base[7];
        if (!ReadAt(fd, pos, base, 7)) return false;
        const uint8_t type = base[2];
        const uint16_t flags = Le16(base + 3), head_size = Le16(base + 5);
        if (head_size < 7 || pos + head_size > size) return false;
        std::vector<uint8_t> header(head_size);
        if (!ReadAt(fd, pos, header.data(), head_size)) return false;
        uint64_t add = 0;
        if (type == kFileHead) {
            if (head_size < kFileHeadFixed + ((flags & kLarge) ? 8 : 0)) return false;
            add = Le32(header.data() + 7);
            if (flags & kLarge) add |= static_cast<uint64_t>(Le32(header.data() + 32)) << 32;
        } else if ((flags & kLongBlock) && head_size >= 11) {
            add = Le32(header.data() + 7);
        }
        const uint64_t data = pos + head_size;
        if (add > size - data) return false;
        if (type == kMainHead && index == 0) main = header;
        if (type == kFileHead) {
            if (flags & kSplitBefore) {
                // Only the rest of the entry the volume before ended with.
                if (entries.empty() || entries.back().complete || NameOf(header) != NameOf(entries.back().header))
                    return false;
            } else {
                if (!entries.empty() && !entries.back().complete) return false;
                if (entries.size() == kMaxEntries) return false;
                entries.push_back({header, {}, 0, false});
            }
            Entry &e = entries.back();
            // A continuation comes once per volume; more is not a set that was cut.
            if (!e.parts.empty() && e.parts.back().volume == index) return false;
            e.parts.push_back({index, data, add});
            if (!(flags & kSplitAfter)) {
                e.crc32 = Le32(header.data() + 16);
                e.complete = true;
            }
        }
        if (type == kEndHead) {
            // Its volume number, where it has one, must be this volume's place in the set.
            size_t at = 7 + ((flags & kEndDataCrc) ? 4 : 0);
            if ((flags & kEndVolumeNumber) && (head_size < at + 2 || Le16(header.data() + at) != index)) return false;
            return true;
        }
        pos = data + add;
    }
    return true;
}

// The first part's header with the whole entry's packed size and CRC, and no split flags.
std::vector<uint8_t> JoinedHeader(const Entry &e) {
    std::vector<uint8_t> h = e.header;
    uint16_t flags = Le16(h.data() + 3);
    uint64_t packed = 0;
    for (const Part &p : e.parts) packed += p.size;
    if (packed > UINT32_MAX && !(flags & kLarge)) {
        // Room for the high halves of both sizes, after the attributes.
        uint8_t high[8] = {};
        h.insert(h.begin() + kFileHeadFixed, high, high + 8);
        flags |= kLarge;
        Put16(h.data() + 5, static_cast<uint16_t>(h.size()));
    }
    flags &= static_cast<uint16_t>(~(kSplitBefore | kSplitAfter));
    Put16(h.data() + 3, flags);
    Put32(h.data() + 7, static_cast<uint32_t>(packed));
    if (flags & kLarge) Put32(h.data() + 32, static_cast<uint32_t>(packed >> 32));
    Put32(h.data() + 16, e.crc32);
    SealHeader(h);
    return h;
}

}  // namespace

int JoinRar4Volumes(const std::vector<std::string> &volumes) {
    std::vector<Fd> fds(volumes.size());
    std::vector<uint64_t> sizes(volumes.size());
    std::vector<uint8_t> main;
    std::vector<Entry> entries;
    for (size_t i = 0; i < volumes.size(); ++i) {
        fds[i].fd = ::open(volumes[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st;
        if (fds[i].fd < 0 || fstat(fds[i].fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        sizes[i] = static_cast<uint64_t>(st.st_size);
        if (!WalkVolume(fds[i].fd, sizes[i], i, main, entries)) return -1;
    }
    if (main.size() < 7 || (!entries.empty() && !entries.back().complete)) return -1;
    uint16_t main_flags = Le16(main.data() + 3);
    main_flags &= static_cast<uint16_t>(~(kMainVolume | kMainNewNumbering | kMainFirstVolume | kMainRecovery));
    Put16(main.data() + 3, main_flags);
    SealHeader(main);

    Fd out;
    out.fd = MakeUnnamedFile();
    if (out.fd < 0 || !WriteAll(out.fd, kSignature, 7) || !WriteAll(out.fd, main.data(), main.size())) return -1;
    for (const Entry &e : entries) {
        std::vector<uint8_t> h = JoinedHeader(e);
        if (!WriteAll(out.fd, h.data(), h.size())) return -1;
        for (const Part &p : e.parts)
            if (!CopyRange(fds[p.volume].fd, p.offset, p.size, out.fd)) return -1;
    }
    std::vector<uint8_t> end = {0, 0, kEndHead, 0x00, 0x40, 7, 0};
    SealHeader(end);
    if (!WriteAll(out.fd, end.data(), end.size())) return -1;
    int fd = out.fd;
    out.fd = -1;
    return fd;
}

}  // namespace unrar
