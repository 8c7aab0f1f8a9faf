#!/bin/sh
# run_parallel_inflate.sh: builds the parallel inflate's fuzz target with clang (libFuzzer +
# ASan + UBSan) and runs it, libdeflate being the oracle.
# Usage: libs/unzip32/fuzz/run_parallel_inflate.sh [SECONDS] [WORK_DIR]
#        (default 600 s, /tmp/unzip32-fuzz-pinflate; FUZZ_FLAGS adds libFuzzer flags, e.g. -fork=4)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lib=$(dirname "$here")
seconds=${1:-600}
work=${2:-/tmp/unzip32-fuzz-pinflate}
mkdir -p "$work/corpus" "$work/seeds"
cxx=${CXX_FUZZ:-clang++-14}
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
# shellcheck disable=SC2046
$cxx $flags -I"$lib/src" "$here/fuzz_parallel_inflate.cpp" "$lib/src/parallel_inflate.cpp" \
    "$lib/src/parallel_inflate_blocks.cpp" "$lib/src/parallel_inflate_chunks.cpp" \
    "$lib/src/parallel_inflate_window.cpp" "$lib/src/thread_cache.cpp" \
    $(pkg-config --cflags --libs libdeflate libisal) -lz -pthread -o "$work/fuzz_parallel_inflate"
# Seeds: small raw deflate streams from zlib (stored, fixed, dynamic blocks, several blocks),
# after the three knob bytes (the first even: the bytes are taken as the stream).
if [ -z "$(ls -A "$work/seeds")" ]; then
    python3 - "$work/seeds" <<'PY'
import os, random, sys, zlib
out = sys.argv[1]
random.seed(7)
text = b"".join(b"line %d of some text\n" % (i * 7919 % 1000) for i in range(3000))
noise = bytes(random.getrandbits(8) for _ in range(20000))
for name, data in [("text", text), ("noise", noise), ("mixed", text[:20000] + noise[:8000] + text[5000:30000])]:
    for level in (0, 1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            # Flushes in the middle make several blocks even in small streams.
            stream = b"".join(c.compress(data[i:i + 4000]) + c.flush(zlib.Z_FULL_FLUSH if i % 8000 else zlib.Z_NO_FLUSH)
                              for i in range(0, len(data), 4000)) + c.flush()
            with open(os.path.join(out, f"{name}-{level}-{strategy}"), "wb") as f:
                f.write(bytes([0, level * 11, 0]) + stream)
    with open(os.path.join(out, f"{name}-plain"), "wb") as f:
        f.write(bytes([1, 5, 3]) + data[:30000])
PY
fi
exec "$work/fuzz_parallel_inflate" ${FUZZ_FLAGS:-} -max_total_time="$seconds" -max_len=200000 -rss_limit_mb=2048 \
    -timeout=20 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
