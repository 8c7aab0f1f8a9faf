#!/bin/sh
# run_old_decoders.sh: builds the RAR 1.5/2.0/2.9 decoders' fuzz target with clang (libFuzzer
# + ASan + UBSan) and runs it, seeded with the packed data of every such fixture entry.
# Usage: libs/unrar/fuzz/run_old_decoders.sh [SECONDS] [WORK_DIR] [VERSION]   (default 300 s,
# /tmp/unrar-old-fuzz, all three decoders; VERSION 15, 20 or 29 fuzzes that decoder alone,
# seeded with its own entries); FIXTURES=DIR picks the shared fixtures (default
# ../shared/fixtures).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lib=$(dirname "$here")
seconds=${1:-300}
work=${2:-/tmp/unrar-old-fuzz}
version=${3:-}
fixtures=${FIXTURES:-$lib/../../../shared/fixtures}
mkdir -p "$work/corpus" "$work/seeds"
cxx=${CXX_FUZZ:-clang++}
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
[ -n "$version" ] && flags="$flags -DFUZZ_VERSION=$version"
# shellcheck disable=SC2046
$cxx $flags -I"$lib/src" "$here/fuzz_old_decoders.cpp" "$lib"/src/unpack/old_lz.cpp "$lib"/src/unpack/rar15.cpp \
    "$lib"/src/unpack/rar20.cpp "$lib"/src/unpack/rar29.cpp "$lib"/src/unpack/rar3_filters.cpp \
    "$lib"/src/unpack/ppmd_h.cpp $(pkg-config --cflags --libs libdeflate) -o "$work/fuzz_old_decoders"
# Seeds: each compressed RAR 1.5-4 entry's packed bytes (first part only), behind the
# target's four header bytes.
if [ -z "$(ls -A "$work/seeds")" ]; then
    python3 - "$fixtures" "$work/seeds" "$version" <<'PY'
import os, struct, sys
src, out, only = sys.argv[1], sys.argv[2], sys.argv[3]
n = 0
for folder in ("rar", "rar-corpus"):
    d = os.path.join(src, folder)
    if not os.path.isdir(d):
        continue
    for name in sorted(os.listdir(d)):
        data = open(os.path.join(d, name), "rb").read()
        at = data.find(b"Rar!\x1a\x07\x00")
        if at < 0:
            continue
        at += 7
        while at + 7 <= len(data):
            typ, flags, size = data[at + 2], *struct.unpack_from("<HH", data, at + 3)
            if size < 7:
                break
            add = struct.unpack_from("<I", data, at + 7)[0] if (flags & 0x8000 or typ == 0x74) else 0
            if typ == 0x74 and size >= 32:
                unp, ver, method = struct.unpack_from("<I", data, at + 11)[0], data[at + 24], data[at + 25]
                kind = {15: 0, 20: 1, 26: 1, 29: 2, 36: 2}.get(ver)
                if only and kind != {"15": 0, "20": 1, "29": 2}[only]:
                    kind = None
                if kind is not None and method != 0x30 and not flags & 0x04 and (flags & 0xe0) != 0xe0:
                    packed = data[at + size:at + size + min(add, 1 << 16)]
                    unp = min(unp, (1 << 20) - 1)
                    head = bytes([kind | 0x0c, unp & 0xff, (unp >> 8) & 0xff, (unp >> 16) & 0x0f])
                    open(os.path.join(out, "%03d" % n), "wb").write(head + packed)
                    n += 1
            at += size + add
            if typ == 0x7b:
                break
print(n, "seeds")
PY
fi
exec "$work/fuzz_old_decoders" ${FUZZ_FLAGS:-} -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=2048 \
    -timeout=20 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
