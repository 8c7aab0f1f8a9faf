// ace_writer.h: a small ACE archive writer for tests: stored and ACE 1.0 LZ77 entries,
// solid and encrypted archives, self-extractor prefixes, and deliberately bad headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace acetest {

using Bytes = std::vector<uint8_t>;

// A stretch of an ACE 2.0 (method 2) entry coded in one mode.
struct Segment {
    unsigned mode = 0;        // 0 LZ77, 3..6 SOUND_8/16/32A/32B, 7 PIC
    Bytes data;               // SOUND: a multiple of 4 bytes
    unsigned pic_width = 0;   // PIC: bytes per row (data: whole rows, except at the entry's end)
    unsigned pic_planes = 1;  // PIC: bytes per pixel
};

struct WriterEntry {
    std::string name;  // stored as given (use '\' as ACE does)
    Bytes data;
    unsigned method = 1;            // 0 stored, 1 LZ77, 2 ACE 2.0 blocked (from `segments`)
    std::vector<Segment> segments;  // method 2: data is their concatenation
    unsigned dictionary_bits = 20;
    bool folder = false;
    std::string password;  // encrypts the entry when not empty
    // Overrides for damaged entries.
    bool override_crc = false;
    uint32_t crc32 = 0;
    bool override_size = false;
    uint64_t size = 0;         // ORIG_SIZE written
    int parameters = -1;       // PARM written (else from dictionary_bits)
    Bytes comment;             // a file comment's bytes (kept as they are: only skipped)
    bool wide_header = false;  // a type 3 header with 64-bit sizes
};

struct WriterOptions {
    bool solid = false;
    // Pad every file header with 4 reserved bytes, which Debian's unace 1.2 build needs.
    bool pad_file_headers = true;
    Bytes prefix;                  // written before the main header (a self-extractor stub)
    Bytes main_comment;            // the main comment's bytes (kept as they are: only skipped)
    bool recovery_record = false;  // a recovery record block after the last entry
};

// The ACE CRC-32: the standard CRC-32 register without its final inversion.
uint32_t AceCrc32(const uint8_t *data, size_t size, uint32_t crc = 0xFFFFFFFFu);

// The LZ77 stream of `data` (ORIG_SIZE bytes), with matches reaching back into `history`
// (the solid stream before it) when it is not empty.
Bytes EncodeLz77(const Bytes &history, const Bytes &data, unsigned dictionary_bits);

// The method-2 stream of the segments, in order (an LZ77 segment may copy from all
// earlier output of the entry, SOUND and PIC output included).
Bytes EncodeBlocked(const std::vector<Segment> &segments, unsigned dictionary_bits);

// Concatenates the segments' data (an entry's content).
Bytes SegmentData(const std::vector<Segment> &segments);

Bytes WriteArchive(const std::vector<WriterEntry> &entries, const WriterOptions &options = {});

// Test data: text-like bytes (compressible), random bytes (not).
Bytes TextData(size_t size, uint32_t seed);
Bytes RandomData(size_t size, uint32_t seed);

bool WriteFile(const std::string &path, const Bytes &bytes);
Bytes ReadFile(const std::string &path);

}  // namespace acetest
