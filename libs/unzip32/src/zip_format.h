// zip_format.h: the on-disk records of a zip archive, their signatures and field readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace unzip32 {

// Signatures, as they read little-endian from the first four bytes of each record.
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndOfCentralSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kDataDescriptorSig = 0x08074b50;

// Fixed sizes of the records (without their variable tails).
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndOfCentralSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kMaxCommentSize = 0xffff;

// General purpose flag bits.
constexpr uint16_t kFlagEncrypted = 1u << 0;
constexpr uint16_t kFlagDataDescriptor = 1u << 3;
constexpr uint16_t kFlagStrongEncryption = 1u << 6;
constexpr uint16_t kFlagUtf8 = 1u << 11;

// Compression methods.
enum Method : uint16_t {
    kStored = 0,
    kShrink = 1,
    kImplode = 6,
    kDeflate = 8,
    kDeflate64 = 9,
    kBzip2 = 12,
    kLzma = 14,
    kZstdOld = 20,
    kZstd = 93,
    kXz = 95,
    kPpmd = 98,
    kAesMarker = 99,
};

// Extra field tags.
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraNtfs = 0x000a;
constexpr uint16_t kExtraExtendedTime = 0x5455;
constexpr uint16_t kExtraInfoZipUnixOld = 0x5855;
constexpr uint16_t kExtraUnicodePath = 0x7075;
constexpr uint16_t kExtraAes = 0x9901;

// "Version made by" hosts whose names use '\' as separator and a code page.
constexpr uint8_t kHostDos = 0, kHostOs2 = 6, kHostUnix = 3, kHostNtfs = 10, kHostVfat = 14;

inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le64(const uint8_t *p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

}  // namespace unzip32
