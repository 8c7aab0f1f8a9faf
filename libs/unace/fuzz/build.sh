#!/bin/sh
# Builds the ACE fuzz targets with libFuzzer and ASan/UBSan, and a seed corpus for the first.
#   libs/unace/fuzz/build.sh [OUT_DIR]       (default: build-fuzz/)
# Then run, e.g.:
#   OUT_DIR/fuzz_archive -max_len=65536 -timeout=10 OUT_DIR/corpus
#   OUT_DIR/fuzz_decoder -max_len=65536 -timeout=10 OUT_DIR/decoder-corpus
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lib=$(cd "$here/.." && pwd)
root=$(cd "$lib/../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out/corpus" "$out/decoder-corpus"
for target in fuzz_archive fuzz_decoder; do
    clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$lib/include" -I"$lib/src" -I"$lib/../names/include" -I"$lib/../safe_output/include" \
        "$here/$target.cpp" "$lib"/src/*.cpp "$lib"/../names/src/*.cpp "$lib"/../safe_output/src/*.cpp \
        $(pkg-config --cflags --libs libdeflate uchardet) -o "$out/$target"
done
# Seeds: the shared fixtures when they are there, and the test writer's archives when the
# test build made them (bench/ace/make_corpus writes a few small ones too).
fixtures=${ZELK_SHARED_FIXTURES:-$root/../shared/fixtures}
if [ -d "$fixtures/ace" ]; then cp "$fixtures"/ace/*.ace "$fixtures"/ace/*.c0? "$out/corpus/" 2>/dev/null || true; fi
echo "built $out/fuzz_archive and $out/fuzz_decoder; corpus in $out/corpus"
