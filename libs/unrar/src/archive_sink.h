// archive_sink.h: where an entry's decoded data goes, with its checksums taken on the way.
#pragma once

#include <libdeflate.h>

#include <array>
#include <string>

#include "crypto.h"
#include "rar_archive.h"

namespace unrar {

// Where decoded data goes: a pending file, or nowhere when testing; it keeps the CRC-32
// of what went through.
class RarArchive::Sink {
public:
    explicit Sink(safe_output::PendingFile *file) : file_(file) {}
    // A sink that keeps the data in `text` (a link's target), up to `limit` bytes.
    Sink(std::string *text, size_t limit) : file_(nullptr), text_(text), text_limit_(limit) {}
    // RAR 5 entries whose header holds a BLAKE2sp value get it taken as well.
    void TakeBlake2() { blake2_ = std::make_unique<Blake2sp>(); }
    std::array<uint8_t, 32> blake2() { return blake2_ ? blake2_->Final() : std::array<uint8_t, 32>{}; }
    uint64_t written() const { return written_; }
    int Write(const void *data, size_t size) {
        crc_ = libdeflate_crc32(crc_, data, size);
        if (blake2_) blake2_->Update(data, size);
        written_ += size;
        if (text_) {
            if (text_->size() + size > text_limit_) return RAR_E_BAD_DATA;
            text_->append(static_cast<const char *>(data), size);
        }
        safe_output::Error error;
        return !file_ || file_->Write(data, size, error) ? RAR_OK : RAR_E_WRITE;
    }
    int Restart() {
        crc_ = 0;
        written_ = 0;
        if (text_) text_->clear();
        if (blake2_) blake2_->Reset();
        safe_output::Error error;
        return !file_ || file_->Restart(error) ? RAR_OK : RAR_E_WRITE;
    }
    uint32_t crc() const { return crc_; }

private:
    safe_output::PendingFile *file_;
    uint32_t crc_ = 0;
    uint64_t written_ = 0;
    std::string *text_ = nullptr;
    size_t text_limit_ = 0;
    std::unique_ptr<Blake2sp> blake2_;
};

}  // namespace unrar
