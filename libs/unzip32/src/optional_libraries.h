// optional_libraries.h: libarchive (PPMd) and libcrypto (WinZip AES), opened on first use.
//
// Most archives need neither: deflate members are the rule, PPMd and AES rare. Linked
// normally, the two libraries and what they pull in (nettle, libacl, liblz4, ...) are loaded
// and relocated by every process that loads the engine, which is most of what testing a
// small archive costs. So they are opened with dlopen when a member first needs one, and
// the calls go through the pointers below, whose types are the libraries' own
// declarations. The package still depends on both libraries.
#pragma once

#include <archive.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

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
// clang-format on

#define UNZIP32_POINTER(name) decltype(&::name) name = nullptr;
struct Libarchive {
    UNZIP32_LIBARCHIVE_FUNCTIONS(UNZIP32_POINTER)
};
struct Libcrypto {
    UNZIP32_LIBCRYPTO_FUNCTIONS(UNZIP32_POINTER)
};
#undef UNZIP32_POINTER

// The library's functions, opened on the first call (from any thread); nullptr when the
// library or one of its functions cannot be found. Kept open for the process's life.
const Libarchive *libarchive();
const Libcrypto *libcrypto();

}  // namespace unzip32
