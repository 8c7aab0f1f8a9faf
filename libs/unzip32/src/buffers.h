// buffers.h: page-aligned, reusable work buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace unzip32 {

// Page-aligned because reads and copies into a buffer that starts mid-page run several
// times slower (glibc puts large malloc blocks 16 bytes past a page boundary).
class AlignedBuffer {
public:
    explicit AlignedBuffer(size_t size) : size_(size) {
        void *p = nullptr;
        if (posix_memalign(&p, 4096, size) != 0) throw std::bad_alloc();
        data_ = static_cast<uint8_t *>(p);
    }
    ~AlignedBuffer() { std::free(data_); }
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    uint8_t *data() { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t *data_;
    size_t size_;
};

}  // namespace unzip32
