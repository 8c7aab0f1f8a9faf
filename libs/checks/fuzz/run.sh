#!/bin/sh
# run.sh: builds the PAR2 packet reader's fuzz target with clang (libFuzzer + ASan + UBSan)
# and runs it. Usage: libs/checks/fuzz/run.sh [SECONDS] [WORK_DIR]   (default 300 s)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lib=$(dirname "$here")
seconds=${1:-300}
work=${2:-/tmp/checks-fuzz}
mkdir -p "$work/corpus" "$work/seeds"
cxx=${CXX_FUZZ:-clang++-14}
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
# shellcheck disable=SC2046
$cxx $flags -I"$lib/include" -I"$lib/src" -I"$lib/../safe_output/include" "$here/fuzz_par2_packets.cpp" \
    "$lib"/src/*.cpp "$lib"/../safe_output/src/*.cpp $(pkg-config --cflags --libs libdeflate libcrypto) -pthread \
    -o "$work/fuzz_par2_packets"
# Seeds: small recovery sets from par2 itself, when it is installed.
if [ -z "$(ls -A "$work/seeds")" ] && command -v par2 >/dev/null; then
    (cd "$work/seeds" && printf 'seed data %.0s' $(seq 300) > a.bin && printf 'x' > b.bin &&
        par2 create -q -q -s64 -r20 s.par2 a.bin b.bin && rm -f a.bin b.bin) || true
fi
exec "$work/fuzz_par2_packets" ${FUZZ_FLAGS:-} -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
