// gf16.cpp: log and antilog tables of GF(2^16), built once.
#include "gf16.h"

#include <numeric>

#include "checks/digests.h"
#include <utility>

namespace checks::gf16 {
namespace {

constexpr uint32_t kGenerator = 0x1100B;
constexpr uint32_t kOrder = 65535;

struct Tables {
    uint16_t log[65536];
    uint16_t exp[2 * 65536];  // doubled, so a sum of two logarithms needs no reduction
    Tables() {
        uint32_t value = 1;
        for (uint32_t i = 0; i < kOrder; ++i) {
            exp[i] = static_cast<uint16_t>(value);
            log[value] = static_cast<uint16_t>(i);
            value <<= 1;
            if (value & 0x10000) value ^= kGenerator;
        }
        for (uint32_t i = kOrder; i < 2 * 65536; ++i) exp[i] = exp[i - kOrder];
        log[0] = 0;  // never read: zero has no logarithm
    }
};

const Tables &T() {
    static const Tables tables;
    return tables;
}

}  // namespace

uint16_t Multiply(uint16_t a, uint16_t b) {
    if (a == 0 || b == 0) return 0;
    const Tables &t = T();
    return t.exp[t.log[a] + t.log[b]];
}

uint16_t Inverse(uint16_t a) {
    const Tables &t = T();
    return t.exp[kOrder - t.log[a]];
}

uint16_t Power(uint16_t base, uint32_t exponent) {
    if (exponent == 0) return 1;
    if (base == 0) return 0;
    const Tables &t = T();
    return t.exp[static_cast<uint32_t>((static_cast<uint64_t>(t.log[base]) * exponent) % kOrder)];
}

uint16_t Exp(uint32_t log) { return T().exp[log % kOrder]; }

std::vector<uint16_t> InputConstants(size_t count) {
    std::vector<uint16_t> constants;
    constants.reserve(count);
    for (uint32_t n = 1; constants.size() < count && n < kOrder; ++n) {
        if (std::gcd(n, kOrder) == 1) constants.push_back(Exp(n));
    }
    return constants;
}

MultiplyTable::MultiplyTable(uint16_t factor) {
    for (unsigned b = 0; b < 256; ++b) {
        low[b] = Multiply(factor, static_cast<uint16_t>(b));
        high[b] = Multiply(factor, static_cast<uint16_t>(b << 8));
    }
}

void MultiplyAdd(const MultiplyTable &table, const unsigned char *in, unsigned char *out, size_t words) {
    // Multiplication distributes over the XOR of a word's two bytes, so one look-up per byte.
    for (size_t i = 0; i < words; ++i) {
        const uint16_t product = table.low[in[2 * i]] ^ table.high[in[2 * i + 1]];
        out[2 * i] ^= static_cast<unsigned char>(product);
        out[2 * i + 1] ^= static_cast<unsigned char>(product >> 8);
    }
}

bool Invert(std::vector<uint16_t> &m, size_t n) {
    // Gauss-Jordan on [m | I], one row of 2n words each. Clearing a column is a row
    // multiply-add per row, independent of the others: spread over the cores for the large
    // systems of a big repair.
    const size_t width = 2 * n;
    std::vector<uint16_t> rows(n * width, 0);
    for (size_t r = 0; r < n; ++r) {
        for (size_t k = 0; k < n; ++k) rows[r * width + k] = m[r * n + k];
        rows[r * width + n + r] = 1;
    }
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        while (pivot < n && rows[pivot * width + col] == 0) ++pivot;
        if (pivot == n) return false;
        if (pivot != col) {
            for (size_t k = 0; k < width; ++k) std::swap(rows[pivot * width + k], rows[col * width + k]);
        }
        uint16_t *pivot_row = &rows[col * width];
        const uint16_t scale = Inverse(pivot_row[col]);
        for (size_t k = 0; k < width; ++k) pivot_row[k] = Multiply(pivot_row[k], scale);
        auto clear = [&](size_t row) {
            const uint16_t factor = rows[row * width + col];
            if (row == col || factor == 0) return;
            uint16_t *target = &rows[row * width];
            if (width < 512) {
                for (size_t k = 0; k < width; ++k) target[k] ^= Multiply(factor, pivot_row[k]);
                return;
            }
            const MultiplyTable table(factor);
            for (size_t k = 0; k < width; ++k)
                target[k] ^= table.low[pivot_row[k] & 0xff] ^ table.high[pivot_row[k] >> 8];
        };
        if (n < 1024) {
            for (size_t row = 0; row < n; ++row) clear(row);
        } else {
            ParallelFor(n, 0, clear);
        }
    }
    for (size_t r = 0; r < n; ++r) {
        for (size_t k = 0; k < n; ++k) m[r * n + k] = rows[r * width + n + k];
    }
    return true;
}

}  // namespace checks::gf16
