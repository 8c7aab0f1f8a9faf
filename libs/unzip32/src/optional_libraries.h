// optional_libraries.h: the decoders' libraries that most archives never need, opened on
// first use: libarchive (PPMd), libcrypto (WinZip AES), libbz2, liblzma (LZMA and xz) and
// libzstd.
//
// Deflate members are the rule; the other methods and AES are rare. Linked normally, these
// libraries and what they pull in (nettle, libacl, liblz4, ...) are loaded and relocated by
// every process that loads the engine, which is most of what testing a small archive
// costs. So they are opened with dlopen when a member first needs one, and the calls go
// through the pointers below, whose types are the libraries' own declarations. The package
// still depends on all of them.
#pragma once

#include <archive.h>
#include <bzlib.h>
#include <lzma.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace unzip32 {

// clang-format off
#define UNZIP32_LIBARCHIVE_FUNCTIONS(X) \
    X(archive_read_new) \
    X(archive_read_free) \
    X(archive_read_support_format_zip) \
    X(archive_read_set_format_option) \
    X(archive_read_open) \
    X(archive_read_next_header) \
    X(archive_read_data) \
    X(archive_error_string)

#define UNZIP32_LIBCRYPTO_FUNCTIONS(X) \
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
    X(CRYPTO_memcmp)

#define UNZIP32_LIBBZ2_FUNCTIONS(X) \
    X(BZ2_bzDecompressInit) \
    X(BZ2_bzDecompress) \
    X(BZ2_bzDecompressEnd)

#define UNZIP32_LIBLZMA_FUNCTIONS(X) \
    X(lzma_properties_decode) \
    X(lzma_raw_decoder) \
    X(lzma_stream_decoder) \
    X(lzma_code) \
    X(lzma_end)

#define UNZIP32_LIBZSTD_FUNCTIONS(X) \
    X(ZSTD_createDStream) \
    X(ZSTD_freeDStream) \
    X(ZSTD_DCtx_setParameter) \
    X(ZSTD_decompressStream) \
    X(ZSTD_isError) \
    X(ZSTD_getErrorCode)
// clang-format on

#define UNZIP32_POINTER(name) decltype(&::name) name = nullptr;
struct Libarchive {
    UNZIP32_LIBARCHIVE_FUNCTIONS(UNZIP32_POINTER)
};
struct Libcrypto {
    UNZIP32_LIBCRYPTO_FUNCTIONS(UNZIP32_POINTER)
};
struct Libbz2 {
    UNZIP32_LIBBZ2_FUNCTIONS(UNZIP32_POINTER)
};
struct Liblzma {
    UNZIP32_LIBLZMA_FUNCTIONS(UNZIP32_POINTER)
};
struct Libzstd {
    UNZIP32_LIBZSTD_FUNCTIONS(UNZIP32_POINTER)
};
#undef UNZIP32_POINTER

// The library's functions, opened on the first call (from any thread); nullptr when the
// library or one of its functions cannot be found. Kept open for the process's life.
const Libarchive *libarchive();
const Libcrypto *libcrypto();
const Libbz2 *libbz2();
const Liblzma *liblzma();
const Libzstd *libzstd();

}  // namespace unzip32
