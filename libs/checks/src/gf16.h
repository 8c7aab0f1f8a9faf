// gf16.h: arithmetic in GF(2^16) with PAR 2.0's generator 0x1100B, and the multiply-add of a
// region of 16-bit little-endian words that Reed-Solomon recovery spends its time in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace checks::gf16 {

uint16_t Multiply(uint16_t a, uint16_t b);
uint16_t Inverse(uint16_t a);  // a != 0
uint16_t Power(uint16_t base, uint32_t exponent);
// 2 raised to `log`: the field's elements by their logarithm.
uint16_t Exp(uint32_t log);

// The constants of PAR 2.0's input slices: slice i gets 2^n_i, n_i the i-th exponent n >= 1
// with gcd(n, 65535) = 1, so every constant has the field's full order.
std::vector<uint16_t> InputConstants(size_t count);

// Multiplying by one factor: two tables of 256 products, one per byte of a word.
struct MultiplyTable {
    explicit MultiplyTable(uint16_t factor);
    uint16_t low[256];
    uint16_t high[256];
};
// out[i] ^= factor * in[i] for `words` 16-bit little-endian words.
void MultiplyAdd(const MultiplyTable &table, const unsigned char *in, unsigned char *out, size_t words);

// Inverts the square matrix (row-major, n × n) in place, on every core when it is large;
// false when it is singular.
bool Invert(std::vector<uint16_t> &matrix, size_t n);

}  // namespace checks::gf16
