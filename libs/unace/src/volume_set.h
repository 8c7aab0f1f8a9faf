// volume_set.h: the volumes of an archive (name.ace, name.c00, name.c01 ...) and the
// packed data of one entry, which may run on through several of them.
#pragma once

#include <memory>
#include <string>

#include "byte_source.h"
#include "file_input.h"
#include "headers.h"
#include "status.h"

namespace unace {

class VolumeSet {
public:
    // Opens the first volume and reads its main header. ACE_ERROR_FIRST_VOLUME_REQUIRED
    // for a later volume of a set.
    Status Open(const std::string &path);
    const MainHeader &Main() const { return main_; }
    FileInput &Current() { return *current_; }
    unsigned Number() const { return number_; }

    // Whether the volume after the current one exists beside the first.
    bool HasNext() const;
    // Opens the next volume and reads its main header: ACE_ERROR_VOLUME_MISSING, or
    // ACE_ERROR_BROKEN_HEADER when its volume number is not the next one.
    Status OpenNext();

    // The name of volume `number` (0 = the first), given the first volume's path; the
    // upper-case variant is the one the original extractor also tried.
    static std::string VolumeName(const std::string &first, unsigned number, bool upper_case);

private:
    std::string ExistingVolumeName(unsigned number) const;

    std::string first_path_;
    std::unique_ptr<FileInput> current_;
    MainHeader main_;
    unsigned number_ = 0;
};

// The packed bytes of the current entry, segment after segment.
class EntryData : public ByteSource {
public:
    explicit EntryData(VolumeSet &volumes) : volumes_(volumes) {}
    void Begin(const FileHeader &header);
    size_t Read(uint8_t *out, size_t size) override;
    Status Error() const override { return error_; }
    // Passes over what is left of the entry's data, through the following volumes.
    Status SkipRest();
    // The CRC-32 of the whole entry: the one of its last segment's header.
    uint32_t Crc32() const { return crc32_; }

private:
    Status NextSegment();

    VolumeSet &volumes_;
    std::string name_;
    uint64_t left_ = 0;       // bytes left in this volume's segment
    bool continues_ = false;  // another segment follows in the next volume
    uint32_t crc32_ = 0;
    Status error_ = ACE_OK;
};

}  // namespace unace
