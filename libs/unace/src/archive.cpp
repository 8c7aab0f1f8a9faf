// archive.cpp: one open archive: its entries in order, each skipped, tested or extracted once.
#include "archive.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "crc32.h"
#include "entry_decoder.h"
#include "names.h"
#include "output_file.h"

namespace unace {
namespace {

// The CRC of everything decoded, and the file when there is one. A failed write stops
// the writing, not the decoding: a solid archive's later entries need this one's bytes.
class CheckingSink : public OutputSink {
public:
    explicit CheckingSink(OutputSink *file) : file_(file) {}
    Status Write(const uint8_t *data, size_t size) override {
        crc_ = AceCrc32(crc_, data, size);
        if (file_ && write_error_ == ACE_OK) write_error_ = file_->Write(data, size);
        return ACE_OK;
    }
    uint32_t Crc() const { return crc_; }
    Status WriteError() const { return write_error_; }

private:
    OutputSink *file_;
    uint32_t crc_ = kAceCrcStart;
    Status write_error_ = ACE_OK;
};

void CopyText(char *field, size_t field_size, const std::string &text) {
    const size_t n = text.size() < field_size - 1 ? text.size() : field_size - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, field_size - n);
}

}  // namespace

namespace {

// The stored names of every entry, walked through the headers alone (data is skipped by
// its size), as far as they can be read: a damaged header is met again, and reported, by
// the real reading.
std::vector<std::string> ReadAllNames(const std::string &path) {
    constexpr size_t kMaxNames = 200000;
    std::vector<std::string> names;
    VolumeSet volumes;
    if (volumes.Open(path) != ACE_OK) return names;
    while (names.size() < kMaxNames) {
        Block block;
        Status status = ReadBlock(volumes.Current(), block);
        if (status == ACE_END_OF_ARCHIVE && volumes.HasNext() && volumes.OpenNext() == ACE_OK) continue;
        if (status != ACE_OK) break;
        const uint8_t type = block.type();
        uint64_t skip = AddSize(block);
        if (type == kFileBlock32 || type == kFileBlock64) {
            FileHeader header;
            if (ParseFileHeader(block, header) != ACE_OK) break;
            if (!(header.flags & kFileFlagContinued)) names.push_back(std::move(header.raw_name));
            skip = header.packed_size;
        }
        if (volumes.Current().Skip(skip) != ACE_OK) break;
    }
    return names;
}

}  // namespace

Status Archive::Open(const std::string &path, bool replace_existing) {
    replace_existing_ = replace_existing;
    UNACE_TRY(volumes_.Open(path));
    std::vector<std::string> names = ReadAllNames(path);
    std::vector<std::string_view> views(names.begin(), names.end());
    code_page_ = archive_names::choose(views);
    return ACE_OK;
}

void Archive::SetPassword(const char *password) {
    if (password == nullptr || *password == '\0')
        cipher_.reset();
    else
        cipher_.emplace(DeriveAceKey(password));
}

Status Archive::ReadNextEntry() {
    for (;;) {
        Block block;
        Status status = ReadBlock(volumes_.Current(), block);
        if (status == ACE_END_OF_ARCHIVE && volumes_.HasNext()) {
            UNACE_TRY(volumes_.OpenNext());
            continue;
        }
        UNACE_TRY(status);
        const uint8_t type = block.type();
        if (type == kMainBlock) return ACE_ERROR_BROKEN_HEADER;  // one main header per volume
        if (type != kFileBlock32 && type != kFileBlock64) {
            // Recovery records and unknown blocks: passed over by their sizes.
            UNACE_TRY(volumes_.Current().Skip(AddSize(block)));
            continue;
        }
        FileHeader header;
        UNACE_TRY(ParseFileHeader(block, header));
        if (header.flags & kFileFlagContinued) {
            // The rest of an entry whose start is in an earlier volume: nothing to extract.
            UNACE_TRY(volumes_.Current().Skip(header.packed_size));
            continue;
        }
        entry_ = std::move(header);
        entry_name_ = ConvertEntryName(entry_.raw_name, code_page_);
        data_.Begin(entry_);
        return ACE_OK;
    }
}

Status Archive::ReadHeader(AceHeaderRecord &record) {
    if (fatal_ != ACE_OK) return fatal_;
    if (pending_) {
        pending_ = false;
        PassOver();
    }
    if (fatal_ != ACE_OK) return fatal_;
    Status status = ReadNextEntry();
    if (status != ACE_OK) {
        fatal_ = status;
        return status;
    }
    CopyText(record.archive_name, sizeof record.archive_name, volumes_.Current().Path());
    CopyText(record.file_name, sizeof record.file_name, entry_name_);
    record.values[ACE_VALUE_FLAGS] = entry_.flags;
    record.values[ACE_VALUE_PACKED] = static_cast<uint32_t>(entry_.packed_size);
    record.values[ACE_VALUE_SIZE] = static_cast<uint32_t>(entry_.size);
    record.values[ACE_VALUE_CRC32] = entry_.crc32;
    record.values[ACE_VALUE_TIME] = entry_.time;
    record.values[ACE_VALUE_ATTRIBUTES] = entry_.attributes;
    record.values[ACE_VALUE_METHOD] = entry_.method;
    record.values[ACE_VALUE_DICTIONARY] = entry_.dictionary_bits();
    pending_ = true;
    return ACE_OK;
}

Status Archive::FinishData() {
    const Status status = data_.SkipRest();
    if (status != ACE_OK) fatal_ = status;
    return status;
}

Status Archive::DecodeCurrent(OutputSink *out) {
    const bool solid = volumes_.Main().solid();
    const bool encrypted = entry_.flags & kFileFlagEncrypted;
    Status status = ACE_OK;
    if (entry_.method > 2 || (entry_.method != 0 && entry_.dictionary_bits() > History::kMaxDictionaryBits)) {
        status = ACE_ERROR_UNSUPPORTED;
    } else if (encrypted && !cipher_) {
        status = ACE_ERROR_PASSWORD_REQUIRED;
    } else if (encrypted && entry_.packed_size % 8 != 0 && !(entry_.flags & kFileFlagContinues)) {
        status = ACE_ERROR_CORRUPT;
    }
    if (status == ACE_OK) {
        CheckingSink sink(out);
        EntryFormat format;
        format.method = entry_.method;
        format.dictionary_bits = entry_.dictionary_bits();
        format.size = entry_.size;
        format.solid = solid;
        if (encrypted) {
            DecryptingSource plain(data_, *cipher_);
            status = DecodeEntry(plain, history_, format, sink);
        } else {
            status = DecodeEntry(data_, history_, format, sink);
        }
        if (status == ACE_OK && sink.Crc() != data_.Crc32() && entry_.size > 0) status = ACE_ERROR_CRC;
        // An empty entry has no data to check; its stored CRC is that of nothing.
        if (status == ACE_OK && entry_.size == 0 && data_.Crc32() != kAceCrcStart && data_.Crc32() != 0)
            status = ACE_ERROR_CRC;
        if (status == ACE_OK) status = sink.WriteError();
    }
    const Status skipped = FinishData();
    if (status == ACE_OK && skipped != ACE_OK) status = skipped;
    // A CRC error or a failed write leaves the history whole (the data decoded to its end).
    if (status != ACE_OK && status != ACE_ERROR_CRC && status != ACE_ERROR_WRITE && solid && entry_.size > 0) {
        // The history now misses this entry's bytes: later entries may copy only from
        // what follows (and fail as damaged when they reach back).
        history_.Forget();
        solid_broken_ = true;
    }
    if (encrypted && (status == ACE_ERROR_CORRUPT || status == ACE_ERROR_CRC)) status = ACE_ERROR_BAD_PASSWORD;
    if (status == ACE_ERROR_CORRUPT && solid_broken_ && solid) status = ACE_ERROR_SOLID_BROKEN;
    return status;
}

Status Archive::PassOver() {
    if (volumes_.Main().solid() && !entry_.is_folder()) return DecodeCurrent(nullptr);
    return FinishData();
}

Status Archive::ProcessFile(int32_t operation, const char *destination) {
    if (operation != ACE_SKIP && operation != ACE_TEST && operation != ACE_EXTRACT) return ACE_ERROR_BAD_ARGUMENT;
    if (operation == ACE_EXTRACT && destination == nullptr) return ACE_ERROR_BAD_ARGUMENT;
    if (!pending_) return ACE_ERROR_NO_ENTRY;
    pending_ = false;

    if (operation == ACE_SKIP) {
        PassOver();
        return fatal_;
    }
    if (operation == ACE_TEST) {
        if (entry_.is_folder()) return FinishData();
        return DecodeCurrent(nullptr);
    }

    // Extraction. Whatever stops it, the entry's data is still passed over (decoded in a
    // solid archive) so that the next entries stay readable.
    if (!IsSafeEntryName(entry_name_)) {
        PassOver();
        return ACE_ERROR_UNSAFE_NAME;
    }
    if (entry_name_.size() >= sizeof(AceHeaderRecord::file_name)) {
        PassOver();
        return ACE_ERROR_NAME_TOO_LONG;
    }
    if (entry_.is_folder()) {
        const Status skipped = FinishData();
        const Status created = CreateEntryFolder(folders_, destination, entry_name_);
        return created != ACE_OK ? created : skipped;
    }
    OutputFile file(folders_);
    const Status created = file.Create(destination, entry_name_);
    if (created != ACE_OK) {
        PassOver();
        return created;
    }
    const Status decoded = DecodeCurrent(&file);
    if (decoded != ACE_OK) {
        file.Discard();
        return decoded;
    }
    // The data has been checked: only now does the entry's name show it.
    return file.Commit(entry_.time, replace_existing_);
}

}  // namespace unace
