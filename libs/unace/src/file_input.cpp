// file_input.cpp: buffered sequential reading of one archive volume, with seeking.
#include "file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace unace {

FileInput::~FileInput() {
    if (fd_ >= 0) ::close(fd_);
    std::free(buffer_);
}

Status FileInput::Open(const std::string &path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return ACE_ERROR_OPEN;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return ACE_ERROR_OPEN;
    size_ = static_cast<uint64_t>(st.st_size);
    buffer_capacity_ = size_ < kBufferSize ? static_cast<size_t>((size_ + 4095) & ~uint64_t{4095}) : kBufferSize;
    if (buffer_capacity_ == 0) buffer_capacity_ = 4096;
    buffer_ = static_cast<uint8_t *>(std::aligned_alloc(4096, buffer_capacity_));
    return buffer_ ? ACE_OK : ACE_ERROR_MEMORY;
}

Status FileInput::FillAt(uint64_t position) {
    buffer_start_ = position;
    buffer_size_ = 0;
    while (buffer_size_ < buffer_capacity_ && position + buffer_size_ < size_) {
        const ssize_t got = ::pread(fd_, buffer_ + buffer_size_, buffer_capacity_ - buffer_size_,
                                    static_cast<off_t>(position + buffer_size_));
        if (got < 0) {
            if (errno == EINTR) continue;
            return ACE_ERROR_OPEN;
        }
        if (got == 0) break;  // the file shrank under us
        buffer_size_ += static_cast<size_t>(got);
    }
    return ACE_OK;
}

size_t FileInput::ReadSome(void *out, size_t size, Status &status) {
    uint8_t *dst = static_cast<uint8_t *>(out);
    size_t given = 0;
    while (given < size && position_ < size_) {
        if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_size_) {
            status = FillAt(position_ & ~uint64_t{4095});
            if (status != ACE_OK) return given;
            if (position_ >= buffer_start_ + buffer_size_) break;
        }
        const size_t at = static_cast<size_t>(position_ - buffer_start_);
        size_t take = buffer_size_ - at;
        if (take > size - given) take = size - given;
        std::memcpy(dst + given, buffer_ + at, take);
        given += take;
        position_ += take;
    }
    return given;
}

Status FileInput::ReadExact(void *out, size_t size) {
    Status status = ACE_OK;
    const size_t got = ReadSome(out, size, status);
    if (status != ACE_OK) return status;
    return got == size ? ACE_OK : ACE_ERROR_TRUNCATED;
}

Status FileInput::Skip(uint64_t size) {
    if (size > Left()) {
        position_ = size_;
        return ACE_ERROR_TRUNCATED;
    }
    position_ += size;
    return ACE_OK;
}

}  // namespace unace
