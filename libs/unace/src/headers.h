// headers.h: the ACE block framing, main header and file header, each checked field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_input.h"
#include "status.h"

namespace unace {

inline constexpr uint8_t kAceSignature[7] = {'*', '*', 'A', 'C', 'E', '*', '*'};
// A self-extractor stub (or any prefix) is searched this far for the main header.
inline constexpr uint64_t kPrefixSearchLimit = 512 * 1024;

enum BlockType : uint8_t {
    kMainBlock = 0,
    kFileBlock32 = 1,
    kRecoveryBlock32 = 2,
    kFileBlock64 = 3,
    kRecoveryBlock64 = 4,
    kRecoveryBlock64b = 5,
};

// Flags every block type shares.
inline constexpr uint16_t kFlagAddSize = 0x0001;
inline constexpr uint16_t kFlagComment = 0x0002;
inline constexpr uint16_t kFlag64Bit = 0x0004;
// Main header flags.
inline constexpr uint16_t kMainFlagMultiVolume = 0x0800;
inline constexpr uint16_t kMainFlagSolid = 0x8000;
// File header flags.
inline constexpr uint16_t kFileFlagSecurity = 0x0400;
inline constexpr uint16_t kFileFlagContinued = 0x1000;
inline constexpr uint16_t kFileFlagContinues = 0x2000;
inline constexpr uint16_t kFileFlagEncrypted = 0x4000;

inline constexpr uint32_t kAttributeFolder = 0x10;

// One block's header: HEAD_SIZE bytes from HEAD_TYPE on, its CRC-16 already checked.
struct Block {
    uint64_t offset = 0;  // file position of HEAD_CRC
    std::vector<uint8_t> body;
    uint8_t type() const { return body[0]; }
    uint16_t flags() const { return static_cast<uint16_t>(body[1] | body[2] << 8); }
};

struct MainHeader {
    uint16_t flags = 0;
    uint8_t version_needed = 0;
    uint8_t volume_number = 0;
    bool solid() const { return flags & kMainFlagSolid; }
    bool multi_volume() const { return flags & kMainFlagMultiVolume; }
};

struct FileHeader {
    uint16_t flags = 0;
    uint64_t packed_size = 0;  // the data that follows this header, in this volume
    uint64_t size = 0;         // the whole entry after extraction
    uint32_t time = 0;
    uint32_t attributes = 0;
    uint32_t crc32 = 0;
    uint8_t method = 0;
    uint16_t parameters = 0;
    std::string raw_name;  // as stored, up to the first NUL
    bool is_folder() const { return attributes & kAttributeFolder; }
    unsigned dictionary_bits() const { return 10 + (parameters & 15); }
};

// Reads the next block at the input's position. ACE_END_OF_ARCHIVE when the file ends
// exactly there; ACE_ERROR_TRUNCATED when it ends inside the block's header;
// ACE_ERROR_BROKEN_HEADER for a size too small to hold the common fields or a CRC-16
// that does not match.
Status ReadBlock(FileInput &input, Block &block);

// The data area that follows a block (0 for the main header). Blocks of unknown types
// are skipped by it too.
uint64_t AddSize(const Block &block);

Status ParseMainHeader(const Block &block, MainHeader &header);
Status ParseFileHeader(const Block &block, FileHeader &header);

// Finds the main header (at offset 0, else after a foreign prefix of up to
// kPrefixSearchLimit) and leaves the input just after it. ACE_ERROR_NOT_ACE when none passes.
Status FindMainHeader(FileInput &input, MainHeader &header);

}  // namespace unace
