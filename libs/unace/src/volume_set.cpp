// volume_set.cpp: the volumes of an archive (name.ace, name.c00, name.c01 ...) and the
// packed data of one entry, which may run on through several of them.
#include "volume_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace unace {
namespace {

bool IsRegularFile(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string VolumeSet::VolumeName(const std::string &first, unsigned number, bool upper_case) {
    if (number == 0) return first;
    // The stem: the first volume's name without its extension (".ace").
    const size_t slash = first.rfind('/');
    const size_t dot = first.rfind('.');
    const std::string stem =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? first.substr(0, dot) : first;
    char extension[32];
    const unsigned index = number - 1;
    // .c00 ... .c99, then .c100 and on (sets that long are rare and extractors disagree).
    snprintf(extension, sizeof extension, index < 100 ? ".%c%02u" : ".%c%u", upper_case ? 'C' : 'c', index);
    return stem + extension;
}

std::string VolumeSet::ExistingVolumeName(unsigned number) const {
    for (bool upper : {false, true}) {
        std::string name = VolumeName(first_path_, number, upper);
        if (IsRegularFile(name)) return name;
    }
    if (number > 100) {
        // The 1.x extractor's own choice past .c99: .100, .101 ...
        std::string name = VolumeName(first_path_, number, false);
        name.erase(name.size() - std::to_string(number - 1).size() - 1, 1);  // drop the 'c'
        if (IsRegularFile(name)) return name;
    }
    return {};
}

Status VolumeSet::Open(const std::string &path) {
    first_path_ = path;
    current_ = std::make_unique<FileInput>();
    UNACE_TRY(current_->Open(path));
    UNACE_TRY(FindMainHeader(*current_, main_));
    if (main_.volume_number != 0) return ACE_ERROR_FIRST_VOLUME_REQUIRED;
    number_ = 0;
    return ACE_OK;
}

bool VolumeSet::HasNext() const {
    return main_.multi_volume() && number_ < 1000 && !ExistingVolumeName(number_ + 1).empty();
}

Status VolumeSet::OpenNext() {
    if (!main_.multi_volume() || number_ >= 1000) return ACE_ERROR_VOLUME_MISSING;
    const std::string name = ExistingVolumeName(number_ + 1);
    if (name.empty()) return ACE_ERROR_VOLUME_MISSING;
    auto next = std::make_unique<FileInput>();
    const Status opened = next->Open(name);
    if (opened != ACE_OK) return opened == ACE_ERROR_OPEN ? ACE_ERROR_VOLUME_MISSING : opened;
    MainHeader header;
    const Status found = FindMainHeader(*next, header);
    if (found != ACE_OK) return found == ACE_ERROR_NOT_ACE ? ACE_ERROR_BROKEN_HEADER : found;
    if (header.volume_number != static_cast<uint8_t>(number_ + 1)) return ACE_ERROR_BROKEN_HEADER;
    current_ = std::move(next);
    ++number_;
    return ACE_OK;
}

void EntryData::Begin(const FileHeader &header) {
    name_ = header.raw_name;
    left_ = header.packed_size;
    continues_ = header.flags & kFileFlagContinues;
    crc32_ = header.crc32;
    error_ = ACE_OK;
}

Status EntryData::NextSegment() {
    UNACE_TRY(volumes_.OpenNext());
    Block block;
    Status status = ReadBlock(volumes_.Current(), block);
    if (status == ACE_END_OF_ARCHIVE) return ACE_ERROR_TRUNCATED;
    UNACE_TRY(status);
    FileHeader header;
    if (block.type() != kFileBlock32 && block.type() != kFileBlock64) return ACE_ERROR_BROKEN_HEADER;
    UNACE_TRY(ParseFileHeader(block, header));
    // The next volume must go on with this very entry.
    if (!(header.flags & kFileFlagContinued) || header.raw_name != name_) return ACE_ERROR_BROKEN_HEADER;
    left_ = header.packed_size;
    continues_ = header.flags & kFileFlagContinues;
    crc32_ = header.crc32;
    return ACE_OK;
}

size_t EntryData::Read(uint8_t *out, size_t size) {
    size_t given = 0;
    while (given < size && error_ == ACE_OK) {
        if (left_ == 0) {
            if (!continues_) break;
            error_ = NextSegment();
            continue;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, size - given));
        Status status = ACE_OK;
        const size_t got = volumes_.Current().ReadSome(out + given, want, status);
        given += got;
        left_ -= got;
        if (status != ACE_OK)
            error_ = status;
        else if (got < want)
            error_ = ACE_ERROR_TRUNCATED;
    }
    return given;
}

Status EntryData::SkipRest() {
    while (error_ == ACE_OK) {
        error_ = volumes_.Current().Skip(left_);
        left_ = 0;
        if (error_ != ACE_OK || !continues_) break;
        error_ = NextSegment();
    }
    return error_;
}

}  // namespace unace
