#!/usr/bin/env python3
"""make_blowfish_tables.py: writes ../src/blowfish_tables.cpp, Blowfish's initial tables.

Blowfish starts from the hexadecimal fraction digits of pi: 18 words of P-array, then
4 x 256 words of S-boxes. They are computed here (Machin's formula in integers) rather
than copied, and ACE's three changed words of S-box 0 are applied on top.
"""
import os

WORDS = 18 + 4 * 256
BITS = 32 * WORDS + 64  # guard bits


def arctan_inv(x, one):
    """arctan(1/x) * one, by its series."""
    total = term = one // x
    x2, n, sign = x * x, 1, 1
    while term:
        term //= x2
        n += 2
        sign = -sign
        total += sign * (term // n)
    return total


one = 1 << BITS
pi = 4 * (4 * arctan_inv(5, one) - arctan_inv(239, one))
frac = pi - 3 * one
words = []
for i in range(WORDS):
    shift = BITS - 32 * (i + 1)
    words.append((frac >> shift) & 0xFFFFFFFF)
assert words[0] == 0x243F6A88 and words[1] == 0x85A308D3
p_array, s_boxes = words[:18], words[18:]
ace_changes = {48: (0x2BA9C55D, 0x2DA9C55D), 51: (0x9B87931E, 0x9B87901E), 139: (0x402C7279, 0x412C7279)}
for index, (standard, ace) in ace_changes.items():
    assert s_boxes[index] == standard, hex(s_boxes[index])
    s_boxes[index] = ace

out = ["// blowfish_tables.cpp: Blowfish's initial P-array and S-boxes as ACE uses them.",
       "// Written by tools/make_blowfish_tables.py: pi's hexadecimal digits, with ACE's three",
       "// changed words in S-box 0 (indexes 48, 51 and 139).",
       '#include "cipher.h"', "", "namespace unace {", "",
       "const uint32_t kBlowfishInitialP[18] = {"]
for i in range(0, 18, 6):
    out.append("    " + " ".join("0x%08X," % w for w in p_array[i:i + 6]))
out += ["};", "", "const uint32_t kBlowfishInitialS[4][256] = {"]
for box in range(4):
    out.append("    {")
    for i in range(0, 256, 6):
        out.append("        " + " ".join("0x%08X," % w for w in s_boxes[box * 256 + i:box * 256 + min(i + 6, 256)]))
    out.append("    },")
out += ["};", "", "}  // namespace unace", ""]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "src", "blowfish_tables.cpp"), "w") as f:
    f.write("\n".join(out))
