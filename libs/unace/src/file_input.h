// file_input.h: buffered sequential reading of one archive volume, with seeking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "status.h"

namespace unace {

class FileInput {
public:
    FileInput() = default;
    ~FileInput();
    FileInput(const FileInput &) = delete;
    FileInput &operator=(const FileInput &) = delete;

    // ACE_ERROR_OPEN when the file cannot be opened, is not a regular file or has no size.
    Status Open(const std::string &path);
    const std::string &Path() const { return path_; }
    uint64_t Size() const { return size_; }
    uint64_t Position() const { return position_; }
    uint64_t Left() const { return size_ - position_; }
    void Seek(uint64_t position) { position_ = position < size_ ? position : size_; }

    // Exactly `size` bytes, else ACE_ERROR_TRUNCATED (end of file) or ACE_ERROR_OPEN (read error).
    Status ReadExact(void *out, size_t size);
    // Up to `size` bytes; fewer at the end of the file. `status` gets a read error.
    size_t ReadSome(void *out, size_t size, Status &status);
    // ACE_ERROR_TRUNCATED when fewer than `size` bytes are left (the position goes to the end).
    Status Skip(uint64_t size);

private:
    // Reads are page-aligned 256 KiB blocks: read() from the page cache is several times
    // slower into a buffer that does not start on a page. A smaller volume gets a buffer of
    // its own size in pages, which the allocator finds on its heap instead of mapping (and
    // unmapping) 256 KiB for it: a small archive spends most of its time in such start-up.
    static constexpr size_t kBufferSize = 256 * 1024;
    Status FillAt(uint64_t position);

    int fd_ = -1;
    std::string path_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    uint8_t *buffer_ = nullptr;
    uint64_t buffer_start_ = 0;  // file position of buffer_[0]
    size_t buffer_size_ = 0;
    size_t buffer_capacity_ = 0;
};

}  // namespace unace
