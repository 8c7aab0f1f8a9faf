// crypto.h: zip decryption: PKWARE traditional encryption and WinZip AES.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace unzip32 {

// The traditional PKWARE stream cipher (a CRC-based key schedule; no library has it).
class ZipCrypto {
public:
    explicit ZipCrypto(std::string_view password);
    // Decrypts the 12-byte header; true when its last byte matches `check_byte`.
    bool start(const uint8_t header[12], uint8_t check_byte);
    void decrypt(uint8_t *data, size_t n);

private:
    void update(uint8_t plain);
    uint32_t k0_, k1_, k2_;
};
constexpr size_t kZipCryptoHeader = 12;

// WinZip AES: PBKDF2-HMAC-SHA1 key derivation, AES in CTR mode (little-endian counter from 1),
// HMAC-SHA1 over the encrypted data, of which the first 10 bytes are stored after it.
class WinZipAes {
public:
    // `strength` 1, 2 or 3 (128, 192, 256 bits). Salt length is 4 + 4 * strength.
    static size_t salt_size(uint8_t strength) { return 4 + 4 * size_t(strength); }
    static constexpr size_t kVerifierSize = 2, kMacSize = 10;

    // False when libcrypto, opened on the first AES member, cannot be loaded.
    static bool available();

    WinZipAes();
    ~WinZipAes();
    WinZipAes(const WinZipAes &) = delete;
    WinZipAes &operator=(const WinZipAes &) = delete;

    // Derives the keys; false when the password verifier does not match (a wrong password)
    // or the crypto library fails.
    bool start(std::string_view password, uint8_t strength, const uint8_t *salt, const uint8_t verifier[2]);
    // Authenticates, then decrypts in place.
    bool decrypt(uint8_t *data, size_t n);
    // True when the stored code matches the data seen.
    bool finish(const uint8_t stored_mac[kMacSize]);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Cheap check of a password against a member's encryption header, without decrypting data.
bool zipcrypto_password_fits(std::string_view password, const uint8_t header[12], uint8_t check_byte);

}  // namespace unzip32
