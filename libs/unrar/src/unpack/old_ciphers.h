// old_ciphers.h: the ciphers of RAR 1.5-4 archives. RAR 3 encrypts with AES-128 in CBC
// mode; this derives its key and IV from the password and salt. RAR 1.5 and RAR 2.0 have
// ciphers of their own, given here as decryptors over buffers.
//
// None of the three formats stores anything that checks a password: a wrong password
// decrypts into other bytes, which decode into garbage or fail as damaged data. Only the
// CRC-32 of the entry (or, with encrypted headers, of the first header) tells a wrong
// password from damage, and only after the fact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace unrar {

struct Rar3Key {
    uint8_t key[16];  // AES-128
    uint8_t iv[16];   // CBC's initial vector
};

// RAR 3's key derivation: 2^18 rounds of SHA-1 over the password as UTF-16LE and the
// 8-byte salt, each followed by the round number (3 bytes). `version` is the entry's unpack
// version (for encrypted headers, the archive's): archives written before RAR 3.6 (below
// 36) hashed with a SHA-1 of their own, which differs for passwords of 29 characters or
// more. false when the password is not valid UTF-8 (or SHA-1 cannot be had from libcrypto).
bool DeriveRar3Key(std::string_view password_utf8, const uint8_t salt[8], Rar3Key &out, unsigned version = 29);

// RAR 2.0's own block cipher over 16-byte blocks, whose key changes with every block. The
// password is taken byte for byte (the format used the DOS code page; a UTF-8 password
// matches only where both agree, as for ASCII), at most 127 bytes.
class Rar20Decryptor {
public:
    explicit Rar20Decryptor(std::string_view password);
    // Decrypts the whole 16-byte blocks of `data` in place, in stream order across calls;
    // returns the bytes decrypted (n rounded down to 16).
    size_t Decrypt(uint8_t *data, size_t n);
    // The other way (for tests, which have no RAR writer).
    size_t Encrypt(uint8_t *data, size_t n);

private:
    void Crypt(uint8_t *block, bool encrypt);
    void UpdateKeys(const uint8_t *block);
    uint32_t key_[4];
    uint8_t table_[256];
};

// RAR 1.5's byte cipher (a stream: state carries over from one call to the next). The
// password is taken byte for byte, as for RAR 2.0.
class Rar15Decryptor {
public:
    explicit Rar15Decryptor(std::string_view password);
    void Decrypt(uint8_t *data, size_t n);

private:
    uint16_t key_[4];
};

}  // namespace unrar
