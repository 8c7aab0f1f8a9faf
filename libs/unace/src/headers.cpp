// headers.cpp: the ACE block framing, main header and file header, each checked field by field.
#include "headers.h"

#include <algorithm>
#include <cstring>

#include "crc32.h"

namespace unace {
namespace {

// Little-endian fields of a header body, each read only after its bounds were checked.
class FieldReader {
public:
    FieldReader(const std::vector<uint8_t> &body, size_t at) : body_(body), at_(at) {}
    bool Has(size_t size) const { return at_ <= body_.size() && body_.size() - at_ >= size; }
    size_t At() const { return at_; }
    void Skip(size_t size) { at_ += size; }
    uint8_t U8() { return body_[at_++]; }
    uint16_t U16() {
        uint16_t v = static_cast<uint16_t>(body_[at_] | body_[at_ + 1] << 8);
        at_ += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | body_[at_ + static_cast<size_t>(i)];
        at_ += 4;
        return v;
    }
    uint64_t U64() {
        uint64_t low = U32();
        return low | uint64_t{U32()} << 32;
    }

private:
    const std::vector<uint8_t> &body_;
    size_t at_;
};

// A candidate main header inside `bytes` at `at`: frames, CRC and fields all check.
bool IsMainHeaderAt(const std::vector<uint8_t> &bytes, size_t at, Block &block, MainHeader &header) {
    if (bytes.size() - at < 4) return false;
    const uint16_t crc = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    const size_t size = static_cast<size_t>(bytes[at + 2] | bytes[at + 3] << 8);
    if (size == 0 || bytes.size() - at - 4 < size) return false;
    if (AceCrc16(bytes.data() + at + 4, size) != crc) return false;
    block.body.assign(bytes.begin() + static_cast<ptrdiff_t>(at + 4),
                      bytes.begin() + static_cast<ptrdiff_t>(at + 4 + size));
    return ParseMainHeader(block, header) == ACE_OK;
}

}  // namespace

Status ReadBlock(FileInput &input, Block &block) {
    block.offset = input.Position();
    if (input.Left() == 0) return ACE_END_OF_ARCHIVE;
    uint8_t frame[4];
    UNACE_TRY(input.ReadExact(frame, 4));
    const uint16_t crc = static_cast<uint16_t>(frame[0] | frame[1] << 8);
    const size_t size = static_cast<size_t>(frame[2] | frame[3] << 8);
    // HEAD_TYPE and HEAD_FLAGS are in every block.
    if (size < 3) return ACE_ERROR_BROKEN_HEADER;
    block.body.resize(size);
    UNACE_TRY(input.ReadExact(block.body.data(), size));
    if (AceCrc16(block.body.data(), size) != crc) return ACE_ERROR_BROKEN_HEADER;
    return ACE_OK;
}

uint64_t AddSize(const Block &block) {
    if (!(block.flags() & kFlagAddSize) || block.type() == kMainBlock) return 0;
    FieldReader fields(block.body, 3);
    const bool wide = (block.flags() & kFlag64Bit) && block.type() >= kFileBlock64;
    if (wide) return fields.Has(8) ? fields.U64() : 0;
    return fields.Has(4) ? fields.U32() : 0;
}

Status ParseMainHeader(const Block &block, MainHeader &header) {
    FieldReader fields(block.body, 0);
    if (!fields.Has(26)) return ACE_ERROR_BROKEN_HEADER;
    if (fields.U8() != kMainBlock) return ACE_ERROR_BROKEN_HEADER;
    header.flags = fields.U16();
    if (header.flags & kFlagAddSize) return ACE_ERROR_BROKEN_HEADER;
    // ACESIGN
    if (std::memcmp(block.body.data() + fields.At(), kAceSignature, sizeof kAceSignature) != 0)
        return ACE_ERROR_BROKEN_HEADER;
    fields.Skip(sizeof kAceSignature);
    header.version_needed = fields.U8();  // VER_EXTRACT
    fields.Skip(1);                       // VER_CREATED
    fields.Skip(1);                       // HOST_CREATED
    header.volume_number = fields.U8();   // VOLUME_NUM
    // TIME_CREATED, RESERVED, the AV string and the main comment are not needed to extract.
    return ACE_OK;
}

Status ParseFileHeader(const Block &block, FileHeader &header) {
    FieldReader fields(block.body, 0);
    const uint8_t type = fields.U8();
    const bool wide = type == kFileBlock64;
    if (type != kFileBlock32 && !wide) return ACE_ERROR_BROKEN_HEADER;
    if (!fields.Has(wide ? 39 - 1 : 31 - 1)) return ACE_ERROR_BROKEN_HEADER;
    header.flags = fields.U16();
    if (!(header.flags & kFlagAddSize)) return ACE_ERROR_BROKEN_HEADER;
    if (wide != static_cast<bool>(header.flags & kFlag64Bit)) return ACE_ERROR_BROKEN_HEADER;
    header.packed_size = wide ? fields.U64() : fields.U32();  // PACK_SIZE
    header.size = wide ? fields.U64() : fields.U32();         // ORIG_SIZE
    header.time = fields.U32();                               // FTIME
    header.attributes = fields.U32();                         // ATTR
    header.crc32 = fields.U32();                              // CRC32
    header.method = fields.U8();                              // TYPE
    fields.Skip(1);                                           // QUAL
    header.parameters = fields.U16();                         // PARM
    fields.Skip(2);                                           // RESERVED
    const uint16_t name_size = fields.U16();                  // FNAME_SIZE
    if (!fields.Has(name_size)) return ACE_ERROR_BROKEN_HEADER;
    const char *name = reinterpret_cast<const char *>(block.body.data() + fields.At());
    header.raw_name.assign(name, strnlen(name, name_size));
    fields.Skip(name_size);
    if (header.flags & kFlagComment) {  // COMM_SIZE, COMMENT
        if (!fields.Has(2)) return ACE_ERROR_BROKEN_HEADER;
        const uint16_t comment_size = fields.U16();
        if (!fields.Has(comment_size)) return ACE_ERROR_BROKEN_HEADER;
        fields.Skip(comment_size);
    }
    if (header.flags & kFileFlagSecurity) {  // security size, security data
        if (!fields.Has(2)) return ACE_ERROR_BROKEN_HEADER;
        const uint16_t security_size = fields.U16();
        if (!fields.Has(security_size)) return ACE_ERROR_BROKEN_HEADER;
    }
    return ACE_OK;
}

Status FindMainHeader(FileInput &input, MainHeader &header) {
    // The prefix search window, plus room for a whole header that starts at its end.
    const uint64_t window = std::min<uint64_t>(input.Size(), kPrefixSearchLimit + 7 + 4 + 0xFFFF);
    if (window < 4 + 26) return ACE_ERROR_NOT_ACE;  // smaller than any main header
    std::vector<uint8_t> bytes(static_cast<size_t>(window));
    input.Seek(0);
    UNACE_TRY(input.ReadExact(bytes.data(), bytes.size()));
    Block block;
    // The header starts 7 bytes before its signature; a decoy signature in a stub is
    // passed over because no valid header frames it.
    const uint8_t *begin = bytes.data();
    const uint8_t *end = begin + bytes.size();
    for (const uint8_t *hit = begin + 7; hit < end;) {
        hit = std::search(hit, end, std::begin(kAceSignature), std::end(kAceSignature));
        if (hit == end) break;
        const size_t at = static_cast<size_t>(hit - begin) - 7;
        if (at > kPrefixSearchLimit) break;
        if (IsMainHeaderAt(bytes, at, block, header)) {
            input.Seek(at + 4 + block.body.size());
            return ACE_OK;
        }
        ++hit;
    }
    // A signature right where a plain archive has it, in a header that fails its checks:
    // an ACE archive with a damaged main header rather than some other file.
    const bool signature_at_start = std::equal(std::begin(kAceSignature), std::end(kAceSignature), begin + 7);
    return signature_at_start ? ACE_ERROR_BROKEN_HEADER : ACE_ERROR_NOT_ACE;
}

}  // namespace unace
