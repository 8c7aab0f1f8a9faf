// crypto.cpp: zip decryption: PKWARE traditional encryption and WinZip AES.
#include "crypto.h"

#include <openssl/core_names.h>

#include "optional_libraries.h"

#include <array>
#include <cstring>

namespace unzip32 {

namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        t[i] = c;
    }
    return t;
}
constexpr auto kCrcTable = make_crc_table();

inline uint32_t crc_byte(uint32_t crc, uint8_t b) { return kCrcTable[(crc ^ b) & 0xff] ^ (crc >> 8); }

}  // namespace

ZipCrypto::ZipCrypto(std::string_view password) : k0_(305419896u), k1_(591751049u), k2_(878082192u) {
    for (char c : password) update(uint8_t(c));
}

void ZipCrypto::update(uint8_t plain) {
    k0_ = crc_byte(k0_, plain);
    k1_ = (k1_ + (k0_ & 0xff)) * 134775813u + 1;
    k2_ = crc_byte(k2_, uint8_t(k1_ >> 24));
}

void ZipCrypto::decrypt(uint8_t *data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t t = (k2_ | 2) & 0xffff;
        uint8_t plain = uint8_t(data[i] ^ uint8_t((t * (t ^ 1)) >> 8));
        data[i] = plain;
        update(plain);
    }
}

bool ZipCrypto::start(const uint8_t header[12], uint8_t check_byte) {
    uint8_t h[12];
    std::memcpy(h, header, 12);
    decrypt(h, 12);
    return h[11] == check_byte;
}

bool zipcrypto_password_fits(std::string_view password, const uint8_t header[12], uint8_t check_byte) {
    ZipCrypto c(password);
    return c.start(header, check_byte);
}

struct WinZipAes::State {
    explicit State(const Libcrypto &library) : c(library) {}
    const Libcrypto &c;
    EVP_CIPHER_CTX *cipher = nullptr;
    EVP_MAC *mac = nullptr;
    EVP_MAC_CTX *mac_ctx = nullptr;
    uint64_t counter = 0;         // number of the next keystream block
    uint8_t keystream[16 * 256];  // generated ahead, 256 blocks at a time
    size_t used = sizeof(keystream);
    ~State() {
        c.EVP_CIPHER_CTX_free(cipher);
        c.EVP_MAC_CTX_free(mac_ctx);
        c.EVP_MAC_free(mac);
    }
};

WinZipAes::WinZipAes() = default;
WinZipAes::~WinZipAes() = default;

bool WinZipAes::available() { return libcrypto() != nullptr; }

bool WinZipAes::start(std::string_view password, uint8_t strength, const uint8_t *salt, const uint8_t verifier[2]) {
    if (strength < 1 || strength > 3 || !libcrypto()) return false;
    const Libcrypto &c = *libcrypto();
    const size_t key_size = 8 + 8 * size_t(strength);
    uint8_t keys[2 * 32 + 2];
    if (c.PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt, int(salt_size(strength)), 1000,
                                 int(2 * key_size + 2), keys) != 1)
        return false;
    if (std::memcmp(keys + 2 * key_size, verifier, 2) != 0) return false;
    s_ = std::make_unique<State>(c);
    const EVP_CIPHER *ecb = strength == 1   ? c.EVP_aes_128_ecb()
                            : strength == 2 ? c.EVP_aes_192_ecb()
                                            : c.EVP_aes_256_ecb();
    s_->cipher = c.EVP_CIPHER_CTX_new();
    s_->mac = c.EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!s_->cipher || !s_->mac) return false;
    s_->mac_ctx = c.EVP_MAC_CTX_new(s_->mac);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {c.OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           c.OSSL_PARAM_construct_end()};
    if (!s_->mac_ctx || c.EVP_EncryptInit_ex(s_->cipher, ecb, nullptr, keys, nullptr) != 1 ||
        c.EVP_CIPHER_CTX_set_padding(s_->cipher, 0) != 1 ||
        c.EVP_MAC_init(s_->mac_ctx, keys + key_size, key_size, params) != 1)
        return false;
    s_->counter = 1;
    return true;
}

bool WinZipAes::decrypt(uint8_t *data, size_t n) {
    if (!s_ || s_->c.EVP_MAC_update(s_->mac_ctx, data, n) != 1) return false;
    State &s = *s_;
    for (size_t i = 0; i < n; ++i) {
        if (s.used == sizeof(s.keystream)) {
            // CTR keystream: encrypt a run of little-endian counters in one call.
            uint8_t counters[sizeof(s.keystream)] = {};
            for (size_t blk = 0; blk < sizeof(s.keystream) / 16; ++blk) {
                const uint64_t counter = s.counter++;
                for (int k = 0; k < 8; ++k) counters[blk * 16 + k] = uint8_t(counter >> (8 * k));
            }
            int out = 0;
            if (s.c.EVP_EncryptUpdate(s.cipher, s.keystream, &out, counters, int(sizeof(counters))) != 1 ||
                out != int(sizeof(counters)))
                return false;
            s.used = 0;
        }
        data[i] ^= s.keystream[s.used++];
    }
    return true;
}

bool WinZipAes::finish(const uint8_t stored_mac[kMacSize]) {
    if (!s_) return false;
    const Libcrypto &c = s_->c;
    uint8_t full[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (c.EVP_MAC_final(s_->mac_ctx, full, &len, sizeof(full)) != 1 || len < kMacSize) return false;
    return c.CRYPTO_memcmp(full, stored_mac, kMacSize) == 0;
}

}  // namespace unzip32
