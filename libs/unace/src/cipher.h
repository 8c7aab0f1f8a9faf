// cipher.h: ACE password encryption: a SHA-0-like key derivation and Blowfish-CBC with ACE's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "byte_source.h"

namespace unace {

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];

// The 160-bit key of a password (at most 50 bytes of it are used).
struct AceKey {
    uint32_t word[5];
};
AceKey DeriveAceKey(const std::string &password);

class Blowfish {
public:
    explicit Blowfish(const AceKey &key);
    // One block as two halves; ACE reads each half little-endian from the data.
    void Encrypt(uint32_t &left, uint32_t &right) const;
    void Decrypt(uint32_t &left, uint32_t &right) const;

private:
    uint32_t F(uint32_t x) const {
        return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
    }
    uint32_t p_[18];
    uint32_t s_[4][256];
};

// Decrypts an entry's packed bytes (CBC, zero IV at the entry's start). The ciphertext is
// whole 8-byte blocks; a partial last block makes Error() ACE_ERROR_CORRUPT.
class DecryptingSource : public ByteSource {
public:
    DecryptingSource(ByteSource &inner, const Blowfish &cipher) : inner_(inner), cipher_(cipher) {}
    size_t Read(uint8_t *out, size_t size) override;
    Status Error() const override { return error_ != ACE_OK ? error_ : inner_.Error(); }

private:
    ByteSource &inner_;
    const Blowfish &cipher_;
    uint32_t chain_[2] = {0, 0};
    uint8_t pending_[8] = {};  // plaintext of a block not yet handed out
    size_t pending_size_ = 0;  // bytes of it still to give, at its end
    Status error_ = ACE_OK;
};

}  // namespace unace
