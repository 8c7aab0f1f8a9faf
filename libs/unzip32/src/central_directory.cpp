// central_directory.cpp: finds and validates a zip archive's central directory, once, at open.
#include "central_directory.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "decoders.h"
#include "names.h"
#include "unzip32.h"
#include "zip_format.h"

namespace unzip32 {

bool Member::is_directory() const {
    if (!name.empty() && name.back() == '/') return true;
    if (dos_names() && !name.empty() && name.back() == '\\') return true;
    // A Unix maker's own file type decides: the DOS attribute byte beside it is whatever
    // the writer left there (a file of mode 0 with the folder bit set is still a file).
    if (host == kHostUnix) return ((external_attributes >> 16) & 0170000) == 0040000;
    return (external_attributes & 0x10) != 0;  // the MS-DOS folder attribute
}

bool Member::is_symlink() const { return host == kHostUnix && ((external_attributes >> 16) & 0170000) == 0120000; }

uint32_t Member::unix_mode() const {
    if (host != kHostUnix) return 0;
    return (external_attributes >> 16) & 07777;
}

bool Member::dos_names() const {
    return host == kHostDos || host == kHostOs2 || host == kHostNtfs || host == kHostVfat;
}

const char *method_name(uint16_t method) {
    switch (method) {
        case kStored:
            return "stored";
        case kDeflate:
            return "deflate";
        case kDeflate64:
            return "deflate64";
        case kBzip2:
            return "bzip2";
        case kLzma:
            return "lzma";
        case kZstdOld:
        case kZstd:
            return "zstd";
        case kXz:
            return "xz";
        case kPpmd:
            return "ppmd";
        case 1:
            return "shrink";
        case 2:
        case 3:
        case 4:
        case 5:
            return "reduce";
        case 6:
            return "implode";
        case 10:
            return "tokenize";
        case 18:
            return "terse";
        case 19:
            return "lz77";
        case 96:
            return "jpeg";
        case 97:
            return "wavpack";
        default:
            return "unknown";
    }
}

std::string_view NameStore::add(std::string_view name) {
    const size_t need = name.size() + 1;
    if (need > left_) {
        // A name longer than a block (up to 64 KiB, or a longer Unicode path) gets one of its own.
        const size_t size = std::max(need, kBlock);
        blocks_.push_back(std::make_unique<char[]>(size));
        next_ = blocks_.back().get();
        left_ = size;
    }
    char *at = next_;
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = '\0';
    next_ += need;
    left_ -= need;
    return {at, name.size()};
}

namespace {

// About 160 bytes each: two million members stay within a few hundred megabytes, where a
// directory of minimal headers in a large archive could otherwise ask for gigabytes.
constexpr size_t kMaxMembers = 2'000'000;

// A bounds-checked view of the archive bytes: every read states how much it needs.
struct Bytes {
    std::span<const uint8_t> data;
    bool has(uint64_t pos, uint64_t len) const { return pos <= data.size() && len <= data.size() - pos; }
    const uint8_t *at(uint64_t pos) const { return data.data() + pos; }
};

// Walks the extra fields of one header, calling `fn(tag, body, size)` for each well-formed one.
template <class Fn>
void for_each_extra(const uint8_t *p, size_t size, Fn fn) {
    size_t i = 0;
    while (i + 4 <= size) {
        uint16_t tag = le16(p + i), len = le16(p + i + 2);
        if (i + 4 + len > size) break;
        fn(tag, p + i + 4, size_t(len));
        i += 4 + size_t(len);
    }
}

// How the names of one archive that do not state their encoding are read.
struct NameDecoding {
    archive_names::CodePage page = archive_names::CodePage::cp437();
    bool chosen_by_user = false;
};

// A name's own statement wins: a Unicode path field that matches it, or the UTF-8 flag.
// Names from Unix hosts that are valid UTF-8 are kept as they are (tools there write the
// bytes of the local, UTF-8, names without setting the flag) unless the user named a code
// page, or the archive's other names are in a code page that reads them clearly better.
// Everything else is in the archive's code page.
bool states_its_encoding(const Member &m) {
    return (m.unicode_path && is_valid_utf8(*m.unicode_path)) || ((m.flags & kFlagUtf8) && is_valid_utf8(m.raw_name));
}

std::string decode_name(const Member &m, const NameDecoding &d) {
    if (m.unicode_path && is_valid_utf8(*m.unicode_path)) return std::string(*m.unicode_path);
    if ((m.flags & kFlagUtf8) && is_valid_utf8(m.raw_name)) return std::string(m.raw_name);
    if (!d.chosen_by_user && !m.dos_names() && archive_names::reads_as_utf8(m.raw_name, d.page))
        return std::string(m.raw_name);
    return d.page.to_utf8(m.raw_name);
}

// One code page for the whole archive, from the user's setting or from all its names
// that need one, so that a name reads the same wherever it is shown.
NameDecoding choose_decoding(const std::vector<Member> &members) {
    // Names that may be UTF-8 (see decode_name) say nothing sure about the code page.
    std::vector<std::string_view> undeclared;
    for (const Member &m : members)
        if (!states_its_encoding(m) && (m.dos_names() || !is_valid_utf8(m.raw_name))) undeclared.push_back(m.raw_name);
    NameDecoding d;
    std::optional<archive_names::CodePage> chosen = archive_names::user_choice();
    d.chosen_by_user = chosen.has_value();
    d.page = chosen ? *chosen : archive_names::detect(undeclared);
    return d;
}

uint32_t crc32_of(std::string_view s);

// The Info-ZIP Unicode path field, valid only while it describes the name stored beside it.
std::optional<std::string_view> unicode_path_in(const uint8_t *extra, size_t extra_len, std::string_view raw_name) {
    std::optional<std::string_view> path;
    for_each_extra(extra, extra_len, [&](uint16_t tag, const uint8_t *p, size_t len) {
        if (tag == kExtraUnicodePath && len >= 5 && p[0] == 1 && le32(p + 1) == crc32_of(raw_name))
            path.emplace(reinterpret_cast<const char *>(p + 5), len - 5);
    });
    return path;
}

// Archivers that start from "." store "./name": that is "name" wherever it is shown or
// matched. The root "./" itself stays, as the extraction folder's own entry.
std::string without_dot_prefix(std::string name) {
    size_t n = 0;
    while (name.size() - n > 2 && name.compare(n, 2, "./") == 0) n += 2;
    return name.erase(0, n);
}

// The name as it is listed, matched and written: decoded, then with DOS and Windows '\'
// separators shown as the '/' the files are written with (after decoding: in a double-byte
// code page 0x5c can be a character's second byte), and without a leading "./".
std::string shown_name(const Member &m, const NameDecoding &d) {
    std::string name = decode_name(m, d);
    if (m.dos_names()) std::replace(name.begin(), name.end(), '\\', '/');
    return without_dot_prefix(std::move(name));
}

// The modification time of an NTFS extra field: four reserved bytes, then attributes as
// tag, size and value; tag 1 holds three 64-bit times in 100 ns since 1601, the first the
// modification time.
std::optional<int64_t> ntfs_mtime(const uint8_t *p, size_t len) {
    constexpr uint64_t kTicks = 10'000'000, kFrom1601 = 11'644'473'600;
    for (size_t i = 4; i + 4 <= len;) {
        uint16_t tag = le16(p + i), size = le16(p + i + 2);
        if (i + 4 + size > len) break;
        if (tag == 1 && size >= 24) {
            uint64_t ticks = le64(p + i + 4);
            if (ticks == 0) return std::nullopt;
            return int64_t(ticks / kTicks) - int64_t(kFrom1601);
        }
        i += 4 + size_t(size);
    }
    return std::nullopt;
}

// Reads one central header at `pos` into `m`; returns the position after it, or 0.
uint64_t parse_central_header(const Bytes &b, uint64_t pos, uint64_t end, Member &m, uint32_t &disk, const char *&why) {
    if (!b.has(pos, kCentralHeaderSize) || pos + kCentralHeaderSize > end || le32(b.at(pos)) != kCentralHeaderSig) {
        why = "a central directory header is missing or cut short";
        return 0;
    }
    const uint8_t *h = b.at(pos);
    m.host = h[5];
    m.flags = le16(h + 8);
    m.method = le16(h + 10);
    m.dos_time = le16(h + 12);
    m.dos_date = le16(h + 14);
    m.crc = le32(h + 16);
    m.compressed_size = le32(h + 20);
    m.uncompressed_size = le32(h + 24);
    uint16_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    disk = le16(h + 34);
    m.external_attributes = le32(h + 38);
    m.local_offset = le32(h + 42);
    uint64_t tail = uint64_t(name_len) + extra_len + comment_len;
    if (pos + kCentralHeaderSize + tail > end) {
        why = "a central directory header runs past the directory's end";
        return 0;
    }
    m.raw_name = std::string_view(reinterpret_cast<const char *>(h + kCentralHeaderSize), name_len);
    const uint8_t *extra = h + kCentralHeaderSize + name_len;
    // Unix times are unsigned 32-bit seconds (they reach 2106, not back to 1901).
    std::optional<uint32_t> extended_time, old_unix_time;
    std::optional<int64_t> ntfs_time;
    for_each_extra(extra, extra_len, [&](uint16_t tag, const uint8_t *p, size_t len) {
        if (tag == kExtraZip64) {
            // Only the fields whose 32-bit (16-bit) slot is saturated are present, in this order.
            size_t i = 0;
            auto take = [&](uint64_t &field) {
                if (i + 8 <= len) {
                    field = le64(p + i);
                    i += 8;
                }
            };
            if (m.uncompressed_size == 0xffffffffu) take(m.uncompressed_size);
            if (m.compressed_size == 0xffffffffu) take(m.compressed_size);
            if (m.local_offset == 0xffffffffu) take(m.local_offset);
            if (disk == 0xffff && i + 4 <= len) disk = le32(p + i);
        } else if (tag == kExtraExtendedTime && len >= 5 && (p[0] & 1)) {
            extended_time = le32(p + 1);
        } else if (tag == kExtraNtfs) {
            ntfs_time = ntfs_mtime(p, len);
        } else if (tag == kExtraInfoZipUnixOld && len >= 8) {
            old_unix_time = le32(p + 4);  // access time first, then modification time
        } else if (tag == kExtraAes && len >= 7) {
            m.aes = true;
            m.aes_vendor_version = le16(p);
            m.aes_strength = p[4];
            m.method = le16(p + 5);
        }
    });
    m.unicode_path = unicode_path_in(extra, extra_len, m.raw_name);
    // The time fields in the order of their precision and trust; the DOS time is the rest.
    if (extended_time)
        m.mtime_utc = int64_t(*extended_time);
    else if (ntfs_time)
        m.mtime_utc = ntfs_time;
    else if (old_unix_time)
        m.mtime_utc = int64_t(*old_unix_time);
    return pos + kCentralHeaderSize + tail;
}

// Writers on DOS and Windows store '\\' in one header and '/' in the other, whatever host
// they name: the names are the same once both are read with '/'.
bool same_but_separators(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
        if (x != y) return false;
    }
    return true;
}

// Checks the local header against the central one and finds where the data starts.
bool check_local_header(const Bytes &b, Member &m, uint64_t directory_start, const PartLayout &parts,
                        const NameDecoding &names, NameStore &store, const char *&why) {
    if (!b.has(m.local_offset, kLocalHeaderSize) || m.local_offset + kLocalHeaderSize > directory_start ||
        le32(b.at(m.local_offset)) != kLocalHeaderSig) {
        why = "its local header is missing";
        return false;
    }
    const uint8_t *h = b.at(m.local_offset);
    uint16_t flags = le16(h + 6), method = le16(h + 8);
    uint32_t crc = le32(h + 14);
    uint64_t csize = le32(h + 18), usize = le32(h + 22);
    uint16_t name_len = le16(h + 26), extra_len = le16(h + 28);
    uint64_t data = m.local_offset + kLocalHeaderSize + name_len + extra_len;
    if (data > directory_start) {
        why = "its local header runs into the central directory";
        return false;
    }
    const uint8_t *name = h + kLocalHeaderSize;
    if (!b.has(m.local_offset + kLocalHeaderSize, uint64_t(name_len) + extra_len)) {
        why = "its local header is cut short";
        return false;
    }
    // Some writers store the name in another form in each header, with a Unicode path
    // beside one or both; the names agree when they mean the same, or when the central
    // header's Unicode path vouches for its name. A valid Unicode path in the local header
    // alone still names the member.
    std::string_view local_raw(reinterpret_cast<const char *>(name), name_len);
    std::optional<std::string_view> local_unicode = unicode_path_in(name + name_len, extra_len, local_raw);
    if (local_raw != m.raw_name) {
        Member local = m;
        local.raw_name = local_raw;
        local.unicode_path = local_unicode;
        // A central Unicode path whose CRC matches the central name vouches for the name;
        // writers that add one store the name's other form anywhere.
        bool same = shown_name(local, names) == m.name || (m.unicode_path && is_valid_utf8(*m.unicode_path)) ||
                    same_but_separators(local_raw, m.raw_name);
        if (!same) {
            why = "its local and central names differ";
            return false;
        }
    } else if (local_unicode && is_valid_utf8(*local_unicode) && !states_its_encoding(m)) {
        Member local = m;
        local.unicode_path = local_unicode;
        m.name = store.add(shown_name(local, names));
    }
    for_each_extra(name + name_len, extra_len, [&](uint16_t tag, const uint8_t *p, size_t len) {
        if (tag != kExtraZip64) return;
        size_t i = 0;
        if (usize == 0xffffffffu && i + 8 <= len) {
            usize = le64(p + i);
            i += 8;
        }
        if (csize == 0xffffffffu && i + 8 <= len) {
            csize = le64(p + i);
            i += 8;
        }
    });
    uint16_t central_method = m.aes ? uint16_t(kAesMarker) : m.method;
    if (method != central_method || (flags & kFlagEncrypted) != (m.flags & kFlagEncrypted)) {
        why = "its local and central headers disagree on method or encryption";
        return false;
    }
    // With a data descriptor the local fields may be zero; when filled in they must agree.
    bool deferred = (flags & kFlagDataDescriptor) != 0;
    auto agrees = [&](uint64_t local, uint64_t central) { return local == central || (deferred && local == 0); };
    if (!agrees(crc, m.crc) || !agrees(csize, m.compressed_size) || !agrees(usize, m.uncompressed_size)) {
        why = "its local and central headers disagree on sizes or CRC";
        return false;
    }
    m.data_offset = data;
    m.data_end = parts.advance(data, m.compressed_size);
    if (m.data_end > directory_start) {
        why = "its data runs past the end of the archive's data";
        return false;
    }
    return true;
}

// A member whose sizes and CRC come after its data (flag bit 3): does the data descriptor
// there say otherwise than the central header? Only a descriptor that is really there is
// judged: one with its signature, or, without one, bytes that are not the next header.
// Sizes are 4 bytes each, or 8 in ZIP64 archives; either form that agrees will do.
bool descriptor_disagrees(const Bytes &b, const Member &m, uint64_t directory_start, const PartLayout &parts) {
    uint64_t at = m.data_end;
    if (!parts.empty()) {
        const size_t k = parts.part_at(at);
        if (at + 24 > parts.starts[k] + parts.sizes[k]) return false;  // on the next part: not looked at
    }
    if (!b.has(at, 4) || at + 4 > directory_start) return false;
    const uint32_t first = le32(b.at(at));
    if (first == kDataDescriptorSig) {
        at += 4;
    } else if (first == kLocalHeaderSig || first == kCentralHeaderSig) {
        return false;  // no descriptor was written
    }
    auto matches = [&](size_t width) {
        if (at + 4 + 2 * width > directory_start || !b.has(at, 4 + 2 * width)) return false;
        const uint8_t *d = b.at(at);
        const uint64_t csize = width == 8 ? le64(d + 4) : le32(d + 4);
        const uint64_t usize = width == 8 ? le64(d + 4 + width) : le32(d + 4 + width);
        return le32(d) == m.crc && csize == m.compressed_size && usize == m.uncompressed_size;
    };
    if (at + 12 > directory_start) return false;
    return !matches(4) && !matches(8);
}

}  // namespace

namespace {
uint32_t crc32_of(std::string_view s) {
    uint32_t c = 0xffffffffu;
    for (char ch : s) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}
}  // namespace

namespace {

// End of central directory: the last signature whose comment ends the file. A record
// followed by stray bytes is taken only when no exact one exists, and one whose comment
// runs past the file's end (a comment cut short, or a wrong length) only when neither
// does; `comment_cut` then says so. UINT64_MAX: none.
uint64_t find_end_record(const Bytes &b, bool *comment_cut = nullptr) {
    const uint64_t size = b.data.size();
    uint64_t eocd = UINT64_MAX, loose = UINT64_MAX, cut = UINT64_MAX;
    if (size >= kEndOfCentralSize) {
        uint64_t lowest = size > kEndOfCentralSize + kMaxCommentSize ? size - kEndOfCentralSize - kMaxCommentSize : 0;
        for (uint64_t p = size - kEndOfCentralSize + 1; p-- > lowest;) {
            if (le32(b.at(p)) != kEndOfCentralSig) continue;
            uint64_t end = p + kEndOfCentralSize + le16(b.at(p + 20));
            if (end == size) {
                eocd = p;
                break;
            }
            if (end < size && loose == UINT64_MAX) loose = p;
            if (end > size && cut == UINT64_MAX) cut = p;
        }
    }
    if (eocd != UINT64_MAX) return eocd;
    if (loose != UINT64_MAX) return loose;
    if (comment_cut) *comment_cut = cut != UINT64_MAX;
    return cut;
}

// The ZIP64 end record that the locator just before the classic record leads to, or
// UINT64_MAX when there is none that is valid. Four bytes "PK\6\7" before the classic
// record may as well be the end of a member's name or of anything else: only a locator that
// leads to a record with the large record's signature and a size that fits before the
// locator counts (where the locator's offset is off, by a stub in front, the record is
// looked for right before the locator). `located`: the signature was there.
uint64_t find_zip64_end(const Bytes &b, uint64_t eocd, bool &located) {
    located = eocd >= kZip64LocatorSize && le32(b.at(eocd - kZip64LocatorSize)) == kZip64LocatorSig;
    if (!located) return UINT64_MAX;
    const uint64_t locator = eocd - kZip64LocatorSize;
    auto valid = [&](uint64_t at) {
        if (at == UINT64_MAX || !b.has(at, kZip64EndSize) || at + kZip64EndSize > locator) return false;
        if (le32(b.at(at)) != kZip64EndSig) return false;
        // The record's size counts what follows its first 12 bytes (44 and any extensible data).
        uint64_t record = le64(b.at(at + 4));
        return record >= kZip64EndSize - 12 && record <= locator - at - 12;
    };
    uint64_t declared = le64(b.at(locator + 8));
    if (valid(declared)) return declared;
    uint64_t expected = locator >= kZip64EndSize ? locator - kZip64EndSize : UINT64_MAX;
    if (valid(expected)) return expected;
    return UINT64_MAX;
}

}  // namespace

uint32_t end_record_disk(std::span<const uint8_t> data) {
    Bytes b{data};
    uint64_t eocd = find_end_record(b);
    if (eocd == UINT64_MAX) return 0;
    bool located = false;
    uint64_t at = find_zip64_end(b, eocd, located);
    if (at != UINT64_MAX) return le32(b.at(at + 16));
    return le16(b.at(eocd + 4));
}

namespace {

// Gives back the pages of a read-only file mapping behind a cursor that moves forward through
// it: reading a directory of a few hundred thousand members passes over tens of megabytes,
// which would otherwise all count in the process's memory at once, on top of the members
// being built. A page touched again after it was given back is read back from the page
// cache, so a cursor that jumps back costs time, never a wrong byte.
class ReleaseBehind {
public:
    ReleaseBehind(std::span<const uint8_t> data, bool mapped) : data_(data), mapped_(mapped) {}
    void reached(const void *at) {
        if (!mapped_) return;
        const uint8_t *p = static_cast<const uint8_t *>(at);
        if (p < data_.data() || p > data_.data() + data_.size()) return;
        const size_t offset = size_t(p - data_.data());
        if (offset < from_ + kStep) return;
        release_mapped(data_.subspan(from_, offset - from_));
        from_ = offset;
    }
    void reached(uint64_t offset) {
        if (offset <= data_.size()) reached(data_.data() + offset);
    }
    void restart() { from_ = 0; }

private:
    static constexpr size_t kStep = size_t(1) << 20;
    std::span<const uint8_t> data_;
    bool mapped_;
    size_t from_ = 0;
};

}  // namespace

OpenResult read_central_directory(std::span<const uint8_t> data, const PartLayout &parts, bool mapped) {
    Bytes b{data};
    OpenResult r;
    const uint64_t size = data.size();
    auto fail = [&](int32_t code, std::string text) {
        r.archive.reset();
        r.error = {code, std::move(text)};
        return std::move(r);
    };
    // Where disk `d` of a split set begins; offsets in the records are relative to it.
    const bool joined = !parts.empty();
    auto disk_start = [&](uint64_t d) { return d < parts.starts.size() ? parts.starts[d] : 0; };

    bool comment_cut = false;
    uint64_t eocd = find_end_record(b, &comment_cut);
    if (eocd == UINT64_MAX) {
        if (size >= 4 && le32(b.at(0)) == kLocalHeaderSig)
            return fail(UZ_UNEXPECTED_EOF, "the archive ends early: its central directory is missing");
        return fail(UZ_NOT_FOUND, "not a zip archive");
    }
    const uint8_t *e = b.at(eocd);
    uint32_t this_disk = le16(e + 4), directory_disk = le16(e + 6);
    uint64_t total = le16(e + 10);
    uint64_t directory_size = le32(e + 12), directory_offset = le32(e + 16);
    uint64_t directory_end = eocd;
    uint64_t on_this_disk = le16(e + 8);

    // ZIP64: the locator sits just before the classic record and points at the large one.
    // Bytes that only look like a locator are part of the directory, unless the classic
    // record's saturated fields say that a large record must be there.
    bool located = false;
    uint64_t at = find_zip64_end(b, eocd, located);
    const bool needs_zip64 = directory_size == 0xffffffffu || directory_offset == 0xffffffffu;
    if (located && at == UINT64_MAX && needs_zip64) return fail(UZ_FORMAT_ERROR, "its ZIP64 end record is missing");
    if (at != UINT64_MAX) {
        const uint8_t *z = b.at(at);
        // The large record holds the real disk fields; writers fill the classic ones with
        // anything (0xffff, or leftovers), so they say nothing once it is valid.
        this_disk = le32(z + 16);
        directory_disk = le32(z + 20);
        on_this_disk = le64(z + 24);
        total = le64(z + 32);
        directory_size = le64(z + 40);
        directory_offset = le64(z + 48);
        directory_end = at;
        r.archive.emplace();
        r.archive->zip64 = true;
    } else {
        r.archive.emplace();
    }
    Archive &a = *r.archive;
    if (comment_cut) a.warnings.push_back("the comment length of its end record runs past the end of the file");
    // One file holds the whole archive, or every part of a split set was joined in order.
    const bool spanned = joined ? this_disk + 1 != parts.starts.size() || directory_disk > this_disk
                                : this_disk != 0 || directory_disk != 0 || on_this_disk != total;
    if (!spanned) {
        // The directory's offset is relative to its own disk; a joined set has no stub.
        directory_offset += disk_start(directory_disk);
    }

    // The directory ends where the end records begin; a stub in front shifts every offset.
    // The parts of a split set have none, and their directory may run from one part into
    // the next: it begins where its offset says.
    if (directory_size > directory_end)
        return fail(UZ_FORMAT_ERROR, "its central directory is larger than the archive");
    uint64_t directory_start = directory_end - directory_size;
    if (joined && !spanned) {
        directory_start = parts.skip_page_end(directory_offset);
        if (directory_start > directory_end)
            return fail(UZ_FORMAT_ERROR, "its central directory lies outside the archive");
        directory_offset = directory_start;
    } else if (directory_offset > directory_start) {
        if (b.has(directory_offset, 4) && le32(b.at(directory_offset)) == kCentralHeaderSig) {
            directory_start = directory_offset;  // bytes between directory and end record
            a.warnings.push_back("its end record gives the central directory's size as " +
                                 std::to_string(directory_size) + " bytes, but it starts " +
                                 std::to_string(directory_end - directory_offset) + " bytes before the end record");
        } else
            return fail(UZ_FORMAT_ERROR, "its central directory lies outside the archive");
    }
    a.prefix = directory_start - directory_offset;
    if (total > directory_size / kCentralHeaderSize + 1 && !(total == 0xffff && !a.zip64))
        return fail(UZ_FORMAT_ERROR, "it declares more members than its directory can hold");

    // Headers until the directory's bytes run out; the declared count must agree (modulo
    // 65,536 without ZIP64, since some writers wrap it).
    std::vector<uint32_t> disks;
    // Reserved at once (the count is bounded by the directory's size, checked above): growing
    // by doubling would hold the old and the new array at the peak.
    const uint64_t expected = std::min<uint64_t>(total, kMaxMembers);
    a.members.reserve(size_t(expected));
    disks.reserve(size_t(expected));
    const char *why = "";
    uint64_t pos = directory_start;
    ReleaseBehind behind(data, mapped);
    while (pos < directory_end && pos + 4 <= size && le32(b.at(pos)) == kCentralHeaderSig) {
        if (a.members.size() == kMaxMembers)
            return fail(UZ_NO_MEMORY, "it holds more members than this library keeps in memory at once");
        Member m;
        uint32_t disk = 0;
        uint64_t next = parse_central_header(b, pos, directory_end, m, disk, why);
        if (next == 0) return fail(UZ_FORMAT_ERROR, std::string("its central directory is damaged: ") + why);
        // Writers of split sets keep each header on one part (the view has zeros between parts).
        if (joined && next > parts.starts[parts.part_at(pos)] + parts.sizes[parts.part_at(pos)])
            return fail(UZ_FORMAT_ERROR, "its central directory is damaged: a header is split between two parts");
        if (joined && !spanned && disk <= this_disk) {
            m.local_offset += disk_start(disk);
            disk = 0;
        }
        m.local_offset += a.prefix;
        a.members.push_back(std::move(m));
        disks.push_back(disk);
        pos = parts.skip_page_end(next);
        behind.reached(pos);
    }
    if (pos < directory_end && !a.members.empty())
        a.warnings.push_back("its end record gives the central directory's size as " +
                             std::to_string(directory_end - directory_start) + " bytes, but its headers take " +
                             std::to_string(pos - directory_start));
    uint64_t found = a.members.size();
    if (a.zip64 ? found != total : (found & 0xffff) != (total & 0xffff)) {
        if (found < total) return fail(UZ_FORMAT_ERROR, "its central directory holds fewer members than it declares");
        return fail(UZ_FORMAT_ERROR, "its central directory holds more members than it declares");
    }

    // Each pass below reads the directory (the stored names) from its start again.
    behind.restart();
    const NameDecoding names = choose_decoding(a.members);
    behind.restart();
    for (Member &m : a.members) {
        m.name = a.names.add(shown_name(m, names));
        behind.reached(m.raw_name.data());
    }
    behind.restart();
    // Local headers lie before the directory, in the directory's order as writers put them.
    ReleaseBehind local_behind(data, mapped);
    size_t descriptor_faults = 0;
    for (size_t i = 0; i < a.members.size(); ++i) {
        Member &m = a.members[i];
        behind.reached(m.raw_name.data());
        local_behind.reached(m.local_offset);
        if (m.raw_name.empty() || m.name.find('\0') != std::string_view::npos) {
            // Nothing to name the member by, or a name cut by a zero byte that no file
            // system can hold: the member is damaged, in a test as in an extraction.
            m.fault = MemberFault::damaged;
            m.fault_text = "member without a usable name";
        } else if (spanned || disks[i] != 0) {
            m.fault = MemberFault::spanned;
            m.fault_text = "it is part of a spanned archive, which is not supported";
        } else if (!check_local_header(b, m, directory_start, parts, names, a.names, why)) {
            m.fault = MemberFault::damaged;
            m.fault_text = why;
        } else if ((m.flags & kFlagDataDescriptor) && descriptor_disagrees(b, m, directory_start, parts)) {
            // The central header is what the members are read by; the log says they differ.
            constexpr size_t kNamed = 10;
            if (++descriptor_faults <= kNamed) {
                std::string name(m.name);
                for (char &c : name)
                    if (uint8_t(c) < 0x20 || c == 0x7f) c = '?';
                a.warnings.push_back("the data descriptor of " + name +
                                     " disagrees with its central header on sizes or CRC");
            }
        }
    }

    if (descriptor_faults > 10)
        a.warnings.push_back("and " + std::to_string(descriptor_faults - 10) + " more data descriptors disagree");

    // No two members may share bytes: that is how overlapping zip bombs multiply their data.
    std::vector<size_t> order;
    for (size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].fault == MemberFault::none) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return a.members[x].local_offset < a.members[y].local_offset; });
    // A writer that lists one member twice shares nothing between two members: the second
    // entry is the same member, read once (so that it cannot multiply the work either).
    auto same_member = [&](const Member &x, const Member &y) {
        return x.local_offset == y.local_offset && x.compressed_size == y.compressed_size &&
               x.uncompressed_size == y.uncompressed_size && x.crc == y.crc && x.method == y.method &&
               x.flags == y.flags && x.raw_name == y.raw_name;
    };
    uint64_t reach = 0;
    size_t reacher = SIZE_MAX, previous = SIZE_MAX;
    for (size_t i : order) {
        Member &m = a.members[i];
        if (previous != SIZE_MAX && same_member(a.members[previous], m)) {
            m.duplicate = true;
            continue;
        }
        previous = i;
        if (reacher != SIZE_MAX && m.local_offset < reach) {
            for (size_t k : {i, reacher}) {
                a.members[k].fault = MemberFault::overlapping;
                a.members[k].fault_text = "its data overlaps another member's";
            }
        }
        uint64_t end = m.data_end;
        if (end > reach || reacher == SIZE_MAX) {
            reach = std::max(reach, end);
            reacher = i;
        }
    }
    return r;
}

}  // namespace unzip32
