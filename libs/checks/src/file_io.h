// file_io.h: the few reads the check code makes by hand: a stretch of a file by offset, and
// the digests through libcrypto, which is opened on first use.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "checks/par2.h"
#include "optional_libraries/optional_libraries.h"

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

// libcrypto's functions, or nullptr when it cannot be loaded. VerifyFolder refuses a folder
// whose checks need it then; the code below still meets its absence without a digest.
inline const optional_libraries::Libcrypto *Crypto() { return optional_libraries::libcrypto(); }

struct MdFree {
    void operator()(EVP_MD_CTX *ctx) const { Crypto()->EVP_MD_CTX_free(ctx); }
};
using Md = std::unique_ptr<EVP_MD_CTX, MdFree>;

// Which of libcrypto's digests: &Libcrypto::EVP_md5, EVP_sha1, ...
using MdKind = decltype(&optional_libraries::Libcrypto::EVP_md5);

// A digest of `kind` begun; null without libcrypto or memory.
inline Md NewMd(MdKind kind) {
    const optional_libraries::Libcrypto *c = Crypto();
    if (!c) return nullptr;
    Md ctx(c->EVP_MD_CTX_new());
    if (ctx && c->EVP_DigestInit_ex(ctx.get(), (c->*kind)(), nullptr) != 1) ctx.reset();
    return ctx;
}

inline void MdUpdate(const Md &md, const void *data, size_t size) { Crypto()->EVP_DigestUpdate(md.get(), data, size); }

// Ends the digest into `out` (`size` bytes). False when libcrypto failed.
inline bool MdFinal(const Md &md, unsigned char *out, unsigned &size) {
    return Crypto()->EVP_DigestFinal_ex(md.get(), out, &size) == 1;
}

// All zeros without libcrypto: no PAR2 packet matches then.
inline par2::Md5 Md5OfBytes(const void *data, size_t size) {
    par2::Md5 md5{};
    unsigned got = 0;
    if (const optional_libraries::Libcrypto *c = Crypto())
        c->EVP_Digest(data, size, md5.data(), &got, c->EVP_md5(), nullptr);
    return md5;
}

}  // namespace checks
