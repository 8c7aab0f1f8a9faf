// cipher.cpp: ACE password encryption: a SHA-0-like key derivation and Blowfish-CBC with ACE's tables.
//
// No library does this: the key comes from SHA-1's compression function fed little-endian
// words and SHA-0's message expansion, and Blowfish starts from tables that differ from
// the published ones in three words. Both are therefore written here.
#include "cipher.h"

#include <cstring>

namespace unace {
namespace {

uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

uint32_t Le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void PutLe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

AceKey DeriveAceKey(const std::string &password) {
    const size_t length = password.size() < 50 ? password.size() : 50;
    uint8_t block[64] = {};
    std::memcpy(block, password.data(), length);
    block[length] = 0x80;
    uint32_t w[80];
    for (int t = 0; t < 15; ++t) w[t] = Le32(block + 4 * t);
    w[15] = static_cast<uint32_t>(8 * length);
    for (int t = 16; t < 80; ++t) w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];  // no rotation

    const uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t next = Rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = next;
    }
    return AceKey{{h[0] + a, h[1] + b, h[2] + c, h[3] + d, h[4] + e}};
}

Blowfish::Blowfish(const AceKey &key) {
    std::memcpy(p_, kBlowfishInitialP, sizeof p_);
    std::memcpy(s_, kBlowfishInitialS, sizeof s_);
    for (int i = 0; i < 18; ++i) p_[i] ^= key.word[i % 5];
    uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2) {
        Encrypt(left, right);
        p_[i] = left;
        p_[i + 1] = right;
    }
    for (auto &box : s_) {
        for (int i = 0; i < 256; i += 2) {
            Encrypt(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
}

void Blowfish::Encrypt(uint32_t &left, uint32_t &right) const {
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= p_[i];
        r ^= F(l);
        r ^= p_[i + 1];
        l ^= F(r);
    }
    l ^= p_[16];
    r ^= p_[17];
    left = r;
    right = l;
}

void Blowfish::Decrypt(uint32_t &left, uint32_t &right) const {
    uint32_t l = left, r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= p_[i];
        r ^= F(l);
        r ^= p_[i - 1];
        l ^= F(r);
    }
    l ^= p_[1];
    r ^= p_[0];
    left = r;
    right = l;
}

size_t DecryptingSource::Read(uint8_t *out, size_t size) {
    size_t given = 0;
    while (given < size) {
        if (pending_size_ > 0) {
            const size_t take = pending_size_ < size - given ? pending_size_ : size - given;
            std::memcpy(out + given, pending_ + (8 - pending_size_), take);
            pending_size_ -= take;
            given += take;
            continue;
        }
        // Whole blocks straight into the caller's buffer, then one block through pending_.
        const size_t whole = (size - given) / 8 * 8;
        uint8_t *dst;
        size_t got;
        if (whole > 0) {
            dst = out + given;
            got = inner_.Read(dst, whole);
        } else {
            dst = pending_;
            got = inner_.Read(dst, 8);
        }
        const size_t blocks = got / 8;
        for (size_t i = 0; i < blocks; ++i) {
            uint8_t *p = dst + 8 * i;
            const uint32_t c0 = Le32(p), c1 = Le32(p + 4);
            uint32_t l = c0, r = c1;
            cipher_.Decrypt(l, r);
            PutLe32(p, l ^ chain_[0]);
            PutLe32(p + 4, r ^ chain_[1]);
            chain_[0] = c0;
            chain_[1] = c1;
        }
        if (got % 8 != 0) {
            error_ = ACE_ERROR_CORRUPT;  // the ciphertext is not whole blocks
            return given + blocks * 8 * (dst != pending_);
        }
        if (got == 0) break;
        if (dst == pending_)
            pending_size_ = 8;
        else
            given += got;
        if (got < whole) break;  // the data ended
    }
    return given;
}

}  // namespace unace
