#!/bin/sh
# run.sh: builds the RAR library's fuzz targets with clang (libFuzzer + ASan + UBSan) and
# runs each for SECONDS: the whole library on archive bytes (header reader, decoders,
# output) seeded with the shared fixtures, and the RAR 5 decoder alone on stream bytes.
# Usage: libs/unrar/fuzz/run.sh [SECONDS] [WORK_DIR]   (default 300 s each, /tmp/unrar-fuzz)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lib=$(dirname "$here")
root=$(cd "$lib/../.." && pwd)
seconds=${1:-300}
work=${2:-/tmp/unrar-fuzz}
fixtures=${ZELK_SHARED_FIXTURES:-$root/../shared/fixtures}
mkdir -p "$work/archive-corpus" "$work/stream-corpus"
cxx=${CXX_FUZZ:-clang++}
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
inc="-I$lib/include -I$lib/src -I$lib/../names/include -I$lib/../safe_output/include"
deps=$(pkg-config --cflags --libs libdeflate libcrypto libb2 uchardet)
# shellcheck disable=SC2046,SC2086
$cxx $flags $inc "$root/tests/libs/unrar/unrar_fuzz.cpp" $(ls "$lib"/src/*.cpp "$lib"/src/unpack/*.cpp) \
    "$lib"/../names/src/*.cpp "$lib"/../safe_output/src/*.cpp $deps -pthread -o "$work/fuzz_archive"
# shellcheck disable=SC2086
$cxx $flags $inc "$here/fuzz_rar5_unpack.cpp" "$lib"/src/unpack/*.cpp $deps -o "$work/fuzz_rar5_unpack"
# Seeds: every fixture archive; for the stream target, the RAR 5 fixtures' bytes too.
cp -n "$fixtures"/rar/*.rar "$fixtures"/rar-corpus/*.rar "$work/archive-corpus/" 2>/dev/null || true
cp -n "$fixtures"/rar/test_read_format_rar5_*.rar "$work/stream-corpus/" 2>/dev/null || true
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
for target in archive rar5_unpack; do
    corpus=$work/stream-corpus
    [ "$target" = archive ] && corpus=$work/archive-corpus
    echo "== fuzz_$target"
    "$work/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$work/crash-$target-" "$corpus" 2>&1 |
        grep -E "^(stat::|Done|==[0-9]+==ERROR|SUMMARY)|cov: .* (DONE|INITED)" || true
done
