#!/bin/sh
# run.sh: builds the libunzip32 fuzz target with clang (libFuzzer + ASan + UBSan) and runs it.
# Usage: libs/unzip32/fuzz/run.sh [SECONDS] [WORK_DIR]   (default 600 s, /tmp/unzip32-fuzz)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lib=$(dirname "$here")
seconds=${1:-600}
work=${2:-/tmp/unzip32-fuzz}
mkdir -p "$work/corpus" "$work/seeds"
cxx=${CXX_FUZZ:-clang++-14}
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
# shellcheck disable=SC2046
$cxx $flags -I"$lib/include" -I"$lib/src" -I"$lib/../names/include" -I"$lib/../safe_output/include" "$here/fuzz_reader.cpp" \
    $(ls "$lib"/src/*.cpp | grep -v exports.cpp) "$lib"/../names/src/*.cpp "$lib"/../safe_output/src/*.cpp \
    $(pkg-config --cflags --libs libisal libdeflate liblzma libzstd libcrypto libarchive uchardet) -lbz2 -lz -pthread \
    -o "$work/fuzz_reader"
# Seeds: small archives from independent writers, one per method and feature.
if [ -z "$(ls -A "$work/seeds")" ]; then
    python3 - "$work/seeds" <<'PY'
import io, sys, zipfile, os
out = sys.argv[1]
data = b"hello fuzz " * 40
for name, method in [("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED),
                     ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)]:
    with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w", method) as z:
        z.writestr("a/b.txt", data)
        z.writestr("dir/", b"")
        z.writestr("c.txt", b"x")
# Names in a code page: the detector's input.
for page, words in [("cp866", ("ПРИВЕТ", "привет")), ("cp932", ("表だよ", "一覧表"))]:
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr("NAME_A/NAME_B.txt", data)
        z.writestr("NAME_B.txt", b"x")
    raw = b.getvalue()
    for stand_in, word in zip((b"NAME_A", b"NAME_B"), words):
        raw = raw.replace(stand_in, word.encode(page).ljust(6, b"_")[:6])
    open(os.path.join(out, page + ".zip"), "wb").write(raw)
PY
    (cd "$work/seeds" && printf 'secret data %.0s' $(seq 50) > p.txt && ln -s p.txt link &&
        zip -q -P password zipcrypto.zip p.txt && zip -qy links.zip p.txt link &&
        7zz a -tzip -ppassword -mem=AES256 aes.zip p.txt >/dev/null &&
        for m in BZip2 LZMA XZ Deflate64; do 7zz a -tzip -mm=$m 7z-$m.zip p.txt >/dev/null; done &&
        head -c 300000 /dev/urandom > r.bin && zip -q -s 100k split.zip r.bin p.txt &&
        cat split.z[0-9][0-9] split.zip > split-joined.zip && rm -f split.z[0-9][0-9] split.zip r.bin &&
        rm -f p.txt link) || true
fi
exec "$work/fuzz_reader" ${FUZZ_FLAGS:-} -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
