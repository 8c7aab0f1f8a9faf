// old_ciphers.cpp: RAR 3's key derivation over libcrypto's SHA-1, and RAR 1.5's and RAR
// 2.0's own ciphers, which no library has. Format facts (the constants, the substitution
// table, the key schedules) as unar's and 7-Zip's readers document them.
#include "old_ciphers.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace unrar {

namespace {

// CRC-32's table (reflected polynomial 0xedb88320): both old ciphers use it as a source of
// pseudo-random words.
const std::array<uint32_t, 256> &CrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

bool Utf8ToUtf16le(std::string_view s, std::string &out) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xe0) == 0xc0) {
            cp = c & 0x1f;
            n = 2;
        } else if ((c & 0xf0) == 0xe0) {
            cp = c & 0x0f;
            n = 3;
        } else if ((c & 0xf8) == 0xf0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const uint8_t b = uint8_t(s[i + k]);
            if ((b & 0xc0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3f);
        }
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return false;
        i += n;
        auto put = [&](uint32_t u) {
            out += char(u & 0xff);
            out += char(u >> 8);
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xd800 + (cp >> 10));
            put(0xdc00 + (cp & 0x3ff));
        } else {
            put(cp);
        }
    }
    return true;
}

// The SHA-1 of RAR before 3.6 wrote its message schedule back into the caller's buffer for
// each 64-byte block it hashed straight from there (not through its own buffer), and RAR
// hashes the same buffer again in the next round: the derivation depends on that. It
// happens only for passwords of 29 characters or more (65 bytes with the salt, so that a
// whole block follows the hash's own buffer). `hashed` is the byte count hashed before.
void ApplyRar3Sha1Quirk(uint8_t *data, size_t n, uint64_t hashed) {
    const size_t fill = size_t(hashed & 63);
    if (fill + n <= 63) return;
    for (size_t i = 64 - fill; i + 63 < n; i += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t) {
            const uint8_t *p = data + i + 4 * t;
            w[t] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        for (int t = 0; t < 16; ++t) Put32(data + i + 4 * t, w[64 + t]);
    }
}

const uint8_t kInitSubstTable20[256] = {
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  232, 1,   177, 233, 14,  88,
    219, 25,  223, 195, 244, 90,  87,  239, 153, 137, 255, 199, 147, 70,  92,  66,  246, 13,  216, 40,  62,  29,
    217, 230, 86,  6,   71,  24,  171, 196, 101, 113, 218, 123, 93,  91,  163, 178, 202, 67,  44,  235, 107, 250,
    75,  234, 49,  167, 125, 211, 83,  114, 157, 144, 32,  193, 143, 36,  158, 124, 247, 187, 89,  214, 141, 47,
    121, 228, 61,  130, 213, 194, 174, 251, 97,  110, 54,  229, 115, 57,  152, 94,  105, 243, 212, 55,  209, 245,
    63,  11,  164, 200, 31,  156, 81,  176, 227, 21,  76,  99,  139, 188, 127, 17,  248, 51,  207, 120, 189, 210,
    8,   226, 41,  72,  183, 203, 135, 165, 166, 60,  98,  7,   122, 38,  155, 170, 69,  172, 252, 238, 39,  134,
    59,  128, 236, 27,  240, 80,  131, 3,   85,  206, 145, 79,  154, 142, 159, 220, 201, 133, 74,  64,  20,  129,
    224, 185, 138, 103, 173, 182, 43,  34,  254, 82,  198, 151, 231, 180, 58,  10,  118, 26,  102, 12,  50,  132,
    22,  191, 136, 111, 162, 179, 45,  4,   148, 108, 161, 56,  78,  126, 242, 222, 15,  175, 146, 23,  33,  241,
    181, 190, 77,  225, 0,   46,  169, 186, 68,  95,  237, 65,  53,  208, 253, 168, 9,   18,  100, 52,  116, 184,
    160, 96,  109, 37,  30,  106, 140, 104, 150, 5,   204, 117, 112, 84};

struct MdFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool DeriveRar3Key(std::string_view password_utf8, const uint8_t salt[8], Rar3Key &out, unsigned version) {
    std::string raw;
    if (!Utf8ToUtf16le(password_utf8, raw)) return false;
    raw.append(reinterpret_cast<const char *>(salt), 8);
    std::unique_ptr<EVP_MD_CTX, MdFree> sha(EVP_MD_CTX_new()), copy(EVP_MD_CTX_new());
    if (!sha || !copy || !EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr)) return false;
    uint8_t *data = reinterpret_cast<uint8_t *>(raw.data());
    uint64_t hashed = 0;
    constexpr uint32_t kRounds = 0x40000;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digest_size = 0;
    for (uint32_t i = 0; i < kRounds; ++i) {
        if (!EVP_DigestUpdate(sha.get(), data, raw.size())) return false;
        if (version < 36) ApplyRar3Sha1Quirk(data, raw.size(), hashed);
        const uint8_t number[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
        if (!EVP_DigestUpdate(sha.get(), number, 3)) return false;
        hashed += raw.size() + 3;
        if (i % (kRounds / 16) == 0) {
            // The IV takes the last byte of the digest so far, 16 times along the way.
            if (!EVP_MD_CTX_copy_ex(copy.get(), sha.get()) || !EVP_DigestFinal_ex(copy.get(), digest, &digest_size))
                return false;
            out.iv[i / (kRounds / 16)] = digest[19];
        }
    }
    if (!EVP_DigestFinal_ex(sha.get(), digest, &digest_size) || digest_size != 20) return false;
    // The key is the digest's first four words, each in little-endian order.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) out.key[4 * w + b] = digest[4 * w + 3 - b];
    return true;
}

Rar20Decryptor::Rar20Decryptor(std::string_view password) {
    const auto &crc = CrcTable();
    uint8_t psw[128] = {};
    const size_t length = std::min<size_t>(password.size(), 127);
    std::memcpy(psw, password.data(), length);
    key_[0] = 0xd3a3b879u;
    key_[1] = 0x3f6d12f7u;
    key_[2] = 0x7515a235u;
    key_[3] = 0xa4e7f123u;
    std::memcpy(table_, kInitSubstTable20, sizeof table_);
    for (unsigned j = 0; j < 256; ++j)
        for (size_t i = 0; i < length; i += 2) {
            unsigned n1 = crc[(psw[i] - j) & 0xff] & 0xff;
            const unsigned n2 = crc[(psw[i + 1] + j) & 0xff] & 0xff;
            for (unsigned k = 1; n1 != n2; n1 = (n1 + 1) & 0xff, ++k)
                std::swap(table_[n1], table_[(n1 + i + k) & 0xff]);
        }
    // The password, zero-padded to whole blocks, is encrypted once to set the keys.
    for (size_t i = 0; i < length; i += 16) Crypt(psw + i, true);
}

void Rar20Decryptor::UpdateKeys(const uint8_t *block) {
    const auto &crc = CrcTable();
    for (int i = 0; i < 16; i += 4)
        for (int k = 0; k < 4; ++k) key_[k] ^= crc[block[i + k]];
}

void Rar20Decryptor::Crypt(uint8_t *block, bool encrypt) {
    uint8_t in[16];
    std::memcpy(in, block, 16);
    uint32_t a = Get32(block) ^ key_[0], b = Get32(block + 4) ^ key_[1], c = Get32(block + 8) ^ key_[2],
             d = Get32(block + 12) ^ key_[3];
    auto subst = [&](uint32_t t) {
        return uint32_t(table_[t & 255]) | uint32_t(table_[(t >> 8) & 255]) << 8 |
               uint32_t(table_[(t >> 16) & 255]) << 16 | uint32_t(table_[(t >> 24) & 255]) << 24;
    };
    for (int r = 0; r < 32; ++r) {
        const int i = encrypt ? r : 31 - r;
        const uint32_t ta = a ^ subst((c + Rol(d, 11)) ^ key_[i & 3]);
        const uint32_t tb = b ^ subst((d ^ Rol(c, 17)) + key_[i & 3]);
        a = c;
        b = d;
        c = ta;
        d = tb;
    }
    Put32(block, c ^ key_[0]);
    Put32(block + 4, d ^ key_[1]);
    Put32(block + 8, a ^ key_[2]);
    Put32(block + 12, b ^ key_[3]);
    // The keys follow the ciphertext: the output when encrypting, the input when not.
    UpdateKeys(encrypt ? block : in);
}

size_t Rar20Decryptor::Decrypt(uint8_t *data, size_t n) {
    n -= n % 16;
    for (size_t i = 0; i < n; i += 16) Crypt(data + i, false);
    return n;
}

size_t Rar20Decryptor::Encrypt(uint8_t *data, size_t n) {
    n -= n % 16;
    for (size_t i = 0; i < n; i += 16) Crypt(data + i, true);
    return n;
}

Rar15Decryptor::Rar15Decryptor(std::string_view password) {
    const auto &crc = CrcTable();
    uint32_t c = 0xffffffffu;
    for (char ch : password) c = crc[(c ^ uint8_t(ch)) & 0xff] ^ (c >> 8);
    key_[0] = uint16_t(c & 0xffff);
    key_[1] = uint16_t(c >> 16);
    key_[2] = key_[3] = 0;
    for (char ch : password) {
        const uint8_t p = uint8_t(ch);
        key_[2] = uint16_t(key_[2] ^ p ^ crc[p]);
        key_[3] = uint16_t(key_[3] + p + (crc[p] >> 16));
    }
}

void Rar15Decryptor::Decrypt(uint8_t *data, size_t n) {
    const auto &crc = CrcTable();
    auto ror16 = [](uint32_t x) { return uint16_t(((x & 0xffff) >> 1) | ((x & 1) << 15)); };
    for (size_t i = 0; i < n; ++i) {
        key_[0] = uint16_t(key_[0] + 0x1234);
        const uint32_t t = crc[(key_[0] & 0x1fe) >> 1];
        key_[1] = uint16_t(key_[1] ^ t);
        key_[2] = uint16_t(key_[2] - (t >> 16));
        key_[0] ^= key_[2];
        key_[3] = uint16_t(ror16(key_[3]) ^ key_[1]);
        key_[3] = ror16(key_[3]);
        key_[0] ^= key_[3];
        data[i] ^= uint8_t(key_[0] >> 8);
    }
}

}  // namespace unrar
