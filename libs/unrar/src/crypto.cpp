// crypto.cpp: libcrypto and libb2 behind the few calls that the RAR formats need.
#include "crypto.h"

#include "unpack/old_ciphers.h"

#include <blake2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace unrar {

bool DeriveRar5Keys(const std::string &password, const uint8_t (&salt)[16], unsigned log2_count, Rar5Keys &out) {
    if (log2_count > 24) return false;  // the format allows at most 2^24 rounds
    const int rounds = 1 << log2_count;
    // PBKDF2's output is the xor of every round's value, so the chain continued n rounds
    // is PBKDF2 with n more rounds.
    const auto run = [&](int count, uint8_t *to) {
        return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, count,
                                 EVP_sha256(), 32, to) == 1;
    };
    uint8_t check_source[32];
    if (!run(rounds, out.key.data()) || !run(rounds + 16, out.hash_key.data()) || !run(rounds + 32, check_source))
        return false;
    out.check.fill(0);
    for (size_t i = 0; i < sizeof check_source; ++i) out.check[i % 8] ^= check_source[i];
    return true;
}

bool Rar3KeyFromPassword(const std::string &password, const uint8_t (&salt)[8], uint8_t (&key)[16], uint8_t (&iv)[16],
                         unsigned version) {
    // 2^18 rounds of SHA-1 take tens of milliseconds, and every header of an archive with
    // encrypted headers, as a rule every entry too, has the same salt: the last key is kept.
    struct Made {
        std::string password;
        unsigned version;
        uint8_t salt[8], key[16], iv[16];
    };
    thread_local std::unique_ptr<Made> last;
    if (!last || last->password != password || last->version != version || std::memcmp(last->salt, salt, 8) != 0) {
        auto made = std::make_unique<Made>();
        made->password = password;
        made->version = version;
        std::memcpy(made->salt, salt, 8);
        Rar3Key derived;
        if (!DeriveRar3Key(password, made->salt, derived, version)) return false;
        std::memcpy(made->key, derived.key, 16);
        std::memcpy(made->iv, derived.iv, 16);
        last = std::move(made);
    }
    std::memcpy(key, last->key, 16);
    std::memcpy(iv, last->iv, 16);
    return true;
}

bool Rar5CheckRecordSound(const uint8_t (&record)[12]) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(record, 8, digest);
    return std::memcmp(digest, record + 8, 4) == 0;
}

namespace {
std::array<uint8_t, 32> HmacSha256(const std::array<uint8_t, 32> &key, const uint8_t *data, size_t n) {
    std::array<uint8_t, 32> digest{};
    unsigned size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, n, digest.data(), &size);
    return digest;
}
}  // namespace

uint32_t Rar5MacOfCrc(const std::array<uint8_t, 32> &hash_key, uint32_t crc) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                              static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    const auto digest = HmacSha256(hash_key, bytes, sizeof bytes);
    uint32_t folded = 0;
    for (size_t i = 0; i < digest.size(); ++i) folded ^= static_cast<uint32_t>(digest[i]) << ((i & 3) * 8);
    return folded;
}

std::array<uint8_t, 32> Rar5MacOfBlake2(const std::array<uint8_t, 32> &hash_key, const std::array<uint8_t, 32> &hash) {
    return HmacSha256(hash_key, hash.data(), hash.size());
}

struct AesCbcDecryptor::Context {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

AesCbcDecryptor::AesCbcDecryptor() : context_(std::make_unique<Context>()) {}
AesCbcDecryptor::~AesCbcDecryptor() = default;

bool AesCbcDecryptor::Start(const uint8_t *key, size_t key_size, const uint8_t (&iv)[16]) {
    if (!context_->ctx) return false;
    const EVP_CIPHER *cipher = key_size == 16 ? EVP_aes_128_cbc() : key_size == 32 ? EVP_aes_256_cbc() : nullptr;
    if (!cipher || EVP_DecryptInit_ex(context_->ctx, cipher, nullptr, key, iv) != 1) return false;
    return EVP_CIPHER_CTX_set_padding(context_->ctx, 0) == 1;
}

bool AesCbcDecryptor::Decrypt(uint8_t *data, size_t n) {
    if (n % 16 != 0) return false;
    while (n > 0) {
        // EVP's length is an int: a large buffer goes through in pieces.
        const int piece = static_cast<int>(std::min<size_t>(n, size_t{1} << 30));
        int out = 0;
        if (EVP_DecryptUpdate(context_->ctx, data, &out, data, piece) != 1 || out != piece) return false;
        data += piece;
        n -= static_cast<size_t>(piece);
    }
    return true;
}

struct Blake2sp::State {
    blake2sp_state s;
};

Blake2sp::Blake2sp() : state_(std::make_unique<State>()) { Reset(); }
Blake2sp::~Blake2sp() = default;
void Blake2sp::Reset() { blake2sp_init(&state_->s, 32); }
void Blake2sp::Update(const void *data, size_t n) {
    blake2sp_update(&state_->s, static_cast<const uint8_t *>(data), n);
}
std::array<uint8_t, 32> Blake2sp::Final() {
    std::array<uint8_t, 32> out{};
    blake2sp_final(&state_->s, out.data(), out.size());
    return out;
}

}  // namespace unrar
