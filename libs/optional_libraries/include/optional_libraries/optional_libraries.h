// optional_libraries.h: the libraries that most runs never need, opened on first use:
// libarchive (the engine's PPMd, the set check's reading of a large description member),
// libcrypto (the engine's WinZip AES, the check files' MD5 and SHA digests, PAR2), libbz2,
// liblzma (LZMA and xz) and libzstd.
//
// Deflate members are the rule; the other methods, AES and check files are rare. Linked
// normally, these libraries and what they pull in (nettle, libacl, liblz4, libxml2, ICU, ...)
// are loaded and relocated by every process that starts, which is most of what testing a
// small archive or printing the version costs. So they are opened with dlopen when a caller
// first needs one, and the calls go through the pointers below, whose types are the
// libraries' own declarations. The package still depends on all of them.
//
// Each program and library that links this one (a static library) has its own copy of the
// pointers; the dynamic loader opens a library once per process whoever asks.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lzma.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace optional_libraries {

// clang-format off
#define OPTIONAL_LIBARCHIVE_FUNCTIONS(X) \
    X(archive_read_new) \
    X(archive_read_free) \
    X(archive_read_support_format_zip) \
    X(archive_read_support_format_zip_seekable) \
    X(archive_read_set_format_option) \
    X(archive_read_open) \
    X(archive_read_open_filename) \
    X(archive_read_next_header) \
    X(archive_read_data) \
    X(archive_error_string) \
    X(archive_entry_pathname) \
    X(archive_entry_pathname_utf8) \
    X(archive_entry_size) \
    X(archive_entry_size_is_set)

#define OPTIONAL_LIBCRYPTO_FUNCTIONS(X) \
    X(PKCS5_PBKDF2_HMAC_SHA1) \
    X(EVP_aes_128_ecb) \
    X(EVP_aes_192_ecb) \
    X(EVP_aes_256_ecb) \
    X(EVP_CIPHER_CTX_new) \
    X(EVP_CIPHER_CTX_free) \
    X(EVP_CIPHER_CTX_set_padding) \
    X(EVP_EncryptInit_ex) \
    X(EVP_EncryptUpdate) \
    X(EVP_MAC_fetch) \
    X(EVP_MAC_free) \
    X(EVP_MAC_CTX_new) \
    X(EVP_MAC_CTX_free) \
    X(EVP_MAC_init) \
    X(EVP_MAC_update) \
    X(EVP_MAC_final) \
    X(OSSL_PARAM_construct_utf8_string) \
    X(OSSL_PARAM_construct_end) \
    X(CRYPTO_memcmp) \
    X(EVP_md5) \
    X(EVP_sha1) \
    X(EVP_sha256) \
    X(EVP_sha512) \
    X(EVP_MD_CTX_new) \
    X(EVP_MD_CTX_free) \
    X(EVP_DigestInit_ex) \
    X(EVP_DigestUpdate) \
    X(EVP_DigestFinal_ex) \
    X(EVP_Digest)

#define OPTIONAL_LIBBZ2_FUNCTIONS(X) \
    X(BZ2_bzDecompressInit) \
    X(BZ2_bzDecompress) \
    X(BZ2_bzDecompressEnd)

#define OPTIONAL_LIBLZMA_FUNCTIONS(X) \
    X(lzma_properties_decode) \
    X(lzma_raw_decoder) \
    X(lzma_stream_decoder) \
    X(lzma_code) \
    X(lzma_end)

#define OPTIONAL_LIBZSTD_FUNCTIONS(X) \
    X(ZSTD_createDStream) \
    X(ZSTD_freeDStream) \
    X(ZSTD_DCtx_setParameter) \
    X(ZSTD_decompressStream) \
    X(ZSTD_isError) \
    X(ZSTD_getErrorCode)
// clang-format on

#define OPTIONAL_POINTER(name) decltype(&::name) name = nullptr;
struct Libarchive {
    OPTIONAL_LIBARCHIVE_FUNCTIONS(OPTIONAL_POINTER)
};
struct Libcrypto {
    OPTIONAL_LIBCRYPTO_FUNCTIONS(OPTIONAL_POINTER)
};
struct Libbz2 {
    OPTIONAL_LIBBZ2_FUNCTIONS(OPTIONAL_POINTER)
};
struct Liblzma {
    OPTIONAL_LIBLZMA_FUNCTIONS(OPTIONAL_POINTER)
};
struct Libzstd {
    OPTIONAL_LIBZSTD_FUNCTIONS(OPTIONAL_POINTER)
};
#undef OPTIONAL_POINTER

// The library's functions, opened on the first call (from any thread); nullptr when the
// library or one of its functions cannot be found, which the caller says as "... cannot be
// loaded". Kept open for the process's life.
const Libarchive *libarchive();
const Libcrypto *libcrypto();
const Libbz2 *libbz2();
const Liblzma *liblzma();
const Libzstd *libzstd();

}  // namespace optional_libraries
