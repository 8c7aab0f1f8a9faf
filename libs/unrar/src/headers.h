// headers.h: the entries of a RAR archive or volume set as its block headers give them, in
// both header families (RAR 1.5-4 and RAR 5), read whole: names, sizes, checksums, times,
// modes, compression, encryption, links, versions and where each part of an entry's data
// lies; RAR 5's encrypted headers included.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace unrar {

enum class LinkKind { kNone, kSymlink, kHardLink, kFileCopy };

// One piece of an entry's packed data: in one volume, at an offset, of a size. RAR 5
// starts the data's encryption anew in every piece, with the IV its header gives.
struct DataPart {
    size_t volume = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::array<uint8_t, 16> iv{};
};

// The encryption record of an entry (or of the headers).
struct Rar5Crypt {
    unsigned log2_count = 0;
    uint8_t salt[16] = {};
    uint8_t iv[16] = {};
    bool has_check = false;
    uint8_t check[12] = {};  // 8 bytes of check value, 4 of their own checksum
    bool use_mac = false;    // the checksums are HMACs keyed by the password
};

struct ListedEntry {
    std::string name;  // UTF-8, '/'-separated, without a trailing '/'
    bool folder = false;
    uint64_t size = 0;
    bool size_unknown = false;
    uint32_t mode = 0;  // Unix mode bits (type bits included when the archive gives them)
    int64_t mtime = 0;  // seconds since 1970, 0 when not given
    bool crc_known = false;
    uint32_t crc32 = 0;
    bool blake2_known = false;
    std::array<uint8_t, 32> blake2{};
    // RAR 5: the compression version (0: RAR 5.0, 1: RAR 7's longer distances); RAR 1.5-4:
    // the unpack version (15, 20, 26, 29, 36).
    unsigned version = 0;
    unsigned method = 0;  // 0 is "store", 1-5 the compression levels
    // RAR 1.5-4: the host system and, for RAR 3 AES, the salt (without one, RAR 2.0 or
    // RAR 1.5 encryption by the unpack version).
    unsigned host_os = 0;
    bool has_salt = false;
    uint8_t salt[8] = {};
    // A RAR 1.5-4 Unix symbolic link: its target is the entry's data.
    bool target_in_data = false;
    uint64_t dictionary = 0;
    bool solid = false;  // its data goes on from the previous entry's window
    bool encrypted = false;
    Rar5Crypt crypt;
    LinkKind link = LinkKind::kNone;
    std::string link_target;
    uint64_t file_version = 0;  // an older version of a file ("name;n"), 0 for the newest
    std::vector<DataPart> parts;
    bool continues_in_missing_volume = false;
    bool parts_mismatch = false;  // a continuation header that names another entry
    uint64_t packed_size() const {
        uint64_t n = 0;
        for (const auto &p : parts) n += p.size;
        return n;
    }
};

enum class Family { kNone, kRar4, kRar5 };

struct Listing {
    Family family = Family::kNone;
    std::vector<std::string> volumes;
    std::vector<ListedEntry> entries;
    bool solid = false;
    bool is_volume = false;
    bool later_volume = false;
    bool headers_encrypted = false;
    bool has_comment = false;
    // The archive comment (its CMT service header in the first volume), as stored: UTF-8
    // for RAR 5, the archive's code page for RAR 1.5-4; empty when none could be read.
    std::string comment;
    // Set when the headers could not all be read: a RarResult for the header after the
    // last entry listed (damaged header, encrypted headers without a password or with a
    // wrong one), RAR_OK when they could.
    int error = 0;
    // Entries found in volumes after a missing one: listed, but none can be decoded.
    size_t first_beyond_gap = SIZE_MAX;
};

// Where the RAR signature of `path` starts (0, or behind an executable stub within its
// first 4 MiB), and which family it is: 4 for RAR 1.5-4, 5 for RAR 5, 0 for none.
int FindSignature(const std::string &path, uint64_t &offset);

// Reads the headers of the RAR archive `first` and the volumes found beside it, with
// `password` for RAR 5's encrypted headers (RAR 1.5-4 ones are listed as an error for
// now). Returns false when `first` cannot be opened.
bool ListArchive(const std::string &first, const std::string &password, Listing &out);

// The name of the volume that follows `name` in a set whose first volume is `first`, a
// self-extracting first volume (.exe, .sfx) included; empty when there is none.
std::string NextVolumeOf(const std::string &name, const std::string &first);

}  // namespace unrar
