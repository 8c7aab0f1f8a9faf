// crypto.h: the RAR 5 key derivation, AES-CBC decryption and the checksums of entries,
// through libcrypto (SHA-256, HMAC, PBKDF2, AES) and libb2 (BLAKE2sp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace unrar {

// What RAR 5 derives from a password and a salt: the AES-256 key, the key that turns
// checksums into MACs, and the 8-byte value that the headers store to check the password.
struct Rar5Keys {
    std::array<uint8_t, 32> key{};
    std::array<uint8_t, 32> hash_key{};
    std::array<uint8_t, 8> check{};
};

// PBKDF2-HMAC-SHA256 over 2^log2_count rounds; the hash key and the check value are the
// same chain continued 16 and 32 rounds further. False when libcrypto fails.
bool DeriveRar5Keys(const std::string &password, const uint8_t (&salt)[16], unsigned log2_count, Rar5Keys &out);

// The password check record: 8 bytes of check value and the first 4 bytes of their SHA-256.
// False when the record's own sum does not match (damage, not a wrong password).
bool Rar5CheckRecordSound(const uint8_t (&record)[12]);

// A CRC-32 or BLAKE2sp value as RAR 5 stores it when checksums are MACs.
uint32_t Rar5MacOfCrc(const std::array<uint8_t, 32> &hash_key, uint32_t crc);
std::array<uint8_t, 32> Rar5MacOfBlake2(const std::array<uint8_t, 32> &hash_key, const std::array<uint8_t, 32> &hash);

// RAR 3's AES-128 key and IV from a password and an 8-byte salt (DeriveRar3Key of
// unpack/old_ciphers.h), the last one made kept for the next entry or header with the
// same salt. False when the derivation fails.
// `version`: the entry's unpack version, which decides how long passwords are hashed (29
// where there is none, for headers).
bool Rar3KeyFromPassword(const std::string &password, const uint8_t (&salt)[8], uint8_t (&key)[16], uint8_t (&iv)[16],
                         unsigned version = 29);

// AES-CBC decryption of whole 16-byte blocks, the chain kept from call to call.
class AesCbcDecryptor {
public:
    AesCbcDecryptor();
    ~AesCbcDecryptor();
    AesCbcDecryptor(const AesCbcDecryptor &) = delete;
    AesCbcDecryptor &operator=(const AesCbcDecryptor &) = delete;
    // A 16-byte key for AES-128 or a 32-byte one for AES-256.
    bool Start(const uint8_t *key, size_t key_size, const uint8_t (&iv)[16]);
    // `n` a multiple of 16; in place.
    bool Decrypt(uint8_t *data, size_t n);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// BLAKE2sp of a stream, as RAR 5 stores it.
class Blake2sp {
public:
    Blake2sp();
    ~Blake2sp();
    Blake2sp(const Blake2sp &) = delete;
    Blake2sp &operator=(const Blake2sp &) = delete;
    void Reset();
    void Update(const void *data, size_t n);
    std::array<uint8_t, 32> Final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace unrar
