// file_io.h: the few reads the PAR2 code makes by hand: a stretch of a file by offset, and
// the MD5 of bytes in memory.
#pragma once

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "checks/par2.h"

namespace checks {

// Reads `size` bytes at `offset` of `fd` into `out`; returns how many there were (fewer at
// the file's end or on an error).
inline size_t ReadAt(int fd, unsigned char *out, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

inline par2::Md5 Md5OfBytes(const void *data, size_t size) {
    par2::Md5 md5{};
    unsigned got = 0;
    EVP_Digest(data, size, md5.data(), &got, EVP_md5(), nullptr);
    return md5;
}

}  // namespace checks
