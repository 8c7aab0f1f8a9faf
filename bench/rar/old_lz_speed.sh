#!/bin/sh
# old_lz_speed.sh: the library's RAR 2.9 decoder against bsdtar and unar on one core, on the
# corpus's larger RAR 2.9 archives that all three read. Builds old_lz_speed from the
# decoder sources, then times each archive: ours in one process (decoding and CRC-32, the
# median of ROUNDS), bsdtar -xOf to /dev/null and lsar -t (unar's test: decoding and CRC)
# as one process each, the median of ROUNDS runs. All on the CPU given by CPU (default 2).
# Usage: bench/rar/old_lz_speed.sh [FIXTURES_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fixtures=${1:-$root/../shared/fixtures}
cpu=${CPU:-2}
rounds=${ROUNDS:-7}
out=${TMPDIR:-/tmp}/old_lz_speed
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -I"$root/libs/unrar/src" -I"$root/libs/names/include" -I"$root/tests/libs/unrar" \
    "$here/old_lz_speed.cpp" "$root"/libs/unrar/src/unpack/old_lz.cpp "$root"/libs/unrar/src/unpack/rar15.cpp \
    "$root"/libs/unrar/src/unpack/rar20.cpp "$root"/libs/unrar/src/unpack/rar29.cpp \
    "$root"/libs/unrar/src/unpack/rar3_filters.cpp "$root"/libs/unrar/src/unpack/ppmd_h.cpp \
    "$root"/libs/unrar/src/volume_set.cpp "$root"/libs/names/src/*.cpp \
    $(pkg-config --cflags --libs libdeflate uchardet) -o "$out"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
wall() {  # the median wall time in ms of ROUNDS runs of the command
    i=0
    while [ $i -lt "$rounds" ]; do
        s=$(date +%s%N)
        taskset -c "$cpu" "$@" >/dev/null 2>&1 || true
        e=$(date +%s%N)
        echo $(((e - s) / 1000))
        i=$((i + 1))
    done | median | awk '{printf "%.1f", $1 / 1000}'
}
printf 'archive\tours (ms, median in process)\tbsdtar (ms)\tunar lsar -t (ms)\n'
for a in rar-corpus/Rar.Audio_program.rar rar/test_read_format_rar_multi_lzss_blocks.rar \
    rar/test_read_format_rar_binary_data.rar rar-corpus/Rar.rar; do
    f=$fixtures/$a
    ours=$(ROUNDS=$rounds taskset -c "$cpu" "$out" "$f" | sed 's/.*median \([0-9.]*\) ms.*/\1/')
    ours_process=$(wall env ROUNDS=1 "$out" "$f")
    bsd=$(wall bsdtar -xOf "$f")
    unar=$(wall lsar -t "$f")
    printf '%s\t%s (process: %s)\t%s\t%s\n' "$a" "$ours" "$ours_process" "$bsd" "$unar"
done
