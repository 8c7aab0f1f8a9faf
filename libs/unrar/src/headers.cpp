// headers.cpp: the RAR 5 block headers read whole.
//
// Layout facts from the published RAR 5.0 archive format description: every header is
// CRC32(4) SIZE(vint) TYPE(vint) FLAGS(vint) [EXTRA_SIZE(vint)] [DATA_SIZE(vint)], then
// the type's fields, then the extra area; the data area follows the header. With
// encrypted headers every header after the encryption header is a 16-byte IV and the
// header encrypted with AES-256-CBC, padded to 16 bytes. Every size is checked against
// the file before it is used; a header that fails its CRC ends the listing.
#include "headers.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "archive_names.h"
#include "crypto.h"
#include "unpack/unpack.h"
#include "unrar.h"
#include "volume_set.h"

namespace unrar {
namespace {

constexpr uint8_t kRar4Signature[7] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};
constexpr uint8_t kRar5Signature[8] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x01, 0x00};
constexpr uint64_t kStubSearch = 4 * 1024 * 1024;
constexpr uint64_t kMaxHeaderSize = 2 * 1024 * 1024;
constexpr uint64_t kMaxComment = 64 * 1024;

constexpr uint64_t kMainHeader = 1, kFileHeader = 2, kServiceHeader = 3, kCryptHeader = 4, kEndHeader = 5;
constexpr uint64_t kHasExtra = 0x01, kHasData = 0x02, kSplitBefore = 0x08, kSplitAfter = 0x10;
constexpr uint64_t kArchiveVolume = 0x01, kArchiveVolumeNumber = 0x02, kArchiveSolid = 0x04;
constexpr uint64_t kFileDirectory = 0x01, kFileTime = 0x02, kFileCrc = 0x04, kFileSizeUnknown = 0x08;
constexpr uint64_t kExtraCrypt = 1, kExtraHash = 2, kExtraTime = 3, kExtraVersion = 4, kExtraRedirection = 5;
constexpr uint64_t kEndNotLast = 0x01;

class VolumeFile {
public:
    explicit VolumeFile(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st;
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~VolumeFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    VolumeFile(const VolumeFile &) = delete;
    VolumeFile &operator=(const VolumeFile &) = delete;
    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    bool Read(uint64_t offset, void *out, size_t n) const {
        if (offset > size_ || n > size_ - offset) return false;
        auto *p = static_cast<uint8_t *>(out);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

bool ReadVint(const uint8_t *&p, const uint8_t *end, uint64_t &value) {
    value = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const uint8_t byte = *p++;
        value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t *p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// A Windows FILETIME (100 ns since 1601) in Unix seconds.
int64_t FromFileTime(uint64_t t) { return static_cast<int64_t>(t / 10000000) - 11644473600LL; }

// A name from the headers: UTF-8 as the format says; bytes that are not are shown as '?'.
// Windows archives may hold '\' separators.
std::string EntryName(const uint8_t *p, size_t n, bool windows) {
    std::string name(reinterpret_cast<const char *>(p), n);
    name = name.substr(0, name.find('\0'));
    if (!archive_names::is_valid_utf8(name))
        for (auto &c : name)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    if (windows)
        for (auto &c : name)
            if (c == '\\') c = '/';
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

// Reads one header at `pos` of `file`, decrypting it with `keys` when given. `body` gets
// the bytes from TYPE on; `next` the offset just after the header (before its data).
enum class HeaderRead { kOk, kEnd, kDamaged, kBadPassword };
HeaderRead ReadHeader(const VolumeFile &file, uint64_t pos, const Rar5Keys *keys, std::vector<uint8_t> &body,
                      uint64_t &next) {
    if (pos >= file.size()) return HeaderRead::kEnd;
    if (!keys) {
        uint8_t b[16] = {};
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof b, file.size() - pos));
        if (n < 6 || !file.Read(pos, b, n)) return HeaderRead::kDamaged;
        const uint8_t *p = b + 4;
        uint64_t size;
        if (!ReadVint(p, b + n, size) || size == 0 || size > kMaxHeaderSize) return HeaderRead::kDamaged;
        const uint64_t start = pos + static_cast<uint64_t>(p - b);
        body.resize(static_cast<size_t>(size));
        if (!file.Read(start, body.data(), body.size())) return HeaderRead::kDamaged;
        uint32_t crc = libdeflate_crc32(0, b + 4, static_cast<size_t>(p - b - 4));
        crc = libdeflate_crc32(crc, body.data(), body.size());
        if (crc != Le32(b)) return HeaderRead::kDamaged;
        next = start + size;
        return HeaderRead::kOk;
    }
    // IV(16), then the header in 16-byte blocks.
    uint8_t iv[16], first[16];
    if (!file.Read(pos, iv, 16) || !file.Read(pos + 16, first, 16)) return HeaderRead::kDamaged;
    AesCbcDecryptor aes;
    if (!aes.Start(keys->key.data(), keys->key.size(), iv) || !aes.Decrypt(first, 16)) return HeaderRead::kDamaged;
    const uint8_t *p = first + 4;
    uint64_t size;
    // Without a check value a wrong password shows here, as a header that makes no sense.
    if (!ReadVint(p, first + 16, size) || size == 0 || size > kMaxHeaderSize) return HeaderRead::kBadPassword;
    const size_t size_field = static_cast<size_t>(p - first - 4);
    const uint64_t total = 4 + size_field + size, padded = (total + 15) / 16 * 16;
    std::vector<uint8_t> whole(static_cast<size_t>(padded));
    std::memcpy(whole.data(), first, 16);
    if (padded > 16 && (!file.Read(pos + 32, whole.data() + 16, whole.size() - 16) ||
                        !aes.Decrypt(whole.data() + 16, whole.size() - 16)))
        return HeaderRead::kDamaged;
    const uint32_t crc = libdeflate_crc32(0, whole.data() + 4, static_cast<size_t>(total - 4));
    if (crc != Le32(whole.data())) return HeaderRead::kBadPassword;
    body.assign(whole.begin() + static_cast<ptrdiff_t>(4 + size_field), whole.begin() + static_cast<ptrdiff_t>(total));
    next = pos + 16 + padded;
    return HeaderRead::kOk;
}

bool ParseCrypt(const uint8_t *p, const uint8_t *end, Rar5Crypt &crypt, bool file_record) {
    uint64_t version, flags;
    if (!ReadVint(p, end, version) || !ReadVint(p, end, flags) || version != 0) return false;
    const size_t need = 1 + 16 + (file_record ? 16 : 0) + ((flags & 1) ? 12 : 0);
    if (static_cast<size_t>(end - p) < need) return false;
    crypt.log2_count = *p++;
    std::memcpy(crypt.salt, p, 16);
    p += 16;
    if (file_record) {
        std::memcpy(crypt.iv, p, 16);
        p += 16;
    }
    crypt.has_check = flags & 1;
    if (crypt.has_check) std::memcpy(crypt.check, p, 12);
    crypt.use_mac = flags & 2;
    return true;
}

// A file or service header's own fields and extra records.
struct FileFields {
    ListedEntry entry;
    bool windows = false;
    bool ok = false;
};

FileFields ParseFile(const uint8_t *p, const uint8_t *end, uint64_t extra_size) {
    FileFields f;
    ListedEntry &e = f.entry;
    const uint8_t *extra = extra_size <= static_cast<uint64_t>(end - p) ? end - extra_size : end;
    const uint8_t *fields_end = extra;
    uint64_t flags, size, attributes, compression, host, name_length;
    if (!ReadVint(p, fields_end, flags) || !ReadVint(p, fields_end, size) || !ReadVint(p, fields_end, attributes))
        return f;
    if (flags & kFileTime) {
        if (fields_end - p < 4) return f;
        e.mtime = Le32(p);
        p += 4;
    }
    if (flags & kFileCrc) {
        if (fields_end - p < 4) return f;
        e.crc_known = true;
        e.crc32 = Le32(p);
        p += 4;
    }
    if (!ReadVint(p, fields_end, compression) || !ReadVint(p, fields_end, host) ||
        !ReadVint(p, fields_end, name_length) || name_length > static_cast<uint64_t>(fields_end - p))
        return f;
    f.windows = host == 0;
    e.name = EntryName(p, static_cast<size_t>(name_length), f.windows);
    e.folder = flags & kFileDirectory;
    e.size = size;
    e.size_unknown = flags & kFileSizeUnknown;
    e.version = static_cast<unsigned>(compression & 0x3f);
    e.solid = compression & 0x40;
    e.method = static_cast<unsigned>((compression >> 7) & 7);
    const unsigned power = static_cast<unsigned>((compression >> 10) & 0x1f);
    const uint64_t base = power < 40 ? uint64_t{0x20000} << power : UINT64_MAX;
    e.dictionary = base;
    if (e.version == 1 && power < 40) e.dictionary += base / 32 * ((compression >> 15) & 0x1f);
    if (f.windows) {
        // Windows attributes: read-only 0x01, folder 0x10.
        e.mode = e.folder ? 040755 : (attributes & 1) ? 0100444 : 0100644;
    } else {
        e.mode = static_cast<uint32_t>(attributes);
        if (e.folder && !(e.mode & 0170000)) e.mode |= 040000;
    }
    // Extra records: SIZE(vint) TYPE(vint) DATA.
    const uint8_t *x = extra;
    while (x < end) {
        uint64_t record_size, type;
        if (!ReadVint(x, end, record_size) || record_size == 0 || record_size > static_cast<uint64_t>(end - x)) break;
        const uint8_t *record_end = x + record_size;
        if (!ReadVint(x, record_end, type)) break;
        if (type == kExtraCrypt) {
            e.encrypted = true;
            if (!ParseCrypt(x, record_end, e.crypt, true)) return f;
        } else if (type == kExtraHash) {
            uint64_t hash_type;
            if (ReadVint(x, record_end, hash_type) && hash_type == 0 && record_end - x >= 32) {
                e.blake2_known = true;
                std::memcpy(e.blake2.data(), x, 32);
            }
        } else if (type == kExtraTime) {
            uint64_t time_flags;
            if (ReadVint(x, record_end, time_flags) && (time_flags & 0x02)) {
                const bool unix_time = time_flags & 0x01;
                if (unix_time && record_end - x >= 4)
                    e.mtime = Le32(x);
                else if (!unix_time && record_end - x >= 8)
                    e.mtime = FromFileTime(Le64(x));
            }
        } else if (type == kExtraVersion) {
            uint64_t version_flags, number;
            if (ReadVint(x, record_end, version_flags) && ReadVint(x, record_end, number)) e.file_version = number;
        } else if (type == kExtraRedirection) {
            uint64_t kind, link_flags, length;
            if (ReadVint(x, record_end, kind) && ReadVint(x, record_end, link_flags) &&
                ReadVint(x, record_end, length) && length <= static_cast<uint64_t>(record_end - x)) {
                // 1 Unix symlink, 2 Windows symlink, 3 junction, 4 hard link, 5 file copy.
                e.link = kind <= 3 ? LinkKind::kSymlink : kind == 4 ? LinkKind::kHardLink : LinkKind::kFileCopy;
                std::string target(reinterpret_cast<const char *>(x), static_cast<size_t>(length));
                if (kind == 2 || kind == 3 || kind >= 4)
                    for (auto &c : target)
                        if (c == '\\') c = '/';
                // Junctions and absolute Windows targets ("\??\C:\...") stay absolute
                // and are refused when the link is made.
                if (kind == 3 && !target.empty() && target[0] != '/') target = "/" + target;
                e.link_target = kind > 5 ? "" : target;
                if (kind > 5) e.link = LinkKind::kNone;
            }
        }
        x = record_end;
    }
    f.ok = true;
    return f;
}

struct VolumeWalk {
    bool more_volumes = false;  // the end header says another volume follows
    bool headers_end = false;   // the walk stopped at a header it could not read
};

// Walks one volume's headers, adding entries (or parts of the entry before) to `out`.
void WalkVolume(const VolumeFile &file, uint64_t start, size_t volume_index, bool first, const std::string &password,
                Listing &listing, std::vector<ListedEntry> &out, bool beyond_gap, VolumeWalk &walk) {
    uint64_t pos = start + sizeof kRar5Signature;
    std::unique_ptr<Rar5Keys> keys;
    std::vector<uint8_t> body;
    bool first_file = true;
    for (;;) {
        uint64_t next = 0;
        const HeaderRead r = ReadHeader(file, pos, keys.get(), body, next);
        if (r == HeaderRead::kEnd) return;  // no end header: the volume just ends
        if (r != HeaderRead::kOk) {
            if (!listing.error) listing.error = r == HeaderRead::kBadPassword ? RAR_E_BAD_PASSWORD : RAR_E_BAD_ARCHIVE;
            walk.headers_end = true;
            return;
        }
        const uint8_t *p = body.data(), *end = p + body.size();
        uint64_t type, flags, extra_size = 0, data_size = 0;
        if (!ReadVint(p, end, type) || !ReadVint(p, end, flags) ||
            ((flags & kHasExtra) && !ReadVint(p, end, extra_size)) ||
            ((flags & kHasData) && !ReadVint(p, end, data_size)) || extra_size > static_cast<uint64_t>(end - p) ||
            next > file.size()) {
            if (!listing.error) listing.error = RAR_E_BAD_ARCHIVE;
            walk.headers_end = true;
            return;
        }
        // The file ends inside this header's data: the entry is listed with the data
        // there is (and fails when decoded), and nothing after it can be read.
        const bool cut = data_size > file.size() - next;
        if (cut) data_size = file.size() - next;
        if (type == kCryptHeader) {
            if (first) listing.headers_encrypted = true;
            Rar5Crypt crypt;
            keys = std::make_unique<Rar5Keys>();
            if (!ParseCrypt(p, end, crypt, false)) {
                if (!listing.error) listing.error = RAR_E_BAD_ARCHIVE;
                walk.headers_end = true;
                return;
            }
            bool ok = !password.empty();
            if (ok && !DeriveRar5Keys(password, crypt.salt, crypt.log2_count, *keys)) {
                if (!listing.error) listing.error = RAR_E_NO_MEMORY;
                walk.headers_end = true;
                return;
            }
            if (ok && crypt.has_check && Rar5CheckRecordSound(crypt.check) &&
                std::memcmp(keys->check.data(), crypt.check, 8) != 0) {
                if (!listing.error) listing.error = RAR_E_BAD_PASSWORD;
                walk.headers_end = true;
                return;
            }
            if (!ok) {
                if (!listing.error) listing.error = RAR_E_ENCRYPTED;
                walk.headers_end = true;
                return;
            }
        } else if (type == kMainHeader && first) {
            uint64_t archive_flags = 0;
            ReadVint(p, end, archive_flags);
            listing.is_volume = archive_flags & kArchiveVolume;
            listing.solid = archive_flags & kArchiveSolid;
            listing.later_volume = listing.is_volume && (archive_flags & kArchiveVolumeNumber);
        } else if (type == kFileHeader) {
            FileFields f = ParseFile(p, end, extra_size);
            if (!f.ok) {
                if (!listing.error) listing.error = RAR_E_BAD_ARCHIVE;
                walk.headers_end = true;
                return;
            }
            DataPart part{volume_index, next, data_size, {}};
            std::memcpy(part.iv.data(), f.entry.crypt.iv, 16);
            const bool split_before = flags & kSplitBefore;
            if (first && first_file && split_before) listing.later_volume = true;
            if (split_before && beyond_gap && !out.empty() && out.back().name == f.entry.name) {
                // More of an entry cut by the gap: it is listed once, and fails.
            } else if (split_before && !beyond_gap && !out.empty() && !out.back().parts.empty()) {
                ListedEntry &e = out.back();
                if (e.name != f.entry.name) e.parts_mismatch = true;
                e.parts.push_back(part);
                // Only the last part's header holds the checksum of the whole entry.
                e.crc_known = f.entry.crc_known;
                e.crc32 = f.entry.crc32;
                e.blake2_known = f.entry.blake2_known;
                e.blake2 = f.entry.blake2;
                e.continues_in_missing_volume = flags & kSplitAfter;
            } else {
                f.entry.parts.push_back(part);
                f.entry.continues_in_missing_volume = flags & kSplitAfter;
                out.push_back(std::move(f.entry));
            }
            first_file = false;
            if (cut) {
                if (!out.empty()) out.back().continues_in_missing_volume = false;
                if (!listing.error) listing.error = RAR_E_BAD_ARCHIVE;
                walk.headers_end = true;
                return;
            }
        } else if (type == kServiceHeader) {
            FileFields f = ParseFile(p, end, extra_size);
            if (f.ok && f.entry.name == "CMT" && first) {
                listing.has_comment = true;
                // RAR 5 keeps comments stored; a compressed or encrypted one is left unread.
                if (f.entry.method == 0 && !f.entry.encrypted && data_size <= kMaxComment) {
                    listing.comment.resize(static_cast<size_t>(data_size));
                    if (!file.Read(next, listing.comment.data(), listing.comment.size())) listing.comment.clear();
                    while (!listing.comment.empty() && listing.comment.back() == '\0') listing.comment.pop_back();
                }
            }
        } else if (type == kEndHeader) {
            uint64_t end_flags = 0;
            ReadVint(p, end, end_flags);
            walk.more_volumes = end_flags & kEndNotLast;
            return;
        }
        if (cut) {
            if (!listing.error) listing.error = RAR_E_BAD_ARCHIVE;
            walk.headers_end = true;
            return;
        }
        pos = next + data_size;
    }
}

// ---- RAR 1.5-4: HEAD_CRC(2) HEAD_TYPE(1) HEAD_FLAGS(2) HEAD_SIZE(2) [ADD_SIZE(4)], the
// block's fields, then its data. Facts from the RAR 1.5-4 format notes that libarchive's
// and unar's readers document.

constexpr uint8_t kRar4Main = 0x73, kRar4File = 0x74, kRar4Service = 0x7a, kRar4End = 0x7b;
constexpr uint16_t kRar4MainVolume = 0x0001, kRar4MainSolid = 0x0008, kRar4MainNewNumbering = 0x0010,
                   kRar4MainPassword = 0x0080, kRar4MainFirstVolume = 0x0100;
constexpr uint16_t kRar4SplitBefore = 0x0001, kRar4SplitAfter = 0x0002, kRar4Password = 0x0004, kRar4Solid = 0x0010,
                   kRar4Directory = 0x00e0, kRar4Large = 0x0100, kRar4Unicode = 0x0200, kRar4Salt = 0x0400,
                   kRar4Version = 0x0800, kRar4LongBlock = 0x8000;

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void AppendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// RAR 3's encoded Unicode name, which follows the 8-bit name and a NUL: a high byte, then
// groups of four 2-bit ops (a flags byte first): a low byte with high 0, a low byte with
// the high byte, a whole 16-bit unit, or a run copied from the 8-bit name (with a
// correction added to each byte and the high byte, when the run's length byte has 0x80).
std::string DecodeRar3Name(const uint8_t *oem, size_t oem_size, const uint8_t *enc, size_t n) {
    std::vector<uint16_t> units;
    if (n == 0) return "";
    const uint8_t high = enc[0];
    size_t pos = 1;
    unsigned flags = 0, flag_bits = 0;
    while (pos < n && units.size() < 4096) {
        if (flag_bits == 0) {
            flags = enc[pos++];
            flag_bits = 8;
            if (pos >= n) break;
        }
        switch (flags >> 6) {
            case 0:
                units.push_back(enc[pos++]);
                break;
            case 1:
                units.push_back(static_cast<uint16_t>(enc[pos++] | high << 8));
                break;
            case 2:
                if (pos + 1 >= n) return "";
                units.push_back(static_cast<uint16_t>(enc[pos] | enc[pos + 1] << 8));
                pos += 2;
                break;
            default: {
                const uint8_t length = enc[pos++];
                if (length & 0x80) {
                    if (pos >= n) return "";
                    const uint8_t correction = enc[pos++];
                    for (unsigned i = 0; i < (length & 0x7fu) + 2 && units.size() < oem_size; ++i)
                        units.push_back(static_cast<uint16_t>(((oem[units.size()] + correction) & 0xff) | high << 8));
                } else {
                    for (unsigned i = 0; i < length + 2u && units.size() < oem_size; ++i)
                        units.push_back(oem[units.size()]);
                }
                break;
            }
        }
        flags = (flags << 2) & 0xff;
        flag_bits -= 2;
    }
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        }
        if (c == 0) break;
        AppendUtf8(out, c);
    }
    return out;
}

int64_t FromDosTime(uint32_t t) {
    if (t == 0) return 0;
    struct tm tm {};
    tm.tm_year = static_cast<int>((t >> 25) & 0x7f) + 80;
    tm.tm_mon = static_cast<int>((t >> 21) & 0x0f) - 1;
    tm.tm_mday = static_cast<int>((t >> 16) & 0x1f);
    tm.tm_hour = static_cast<int>((t >> 11) & 0x1f);
    tm.tm_min = static_cast<int>((t >> 5) & 0x3f);
    tm.tm_sec = static_cast<int>((t & 0x1f) * 2);
    tm.tm_isdst = -1;
    const time_t unix_time = mktime(&tm);
    return unix_time == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(unix_time);
}

// Names that state no encoding, kept as bytes until the archive's code page is known.
struct PendingName {
    size_t entry;
    std::string bytes;
};

// A RAR 1.5-4 comment: stored, or compressed as a short entry of its own (not solid).
std::string DecodeComment(const std::string &packed, uint32_t size, unsigned version, uint8_t method) {
    if (method == 0x30) return packed.substr(0, size);
    std::unique_ptr<Unpacker> unpacker = version == 15                    ? MakeRar15Unpacker()
                                         : version == 20 || version == 26 ? MakeRar20Unpacker(0x10000)
                                         : version == 29 || version == 36 ? MakeRar29Unpacker(0x10000)
                                                                          : nullptr;
    if (!unpacker) return "";
    struct Source final : PackedSource {
        const std::string &bytes;
        size_t at = 0;
        explicit Source(const std::string &b) : bytes(b) {}
        ptrdiff_t Read(uint8_t *out, size_t n) override {
            n = std::min(n, bytes.size() - at);
            std::memcpy(out, bytes.data() + at, n);
            at += n;
            return static_cast<ptrdiff_t>(n);
        }
    } source(packed);
    struct Text final : UnpackedSink {
        std::string text;
        bool Write(const uint8_t *data, size_t n) override {
            text.append(reinterpret_cast<const char *>(data), n);
            return true;
        }
    } text;
    return unpacker->Unpack(source, size, false, text).status == UnpackStatus::kOk ? text.text : "";
}

void WalkRar4Volume(const VolumeFile &file, uint64_t start, size_t volume_index, bool first,
                    const std::string &password, Listing &listing, std::vector<ListedEntry> &out,
                    std::vector<PendingName> &pending, bool beyond_gap, VolumeWalk &walk) {
    uint64_t pos = start + sizeof kRar4Signature;
    bool first_file = true;
    // After a main header that says so, every block is an 8-byte salt and the block
    // encrypted with AES-128-CBC (key and IV from the password and that salt), padded to
    // whole 16-byte blocks.
    bool encrypted = false, decrypted_one = false;
    std::vector<uint8_t> h;
    auto stop = [&](int error) {
        if (!listing.error) listing.error = error;
        walk.headers_end = true;
    };
    while (pos < file.size()) {
        uint64_t consumed = 0;
        if (!encrypted) {
            uint8_t b[7];
            if (file.size() - pos < 7 || !file.Read(pos, b, 7)) return stop(RAR_E_BAD_ARCHIVE);
            const uint16_t size = Le16(b + 5);
            if (size < 7 || size > file.size() - pos) return stop(RAR_E_BAD_ARCHIVE);
            h.resize(size);
            if (!file.Read(pos, h.data(), h.size())) return stop(RAR_E_BAD_ARCHIVE);
            consumed = size;
        } else {
            if (file.size() - pos < 8 + 16) return;  // the volume ends
            uint8_t salt[8], key[16], iv[16], block[16];
            if (!file.Read(pos, salt, 8) || !file.Read(pos + 8, block, 16)) return stop(RAR_E_BAD_ARCHIVE);
            if (!Rar3KeyFromPassword(password, salt, key, iv)) return stop(RAR_E_NO_MEMORY);
            AesCbcDecryptor aes;
            if (!aes.Start(key, 16, iv) || !aes.Decrypt(block, 16)) return stop(RAR_E_NO_MEMORY);
            const int wrong = decrypted_one ? RAR_E_BAD_ARCHIVE : RAR_E_BAD_PASSWORD;
            const uint16_t size = Le16(block + 5);
            const uint64_t padded = (uint64_t{size} + 15) / 16 * 16;
            if (size < 7 || 8 + padded > file.size() - pos) return stop(wrong);
            h.assign(block, block + 16);
            h.resize(static_cast<size_t>(padded));
            if (padded > 16 &&
                (!file.Read(pos + 24, h.data() + 16, h.size() - 16) || !aes.Decrypt(h.data() + 16, h.size() - 16)))
                return stop(RAR_E_BAD_ARCHIVE);
            h.resize(size);
            // Without a check value a wrong password shows as a header that fails its CRC.
            if ((libdeflate_crc32(0, h.data() + 2, h.size() - 2) & 0xffff) != Le16(h.data())) return stop(wrong);
            decrypted_one = true;
            consumed = 8 + padded;
        }
        const uint8_t type = h[2];
        const uint16_t flags = Le16(h.data() + 3), head_size = static_cast<uint16_t>(h.size());
        const bool file_like = type == kRar4File || type == kRar4Service;
        if (file_like && head_size < 32) return stop(RAR_E_BAD_ARCHIVE);
        if ((file_like || type == kRar4Main) &&
            (libdeflate_crc32(0, h.data() + 2, h.size() - 2) & 0xffff) != Le16(h.data()))
            return stop(RAR_E_BAD_ARCHIVE);
        uint64_t data_size = 0;
        if (file_like) {
            data_size = Le32(h.data() + 7);
            if ((flags & kRar4Large) && head_size >= 40) data_size |= static_cast<uint64_t>(Le32(h.data() + 32)) << 32;
        } else if (flags & kRar4LongBlock) {
            if (head_size < 11) return stop(RAR_E_BAD_ARCHIVE);
            data_size = Le32(h.data() + 7);
        }
        const uint64_t next = pos + consumed;
        const bool cut = data_size > file.size() - next;
        if (cut) data_size = file.size() - next;
        if (type == kRar4Main) {
            if (first) {
                listing.is_volume = flags & kRar4MainVolume;
                listing.solid = flags & kRar4MainSolid;
                listing.later_volume =
                    listing.is_volume && (flags & kRar4MainNewNumbering) && !(flags & kRar4MainFirstVolume);
                listing.has_comment = flags & 0x0002;
            }
            if (flags & kRar4MainPassword) {
                if (first) listing.headers_encrypted = true;
                if (password.empty()) return stop(RAR_E_ENCRYPTED);
                encrypted = true;
            }
        } else if (type == kRar4File) {
            // PACK_SIZE(4) UNP_SIZE(4) HOST_OS(1) FILE_CRC(4) FTIME(4) UNP_VER(1) METHOD(1)
            // NAME_SIZE(2) ATTR(4) [HIGH_PACK_SIZE(4) HIGH_UNP_SIZE(4)] NAME [SALT(8)] [EXT_TIME]
            const uint8_t *p = h.data();
            ListedEntry e;
            e.size = Le32(p + 11);
            e.host_os = p[15];
            e.crc_known = true;
            e.crc32 = Le32(p + 16);
            e.mtime = FromDosTime(Le32(p + 20));
            e.version = p[24];
            e.method = p[25] >= 0x30 && p[25] <= 0x35 ? p[25] - 0x30u : 6u;
            const uint16_t name_size = Le16(p + 26);
            const uint32_t attributes = Le32(p + 28);
            size_t at = 32;
            if (flags & kRar4Large) {
                if (head_size < 40) return stop(RAR_E_BAD_ARCHIVE);
                e.size |= static_cast<uint64_t>(Le32(p + 36)) << 32;
                at = 40;
            }
            if (name_size > head_size - at) return stop(RAR_E_BAD_ARCHIVE);
            const uint8_t *name = p + at;
            at += name_size;
            if (flags & kRar4Salt) {
                if (head_size - at < 8) return stop(RAR_E_BAD_ARCHIVE);
                e.has_salt = true;
                std::memcpy(e.salt, p + at, 8);
            }
            const bool dos = e.host_os <= 2;
            e.folder = (flags & kRar4Directory) == kRar4Directory || (dos && (attributes & 0x10));
            if (!e.folder) e.dictionary = uint64_t{0x10000} << ((flags >> 5) & 7);
            e.solid = flags & kRar4Solid;
            e.encrypted = flags & kRar4Password;
            if (flags & kRar4Version) e.file_version = 1;
            if (e.host_os == 3) {
                e.mode = attributes & 0xffff;
                if (e.folder) e.mode = (e.mode & 07777) | 040000;
                if ((e.mode & 0170000) == 0120000) {
                    e.link = LinkKind::kSymlink;
                    e.target_in_data = true;
                }
            } else {
                e.mode = e.folder ? 040755 : (dos && (attributes & 1)) ? 0100444 : 0100644;
            }
            const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(name, 0, name_size));
            bool needs_code_page = false;
            if ((flags & kRar4Unicode) && nul) {
                const size_t oem = static_cast<size_t>(nul - name);
                e.name = DecodeRar3Name(name, oem, nul + 1, name_size - oem - 1);
                if (e.name.empty()) needs_code_page = true;
            } else if ((flags & kRar4Unicode) &&
                       archive_names::is_valid_utf8({reinterpret_cast<const char *>(name), name_size})) {
                e.name.assign(reinterpret_cast<const char *>(name), name_size);
            } else {
                needs_code_page = true;
            }
            const size_t plain = nul ? static_cast<size_t>(nul - name) : name_size;
            // Until the code page is known the bytes stand for the name (to match parts).
            if (needs_code_page) e.name.assign(reinterpret_cast<const char *>(name), plain);
            for (auto &c : e.name)
                if (c == '\\') c = '/';
            while (e.name.size() > 1 && e.name.back() == '/') e.name.pop_back();
            DataPart part{volume_index, next, data_size, {}};
            const bool split_before = flags & kRar4SplitBefore;
            if (first && first_file && split_before) listing.later_volume = true;
            if (split_before && beyond_gap && !out.empty() && out.back().name == e.name) {
                // More of an entry cut by the gap: it is listed once, and fails.
            } else if (split_before && !beyond_gap && !out.empty() && !out.back().parts.empty()) {
                ListedEntry &last = out.back();
                last.parts.push_back(part);
                last.crc32 = e.crc32;  // only the last part's is the whole entry's
                last.continues_in_missing_volume = flags & kRar4SplitAfter;
            } else {
                e.parts.push_back(part);
                e.continues_in_missing_volume = flags & kRar4SplitAfter;
                if (needs_code_page)
                    pending.push_back({out.size(), std::string(reinterpret_cast<const char *>(name), plain)});
                out.push_back(std::move(e));
            }
            first_file = false;
        } else if (type == kRar4Service && first && head_size >= 32 + 3 && std::memcmp(h.data() + 32, "CMT", 3) == 0 &&
                   Le16(h.data() + 26) == 3) {
            // UNP_SIZE(4) at 11, UNP_VER at 24, METHOD at 25, as in a file header.
            listing.has_comment = true;
            const uint32_t unpacked = Le32(h.data() + 11);
            if (data_size <= kMaxComment && unpacked <= kMaxComment && !(flags & kRar4Password)) {
                std::string packed(static_cast<size_t>(data_size), '\0');
                if (file.Read(next, packed.data(), packed.size()))
                    listing.comment = DecodeComment(packed, unpacked, h[24], h[25]);
            }
        } else if (type == kRar4End) {
            walk.more_volumes = flags & 0x0001;
            return;
        }
        if (cut) {
            if (!out.empty() && type == kRar4File) out.back().continues_in_missing_volume = false;
            return stop(RAR_E_BAD_ARCHIVE);
        }
        pos = next + data_size;
    }
}

bool IsRegularFile(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithNoCase(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

int FindSignature(const std::string &path, uint64_t &offset) {
    VolumeFile file(path);
    offset = 0;
    if (!file.ok()) return -1;
    // Almost every archive starts with its signature: only a stub is searched through.
    uint8_t start[8] = {};
    const size_t at_start = static_cast<size_t>(std::min<uint64_t>(file.size(), sizeof start));
    if (at_start >= 7 && file.Read(0, start, at_start) && std::memcmp(start, kRar4Signature, 6) == 0) {
        if (start[6] == 0) return 4;
        if (at_start == 8 && start[6] == 1 && start[7] == 0) return 5;
    }
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file.size(), kStubSearch + 8)));
    if (head.size() < 7 || !file.Read(0, head.data(), head.size())) return 0;
    for (size_t at = 0; at + 7 <= head.size(); ++at) {
        const uint8_t *p = static_cast<const uint8_t *>(std::memchr(head.data() + at, 'R', head.size() - at - 6));
        if (!p) break;
        at = static_cast<size_t>(p - head.data());
        if (std::memcmp(p, kRar4Signature, 6) != 0) continue;
        offset = at;
        if (p[6] == 0) return 4;
        if (p[6] == 1 && at + 8 <= head.size() && p[7] == 0) return 5;
    }
    offset = 0;
    return 0;
}

std::string NextVolumeOf(const std::string &name, const std::string &first) {
    // A self-extracting first volume is followed by volumes named as if it were a .rar.
    if (EndsWithNoCase(first, ".exe") || EndsWithNoCase(first, ".sfx")) {
        const std::string as_rar = first.substr(0, first.size() - 4) + ".rar";
        return NextVolumeName(name == first ? as_rar : name, as_rar);
    }
    return NextVolumeName(name, first);
}

bool ListArchive(const std::string &first, const std::string &password, Listing &out) {
    out = Listing{};
    VolumeFile file(first);
    if (!file.ok()) return false;
    uint64_t start = 0;
    const int family = FindSignature(first, start);
    if (family != 4 && family != 5) {
        out.error = RAR_E_BAD_ARCHIVE;
        return true;
    }
    out.family = family == 4 ? Family::kRar4 : Family::kRar5;
    std::vector<PendingName> pending;
    const auto walk_volume = [&](const VolumeFile &volume, uint64_t volume_start, bool is_first, bool beyond,
                                 VolumeWalk &walk) {
        if (out.family == Family::kRar4)
            WalkRar4Volume(volume, volume_start, out.volumes.size() - 1, is_first, password, out, out.entries, pending,
                           beyond, walk);
        else
            WalkVolume(volume, volume_start, out.volumes.size() - 1, is_first, password, out, out.entries, beyond,
                       walk);
    };
    out.volumes.push_back(first);
    VolumeWalk walk;
    walk_volume(file, start, true, false, walk);
    if (!out.later_volume && !walk.headers_end && out.is_volume) {
        std::string name = first;
        bool gap = false;
        for (size_t found = 1; found < 10000; ++found) {
            const bool goes_on = !out.entries.empty() && out.entries.back().continues_in_missing_volume;
            // RAR 2.0 volumes have no end block: the next volume is looked for by name.
            if (!walk.more_volumes && !goes_on && out.family == Family::kRar5) break;
            name = NextVolumeOf(name, first);
            if (name.empty()) break;
            if (!IsRegularFile(name)) {
                if (gap || !(walk.more_volumes || goes_on)) break;
                // A volume missing amid the set: the ones after it still name their
                // entries, so that each can be said to be unreadable rather than left out.
                gap = true;
                out.first_beyond_gap = out.entries.size();
                std::string later = NextVolumeOf(name, first);
                for (int absent = 0; !later.empty() && absent < 16 && !IsRegularFile(later); ++absent)
                    later = NextVolumeOf(later, first);
                if (later.empty() || !IsRegularFile(later)) break;
                name = later;
            }
            VolumeFile volume(name);
            uint64_t volume_start = 0;
            if (!volume.ok() || FindSignature(name, volume_start) != family) break;
            out.volumes.push_back(name);
            walk = VolumeWalk{};
            walk_volume(volume, volume_start, false, gap, walk);
            if (walk.headers_end) break;
        }
    }
    for (size_t i = std::min(out.first_beyond_gap, out.entries.size()); i < out.entries.size(); ++i)
        out.entries[i].continues_in_missing_volume = true;
    // One code page for the names of the archive that state none.
    if (!pending.empty()) {
        std::vector<std::string_view> names;
        for (const auto &n : pending) names.push_back(n.bytes);
        const archive_names::CodePage page = archive_names::choose(names);
        for (const auto &n : pending) {
            std::string name = archive_names::reads_as_utf8(n.bytes, page) ? n.bytes : page.to_utf8(n.bytes);
            for (auto &c : name)
                if (c == '\\') c = '/';
            while (name.size() > 1 && name.back() == '/') name.pop_back();
            out.entries[n.entry].name = std::move(name);
        }
    }
    return true;
}

}  // namespace unrar
