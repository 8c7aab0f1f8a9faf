// central_sizes.cpp: the sizes a zip's central directory states, summed.
//
// Written here rather than asked of the engine: the engine's interface gives sizes only by
// listing each member through a callback in a call of its own, and a free-space check
// before a run needs nothing but the sums, from the end records and the directory.
#include "backends/zip/central_sizes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk {
namespace {

constexpr size_t kEndRecord = 22;  // "PK\5\6" and its fixed fields
constexpr size_t kLongestComment = 65535;
constexpr size_t kZip64Locator = 20;    // "PK\6\7"
constexpr size_t kZip64EndRecord = 56;  // "PK\6\6" and its fixed fields
constexpr size_t kCentralHeader = 46;   // "PK\1\2" and its fixed fields
constexpr uint64_t kLargestDirectory = uint64_t(1) << 30;

uint64_t Little(const uint8_t *bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

bool ReadAt(int fd, uint64_t offset, size_t count, std::vector<uint8_t> &bytes) {
    bytes.resize(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

class File {
public:
    explicit File(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<uint64_t> StatedUnpackedSize(const std::string &path) {
    File file(path);
    if (file.fd() < 0) return std::nullopt;
    const off_t end = ::lseek(file.fd(), 0, SEEK_END);
    if (end < static_cast<off_t>(kEndRecord)) return std::nullopt;
    const uint64_t size = static_cast<uint64_t>(end);

    const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, kEndRecord + kLongestComment));
    std::vector<uint8_t> bytes;
    if (!ReadAt(file.fd(), size - tail, tail, bytes)) return std::nullopt;
    // The signature may stand in the comment too: the record is the one whose comment
    // ends with the file, else (a comment length that runs past the end) the last one.
    std::optional<size_t> found, last;
    for (size_t at = tail - kEndRecord + 1; at-- > 0;) {
        if (!(bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 5 && bytes[at + 3] == 6)) continue;
        if (!last) last = at;
        if (at + kEndRecord + Little(&bytes[at + 20], 2) == tail) {
            found = at;
            break;
        }
    }
    if (!found) found = last;
    if (!found) return std::nullopt;
    uint64_t end_record = size - tail + *found;
    uint64_t directory_size = Little(&bytes[*found + 12], 4);
    uint64_t directory_end = end_record;
    // ZIP64: a locator just before the end record points to the record with the sizes,
    // and the directory ends where that record begins. Where the stated place holds no
    // such record (data before the archive shifts it), it is looked for right before the
    // locator.
    if (end_record >= kZip64Locator) {
        std::vector<uint8_t> locator, record;
        if (ReadAt(file.fd(), end_record - kZip64Locator, kZip64Locator, locator) && locator[0] == 'P' &&
            locator[1] == 'K' && locator[2] == 6 && locator[3] == 7) {
            const uint64_t stated = Little(&locator[8], 8);
            const uint64_t before = end_record - kZip64Locator;
            for (const uint64_t at : {stated, before >= kZip64EndRecord ? before - kZip64EndRecord : before}) {
                if (at + kZip64EndRecord > before || !ReadAt(file.fd(), at, kZip64EndRecord, record)) continue;
                if (record[0] == 'P' && record[1] == 'K' && record[2] == 6 && record[3] == 6) {
                    directory_size = Little(&record[40], 8);
                    directory_end = at;
                    break;
                }
            }
        }
    }
    // The directory ends where the end records begin, wherever its stated offset says it
    // starts (data before the archive, the last part of a split set).
    if (directory_size > directory_end || directory_size > kLargestDirectory) return std::nullopt;
    std::vector<uint8_t> directory;
    if (!ReadAt(file.fd(), directory_end - directory_size, static_cast<size_t>(directory_size), directory))
        return std::nullopt;

    uint64_t total = 0;
    for (size_t at = 0; at + kCentralHeader <= directory.size();) {
        const uint8_t *header = &directory[at];
        if (!(header[0] == 'P' && header[1] == 'K' && header[2] == 1 && header[3] == 2)) break;
        const size_t name = Little(header + 28, 2), extra = Little(header + 30, 2), comment = Little(header + 32, 2);
        if (at + kCentralHeader + name + extra + comment > directory.size()) break;
        uint64_t unpacked = Little(header + 24, 4);
        if (unpacked == 0xFFFFFFFFu) {
            // The ZIP64 field (0x0001) holds the uncompressed size first.
            const uint8_t *field = header + kCentralHeader + name;
            const uint8_t *fields_end = field + extra;
            while (field + 4 <= fields_end) {
                const size_t id = Little(field, 2), length = Little(field + 2, 2);
                if (field + 4 + length > fields_end) break;
                if (id == 1 && length >= 8) {
                    unpacked = Little(field + 4, 8);
                    break;
                }
                field += 4 + length;
            }
        }
        total = unpacked > UINT64_MAX - total ? UINT64_MAX : total + unpacked;  // hostile sizes saturate
        at += kCentralHeader + name + extra + comment;
    }
    return total;
}

}  // namespace zelk
