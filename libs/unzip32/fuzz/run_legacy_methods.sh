#!/bin/sh
# run_legacy_methods.sh: builds the fuzz target of shrink, implode, deflate64 and PPMd with
# clang (libFuzzer + ASan + UBSan) and runs it, zlib being the oracle of the deflate mode.
# Usage: libs/unzip32/fuzz/run_legacy_methods.sh [SECONDS] [WORK_DIR]
#        (default 600 s, /tmp/unzip32-fuzz-legacy; FUZZ_FLAGS adds libFuzzer flags, e.g. -fork=4)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lib=$(dirname "$here")
seconds=${1:-600}
work=${2:-/tmp/unzip32-fuzz-legacy}
mkdir -p "$work/corpus" "$work/seeds"
cxx=${CXX_FUZZ:-clang++-14}
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
# shellcheck disable=SC2046
$cxx $flags -I"$lib/include" -I"$lib/src" -I"$lib/../names/include" -I"$lib/../safe_output/include" "$here/fuzz_legacy_methods.cpp" \
    $(ls "$lib"/src/*.cpp | grep -v exports.cpp) "$lib"/../names/src/*.cpp "$lib"/../safe_output/src/*.cpp \
    $(pkg-config --cflags --libs libisal libdeflate liblzma libzstd libcrypto libarchive uchardet) -lbz2 -lz -pthread \
    -o "$work/fuzz_legacy_methods"
# Seeds: the members of real archives of each method, after the knob bytes that select
# their decoder and declare their size.
if [ -z "$(ls -A "$work/seeds")" ]; then
    python3 - "$work/seeds" "$lib/../../../shared/fixtures/zip" <<'PY'
import os, struct, subprocess, sys, tempfile, zlib
out, fixtures = sys.argv[1], sys.argv[2]
pick = {1: 0, 6: 1, 9: 5, 98: 7}
def members(path):
    data = open(path, 'rb').read()
    pos = 0
    while True:
        pos = data.find(b'PK\3\4', pos)
        if pos < 0: return
        flags, method = struct.unpack_from('<HH', data, pos + 6)
        csize, usize, nlen, elen = struct.unpack_from('<IIHH', data, pos + 18)
        start = pos + 30 + nlen + elen
        yield flags, method, data[start:start + csize], usize
        pos = start + csize
def seed(name, knob, usize, body):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([knob, (min(usize, 65535) >> 8) & 255, min(usize, 65535) & 255]) + body)
k = 0
paths = [os.path.join(fixtures, f) for f in os.listdir(fixtures)] if os.path.isdir(fixtures) else []
with tempfile.TemporaryDirectory() as t:
    text = b''.join(b'line %d of the text\n' % (i * 7919 % 1000) for i in range(1500))
    open(os.path.join(t, 'a.txt'), 'wb').write(text)
    for m in ['Deflate64', 'PPMd:o=4:mem=1m', 'PPMd:o=16:mem=2m']:
        z = os.path.join(t, m.replace(':', '_') + '.zip')
        subprocess.run(['7zz', 'a', '-tzip', '-mm=' + m, z, os.path.join(t, 'a.txt')], stdout=subprocess.DEVNULL)
        paths.append(z)
    for p in paths:
        if not p.lower().endswith('.zip'): continue
        for flags, method, body, usize in members(p):
            if method not in pick: continue
            knob = pick[method]
            if method == 6: knob = 1 + ((flags >> 1) & 3)
            seed('m%d' % k, knob | 0xc0, usize, body[:60000]); k += 1
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    seed('deflate', 6 | 0x30, len(text), c.compress(text) + c.flush())
PY
fi
exec "$work/fuzz_legacy_methods" ${FUZZ_FLAGS:-} -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
