// central_directory.h: finds and validates a zip archive's central directory, once, at open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "split_set.h"

namespace unzip32 {

// Why a member cannot be processed, found while validating the directory.
enum class MemberFault : uint8_t {
    none,
    damaged,      // its headers are inconsistent or out of range (code 3)
    overlapping,  // its data overlaps another member's (code 3)
    spanned,      // it lives on another part of a spanned set (code 81)
};

// One per member, kept for the whole call: an archive of two million members holds two
// million of these, so nothing in it owns memory of its own. The texts are views: the stored
// name and Unicode path into the archive's bytes (which outlive the directory), the decoded
// name into the directory's name store.
struct Member {
    std::string_view raw_name;  // the name's bytes as stored
    std::string_view name;      // the name in UTF-8, followed by a zero byte
    uint8_t host = 0;           // high byte of "version made by"
    uint16_t flags = 0;
    uint16_t method = 0;  // the real method (for AES, the one inside the AES field)
    uint16_t dos_time = 0, dos_date = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0, uncompressed_size = 0;
    uint64_t local_offset = 0;  // absolute position of the local header
    uint64_t data_offset = 0;   // absolute position of the (possibly encrypted) data
    // Just past the data: data_offset + compressed_size, unless the data runs from one part
    // of a split set into the next, over the zeros that end a part's last page.
    uint64_t data_end = 0;
    uint32_t external_attributes = 0;
    std::optional<int64_t> mtime_utc;              // from the extended timestamp field
    std::optional<std::string_view> unicode_path;  // a Unicode path field that matches raw_name
    bool aes = false;
    uint8_t aes_strength = 0;         // 1, 2, 3: 128, 192, 256 bits
    uint16_t aes_vendor_version = 0;  // 2 (AE-2) carries no CRC
    MemberFault fault = MemberFault::none;
    const char *fault_text = "";  // a sentence of the reader's own, never freed
    // A second central entry for the very member of an earlier one (same local header,
    // sizes, CRC and name): read once, through the earlier entry.
    bool duplicate = false;

    bool encrypted() const { return flags & 1u; }
    bool is_directory() const;
    bool is_symlink() const;
    // Unix permission bits, or 0 when the archive carries none.
    uint32_t unix_mode() const;
    // The DOS read-only attribute, which a member without Unix permissions may carry.
    bool dos_read_only() const { return unix_mode() == 0 && (external_attributes & 0x01); }
    bool dos_names() const;
};

// The decoded names of one archive, end to end with a zero after each, in blocks that never
// move: a member's name stays where it was put while more are added.
class NameStore {
public:
    std::string_view add(std::string_view name);

private:
    static constexpr size_t kBlock = size_t(64) << 10;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t left_ = 0;  // free bytes at the end of the last block
    char *next_ = nullptr;
};

struct Archive {
    std::vector<Member> members;
    NameStore names;      // where members' names point
    uint64_t prefix = 0;  // bytes before the archive proper (a self-extracting stub)
    bool zip64 = false;
    // Inconsistencies that were read past (the records still lead to every member), each
    // a sentence for the log.
    std::vector<std::string> warnings;
};

// An archive-level failure: the return code and a sentence saying why.
struct OpenError {
    int32_t code;
    std::string text;
};

// Reads the central directory of `data` and checks it whole: every member's headers in
// range and in agreement, no two members sharing bytes, counts that fit the bytes.
// Members that fail carry their fault; a directory that cannot be read at all gives an error.
struct OpenResult {
    std::optional<Archive> archive;
    OpenError error{0, {}};
};
// `parts`: for the parts of a split set mapped into `data`, where each lies (empty for an
// archive in one file).
// `mapped`: `data` is a read-only file mapping, whose pages may be given back as they are read.
OpenResult read_central_directory(std::span<const uint8_t> data, const PartLayout &parts = {}, bool mapped = false);

// The number of the part that holds the end record (0 for an archive in one file, or when
// there is no end record).
uint32_t end_record_disk(std::span<const uint8_t> data);

const char *method_name(uint16_t method);

}  // namespace unzip32
