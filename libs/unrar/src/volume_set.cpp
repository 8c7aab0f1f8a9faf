// volume_set.cpp: a walk over RAR 4 and RAR 5 block headers, reading only sizes, flags
// and names.
//
// Neither libarchive nor libunarr tells whether an archive is a volume or a later volume,
// whether an entry of RAR 5 is encrypted, whether an entry goes on past the last volume
// found, or which entries lie in the volumes after a missing one; this walk reads those few
// fields. It decodes nothing and trusts nothing: every size is checked
// against the file before it is used, and a walk that meets a damaged header just stops.
#include "volume_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "archive_names.h"

namespace unrar {
namespace {

constexpr std::array<uint8_t, 7> kRar4Signature = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};
constexpr std::array<uint8_t, 8> kRar5Signature = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x01, 0x00};

// RAR 4 block types and flags.
constexpr uint8_t kRar4MainHead = 0x73;
constexpr uint8_t kRar4FileHead = 0x74;
constexpr uint8_t kRar4EndHead = 0x7b;
constexpr uint16_t kRar4MainVolume = 0x0001;
constexpr uint16_t kRar4MainSolid = 0x0008;
constexpr uint16_t kRar4MainPassword = 0x0080;
// Both written by RAR 3.0 and later: new numbering (name.partN.rar) and the mark on the
// first volume; archives of older versions have neither.
constexpr uint16_t kRar4MainNewNumbering = 0x0010;
constexpr uint16_t kRar4MainFirstVolume = 0x0100;
constexpr uint16_t kRar4FileSplitBefore = 0x0001;
constexpr uint16_t kRar4FileSplitAfter = 0x0002;
constexpr uint16_t kRar4FilePassword = 0x0004;
constexpr uint16_t kRar4FileLarge = 0x0100;
constexpr uint16_t kRar4FileDirectoryMask = 0x00e0;
constexpr uint16_t kRar4EndNextVolume = 0x0001;
constexpr uint16_t kRar4LongBlock = 0x8000;
constexpr uint8_t kRar4MethodStore = 0x30;

// RAR 5 header types and flags.
constexpr uint64_t kRar5MainHeader = 1;
constexpr uint64_t kRar5FileHeader = 2;
constexpr uint64_t kRar5CryptHeader = 4;
constexpr uint64_t kRar5EndHeader = 5;
constexpr uint64_t kRar5HasExtra = 0x0001;
constexpr uint64_t kRar5HasData = 0x0002;
constexpr uint64_t kRar5SplitBefore = 0x0008;
constexpr uint64_t kRar5SplitAfter = 0x0010;
constexpr uint64_t kRar5ArchiveVolume = 0x0001;
constexpr uint64_t kRar5ArchiveVolumeNumber = 0x0002;  // in every volume but the first
constexpr uint64_t kRar5ArchiveSolid = 0x0004;
constexpr uint64_t kRar5ExtraCrypt = 0x01;
constexpr uint64_t kRar5FileDirectory = 0x0001;
constexpr uint64_t kRar5EndNotLast = 0x0001;
// Far above any real header; a larger size is damage, not a header to read.
constexpr uint64_t kMaxHeaderSize = 2 * 1024 * 1024;

class File {
public:
    explicit File(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st;
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // A header is read in a few small pieces one after the other: they come from one read
    // of the block it starts in.
    bool Read(uint64_t offset, void *out, size_t n) const {
        if (offset > size_ || n > size_ - offset) return false;
        if (offset < cached_at_ || offset + n > cached_at_ + cached_.size()) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(n, kCacheBlock), size_ - offset));
            cached_.resize(want);
            const ssize_t got = ::pread(fd_, cached_.data(), want, static_cast<off_t>(offset));
            cached_.resize(got > 0 ? static_cast<size_t>(got) : 0);
            cached_at_ = offset;
            if (cached_.size() < n) return false;
        }
        std::memcpy(out, cached_.data() + (offset - cached_at_), n);
        return true;
    }

private:
    static constexpr size_t kCacheBlock = 4096;
    int fd_;
    uint64_t size_ = 0;
    mutable std::vector<uint8_t> cached_;
    mutable uint64_t cached_at_ = 0;
};

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// RAR 5 variable-length integer: 7 bits a byte, low first, high bit set while more follow.
bool ReadVint(const uint8_t *&p, const uint8_t *end, uint64_t &value) {
    value = 0;
    for (int shift = 0; shift < 70 && p < end; shift += 7) {
        uint8_t byte = *p++;
        value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

RarFormat ReadSignature(const File &file) {
    uint8_t head[8];
    if (!file.Read(0, head, sizeof head)) {
        if (file.Read(0, head, 7) && std::memcmp(head, kRar4Signature.data(), 7) == 0) return RarFormat::kRar4;
        return RarFormat::kUnknown;
    }
    if (std::memcmp(head, kRar5Signature.data(), 8) == 0) return RarFormat::kRar5;
    if (std::memcmp(head, kRar4Signature.data(), 7) == 0) return RarFormat::kRar4;
    return RarFormat::kUnknown;
}

struct FileHeaderFlags {
    bool encrypted, split_before, split_after;
    bool crc_known;
    uint32_t crc32;
    uint64_t unpacked_size;
    std::string name;
    bool folder;
    bool stored;
    uint64_t header_offset, data_offset, packed_size;
    size_t volume = 0;  // set once the walk of its volume is over
};

// What one volume's walk found besides its file headers.
struct VolumeEnd {
    bool more_volumes = false;  // its end block says that another volume follows
};

// A name from a header, for a line about an entry that no decoder will see: valid UTF-8
// as it stands, else its bytes outside ASCII shown as '?'.
std::string DisplayName(const uint8_t *bytes, size_t size) {
    std::string name(reinterpret_cast<const char *>(bytes), size);
    name = name.substr(0, name.find('\0'));
    if (!archive_names::is_valid_utf8(name))
        for (auto &c : name)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    for (auto &c : name)
        if (c == '\\') c = '/';
    return name;
}

// Walks the blocks of one RAR 4 volume. On the first volume it also reads the main flags.
void WalkRar4(const File &file, bool first, VolumeSet &set, std::vector<FileHeaderFlags> &out, VolumeEnd &end) {
    uint64_t pos = kRar4Signature.size();
    while (pos < file.size()) {
        // HEAD_CRC(2) HEAD_TYPE(1) HEAD_FLAGS(2) HEAD_SIZE(2), then for long blocks ADD_SIZE(4).
        uint8_t b[36] = {};
        if (!file.Read(pos, b, 7)) return;
        uint8_t type = b[2];
        uint16_t flags = Le16(b + 3);
        uint16_t head_size = Le16(b + 5);
        if (head_size < 7) return;
        uint64_t data_size = 0;
        if (type == kRar4FileHead) {
            // PACK_SIZE(4) UNP_SIZE(4) HOST_OS(1) FILE_CRC(4) FTIME(4) UNP_VER(1) METHOD(1)
            // NAME_SIZE(2) ATTR(4) [HIGH_PACK_SIZE(4) HIGH_UNP_SIZE(4)]
            if (head_size < 32 || !file.Read(pos, b, 32)) return;
            data_size = Le32(b + 7);
            uint64_t unpacked = Le32(b + 11);
            const uint16_t name_size = Le16(b + 26);
            uint16_t name_at = 32;
            if (flags & kRar4FileLarge) {
                // HIGH_PACK_SIZE(4) HIGH_UNP_SIZE(4) after ATTR.
                if (head_size < 40) return;
                uint8_t high[8];
                if (!file.Read(pos + 32, high, 8)) return;
                data_size |= static_cast<uint64_t>(Le32(high)) << 32;
                unpacked |= static_cast<uint64_t>(Le32(high + 4)) << 32;
                name_at = 40;
            }
            // A Unicode name may follow the plain one after a NUL; the plain one is enough
            // for a line about an entry that cannot be read.
            std::vector<uint8_t> name(name_at + name_size <= head_size ? name_size : 0);
            if (!name.empty() && !file.Read(pos + name_at, name.data(), name.size())) name.clear();
            out.push_back({(flags & kRar4FilePassword) != 0, (flags & kRar4FileSplitBefore) != 0,
                           (flags & kRar4FileSplitAfter) != 0, true, Le32(b + 16), unpacked,
                           DisplayName(name.data(), name.size()),
                           (flags & kRar4FileDirectoryMask) == kRar4FileDirectoryMask, b[25] == kRar4MethodStore, pos,
                           pos + head_size, data_size});
        } else if (flags & kRar4LongBlock) {
            if (head_size < 11 || !file.Read(pos, b, 11)) return;
            data_size = Le32(b + 7);
        }
        if (type == kRar4MainHead && first) {
            set.is_volume = flags & kRar4MainVolume;
            set.solid = flags & kRar4MainSolid;
            set.later_volume = set.is_volume && (flags & kRar4MainNewNumbering) && !(flags & kRar4MainFirstVolume);
            if (flags & kRar4MainPassword) {
                set.headers_encrypted = true;
                return;  // every later header is encrypted
            }
        }
        if (type == kRar4EndHead) {
            end.more_volumes = flags & kRar4EndNextVolume;
            return;
        }
        pos += head_size + data_size;
    }
}

// Walks the headers of one RAR 5 volume.
void WalkRar5(const File &file, bool first, VolumeSet &set, std::vector<FileHeaderFlags> &out, VolumeEnd &end_block) {
    uint64_t pos = kRar5Signature.size();
    std::vector<uint8_t> header;
    while (pos < file.size()) {
        // HEAD_CRC(4) HEAD_SIZE(vint) then HEAD_SIZE bytes from the type on.
        uint8_t b[16] = {};
        uint64_t avail = file.size() - pos;
        size_t n = avail < sizeof b ? static_cast<size_t>(avail) : sizeof b;
        if (n < 5 || !file.Read(pos, b, n)) return;
        const uint8_t *p = b + 4;
        uint64_t head_size;
        if (!ReadVint(p, b + n, head_size) || head_size == 0 || head_size > kMaxHeaderSize) return;
        uint64_t head_start = pos + static_cast<uint64_t>(p - b);
        header.resize(static_cast<size_t>(head_size));
        if (!file.Read(head_start, header.data(), header.size())) return;
        p = header.data();
        const uint8_t *end = p + header.size();
        uint64_t type, flags, extra_size = 0, data_size = 0;
        if (!ReadVint(p, end, type) || !ReadVint(p, end, flags)) return;
        if ((flags & kRar5HasExtra) && !ReadVint(p, end, extra_size)) return;
        if ((flags & kRar5HasData) && !ReadVint(p, end, data_size)) return;
        if (type == kRar5CryptHeader) {
            if (first) set.headers_encrypted = true;
            return;
        }
        if (type == kRar5MainHeader && first) {
            uint64_t archive_flags;
            if (!ReadVint(p, end, archive_flags)) return;
            set.is_volume = archive_flags & kRar5ArchiveVolume;
            set.solid = archive_flags & kRar5ArchiveSolid;
            set.later_volume = set.is_volume && (archive_flags & kRar5ArchiveVolumeNumber);
        }
        if (type == kRar5FileHeader) {
            // FILE_FLAGS UNPACKED_SIZE ATTRIBUTES [MTIME(4)] [DATA_CRC32(4)] ...
            constexpr uint64_t kTimeField = 0x0002, kCrcField = 0x0004;
            uint64_t file_flags = 0, unpacked = 0, attributes = 0;
            bool crc_known = false, stored = false;
            uint32_t crc = 0;
            std::string name;
            if (ReadVint(p, end, file_flags) && ReadVint(p, end, unpacked) && ReadVint(p, end, attributes)) {
                if ((file_flags & kTimeField) && end - p >= 4) p += 4;
                if ((file_flags & kCrcField) && end - p >= 4) {
                    crc = Le32(p);
                    crc_known = true;
                    p += 4;
                }
                // COMPRESSION_INFO HOST_OS NAME_LENGTH NAME
                uint64_t compression, host, name_length;
                if (ReadVint(p, end, compression) && ReadVint(p, end, host) && ReadVint(p, end, name_length) &&
                    name_length <= static_cast<uint64_t>(end - p)) {
                    name = DisplayName(p, static_cast<size_t>(name_length));
                    // Bits 7-9 of the compression information: the method, 0 for "store".
                    stored = ((compression >> 7) & 7) == 0;
                }
            }
            bool encrypted = false;
            if (extra_size > 0 && extra_size <= header.size()) {
                // Extra records sit at the end of the header: size(vint) type(vint) data.
                const uint8_t *e = end - extra_size;
                while (e < end) {
                    uint64_t record_size, record_type;
                    const uint8_t *record = e;
                    if (!ReadVint(e, end, record_size) || record_size == 0 ||
                        record_size > static_cast<uint64_t>(end - e))
                        break;
                    const uint8_t *next = e + record_size;
                    if (!ReadVint(e, next, record_type)) break;
                    if (record_type == kRar5ExtraCrypt) encrypted = true;
                    e = next;
                    (void)record;
                }
            }
            out.push_back({encrypted, (flags & kRar5SplitBefore) != 0, (flags & kRar5SplitAfter) != 0, crc_known, crc,
                           unpacked, std::move(name), (file_flags & kRar5FileDirectory) != 0, stored, pos,
                           head_start + head_size, data_size});
        }
        if (type == kRar5EndHeader) {
            uint64_t end_flags = 0;
            end_block.more_volumes = ReadVint(p, end, end_flags) && (end_flags & kRar5EndNotLast);
            return;
        }
        uint64_t next = head_start + head_size;
        if (data_size > file.size() - (next < file.size() ? next : file.size())) return;
        pos = next + data_size;
    }
}

bool EndsWithNoCase(const std::string &s, const std::string &suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
}

bool Exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Finds "partNNN" just before the final ".rar"; returns the position of the digits.
bool FindPartNumber(const std::string &name, size_t &digits_begin, size_t &digits_end) {
    if (!EndsWithNoCase(name, ".rar")) return false;
    size_t end = name.size() - 4;
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
    if (begin == end || begin < 5) return false;
    std::string word = name.substr(begin - 5, 5);
    for (auto &c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word != ".part") return false;
    digits_begin = begin;
    digits_end = end;
    return true;
}

}  // namespace

std::string NextVolumeName(const std::string &name, const std::string &first_volume) {
    size_t begin, end;
    if (FindPartNumber(first_volume, begin, end)) {
        // name.partN.rar: the next number, at least as wide as this one.
        size_t b, e;
        if (!FindPartNumber(name, b, e)) return "";
        std::string digits = name.substr(b, e - b);
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
        return name.substr(0, b) + digits + name.substr(e);
    }
    if (!EndsWithNoCase(first_volume, ".rar")) return "";
    // name.rar, name.r00 ... name.r99, name.s00 ...: the letter keeps the case of the first.
    std::string stem = first_volume.substr(0, first_volume.size() - 4);
    bool upper = first_volume[first_volume.size() - 3] == 'R';
    if (name == first_volume) return stem + (upper ? ".R00" : ".r00");
    if (name.size() != first_volume.size() || name.compare(0, stem.size(), stem) != 0) return "";
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(name[name.size() - 3])));
    char d1 = name[name.size() - 2], d0 = name[name.size() - 1];
    if (letter < 'r' || letter > 'z' || !std::isdigit(static_cast<unsigned char>(d1)) ||
        !std::isdigit(static_cast<unsigned char>(d0)))
        return "";
    int number = (d1 - '0') * 10 + (d0 - '0') + 1;
    if (number == 100) {
        if (letter == 'z') return "";
        ++letter;
        number = 0;
    }
    if (upper) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::string next = stem + '.' + letter;
    next += static_cast<char>('0' + number / 10);
    next += static_cast<char>('0' + number % 10);
    return next;
}

// Folds the file headers of a run of volumes into entries: a header that goes on from
// before is the next part of the entry before it.
void FoldHeaders(const std::vector<FileHeaderFlags> &headers, std::vector<EntryFacts> &entries) {
    for (const auto &h : headers) {
        if (!h.split_before || entries.empty()) {
            entries.push_back({});
            EntryFacts &first = entries.back();
            first.name = h.name;
            first.folder = h.folder;
            first.stored = h.stored;
            first.volume = h.volume;
            first.header_offset = h.header_offset;
            first.one_part = !h.split_before && !h.split_after;
            first.data_offset = h.data_offset;
            first.packed_size = h.packed_size;
        } else {
            entries.back().one_part = false;
        }
        EntryFacts &facts = entries.back();
        facts.encrypted = facts.encrypted || h.encrypted;
        // Only the last part's header holds the checksum of the whole entry.
        facts.crc_known = h.crc_known && !h.split_after;
        facts.crc32 = h.crc32;
        facts.unpacked_size = h.unpacked_size;
    }
}

bool ProbeVolumeSet(const std::string &first_volume, VolumeSet &set) {
    set = VolumeSet{};
    File first(first_volume);
    if (!first.ok()) return false;
    set.volumes.push_back(first_volume);
    set.format = ReadSignature(first);
    if (set.format == RarFormat::kUnknown) return true;

    VolumeEnd end;
    auto walk = [&](const File &file, bool is_first, std::vector<FileHeaderFlags> &headers) {
        end = VolumeEnd{};
        const size_t before = headers.size();
        if (set.format == RarFormat::kRar4)
            WalkRar4(file, is_first, set, headers, end);
        else
            WalkRar5(file, is_first, set, headers, end);
        // The volume walked last is the last one in the list (after a gap: none of them).
        for (size_t i = before; i < headers.size(); ++i) headers[i].volume = set.volumes.size() - 1;
    };
    std::vector<FileHeaderFlags> headers;
    walk(first, true, headers);
    // Whatever the main header says, an entry that goes on from before shows a later volume.
    if (set.is_volume && !headers.empty() && headers.front().split_before) set.later_volume = true;
    if (set.later_volume) return true;
    std::string missing;  // the first volume of the set not found, if any
    if (set.is_volume && !set.headers_encrypted) {
        // A set of more than a few thousand volumes is not a real one; stop looking.
        for (std::string name = NextVolumeName(first_volume, first_volume); !name.empty() && set.volumes.size() < 10000;
             name = NextVolumeName(name, first_volume)) {
            if (!Exists(name)) {
                missing = name;
                break;
            }
            File volume(name);
            if (!volume.ok() || ReadSignature(volume) != set.format) break;
            set.volumes.push_back(name);
            walk(volume, false, headers);
        }
    }
    FoldHeaders(headers, set.entries);
    // The last file header of the last volume found says whether its entry goes on.
    const bool last_goes_on = set.is_volume && !headers.empty() && headers.back().split_after;
    if (last_goes_on && !set.entries.empty()) set.entries.back().continues_in_missing_volume = true;

    // A volume missing amid the set: the volumes after it still name their entries, so
    // that each entry of the set can be said to be unreadable rather than left out.
    if (missing.empty() || !(last_goes_on || end.more_volumes)) return true;
    std::vector<FileHeaderFlags> beyond;
    std::string name = NextVolumeName(missing, first_volume);
    for (int absent = 0; !name.empty() && absent < 16 && !Exists(name); ++absent)
        name = NextVolumeName(name, first_volume);
    for (size_t found = 0; !name.empty() && found < 10000 && Exists(name);
         ++found, name = NextVolumeName(name, first_volume)) {
        File volume(name);
        if (!volume.ok() || ReadSignature(volume) != set.format) break;
        walk(volume, false, beyond);
        if (!end.more_volumes) break;
    }
    // The first part found may be the rest of the entry that ran into the gap.
    size_t skip = 0;
    if (last_goes_on && !beyond.empty() && beyond.front().split_before && beyond.front().name == headers.back().name)
        while (skip < beyond.size() && beyond[skip].split_before && beyond[skip].name == headers.back().name) ++skip;
    FoldHeaders({beyond.begin() + static_cast<std::ptrdiff_t>(skip), beyond.end()}, set.beyond_gap);
    return true;
}

}  // namespace unrar
