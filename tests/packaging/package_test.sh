#!/bin/bash
# Checks what an installed zelk is made of: the desktop files validate, an install into
# a prefix runs from there and finds its libraries, and the .deb holds that same tree
# and runs where it is unpacked.
# usage: package_test.sh CASE SOURCE_DIR BUILD_DIR
set -euo pipefail
case_name=$1 source=$2 build=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A folder with one good zip, tested by the zelk-cli found at $1.
runs_a_test() {
    local cli=$1
    mkdir -p "$scratch/in" "$scratch/prog"
    printf 'hello\n' > "$scratch/in/a.txt"
    (cd "$scratch/in" && zip -qX good.zip a.txt && rm a.txt)
    "$cli" --version | grep -qx 'zelk-cli [0-9.]*'
    # The program folder holds no library: the one found is the installed one.
    out=$(ZELK_PROGRAM_DIR="$scratch/prog" "$cli" test "$scratch/in")
    grep -q '^good.zip  OK$' <<<"$out" || { echo "unexpected output: $out"; exit 1; }
}

case $case_name in
desktop_entry)
    desktop-file-validate "$source/packaging/org.zelk.zelk.desktop"
    ;;
metainfo)
    appstreamcli validate --no-net --pedantic "$source/packaging/org.zelk.zelk.metainfo.xml"
    ;;
install)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    for f in bin/zelk bin/zelk-cli lib/zelk/libunzip32.so lib/zelk/libunrar.so lib/zelk/libunace.so \
             share/zelk/readme.txt share/applications/org.zelk.zelk.desktop \
             share/metainfo/org.zelk.zelk.metainfo.xml share/icons/hicolor/scalable/apps/org.zelk.zelk.svg \
             share/man/man1/zelk.1.gz share/man/man1/zelk-cli.1.gz; do
        [ -e "$scratch/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
    done
    # The libraries stay off the system's library path.
    if ls "$scratch/prefix/lib/"*.so >/dev/null 2>&1; then echo "a library in lib/"; exit 1; fi
    zcat "$scratch/prefix/share/man/man1/zelk-cli.1.gz" | grep -q '^\.TH ZELK-CLI 1'
    runs_a_test "$scratch/prefix/bin/zelk-cli"
    ;;
per_user_files)
    # An installed program keeps its settings and log in the user's folders, whoever
    # may write bin/, and says nothing about it.
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state"
    unset ZELK_PROGRAM_DIR
    mkdir -p "$HOME" "$scratch/in" "$XDG_CONFIG_HOME/zelk"
    printf 'hello\n' > "$scratch/in/a.txt"
    (cd "$scratch/in" && zip -qX good.zip a.txt && rm a.txt)
    out=$("$scratch/prefix/bin/zelk-cli" test "$scratch/in")
    grep -qx "log: $XDG_STATE_HOME/zelk/log.txt" <<<"$out" || { echo "log not in the state folder: $out"; exit 1; }
    grep -q 'good.zip' "$XDG_STATE_HOME/zelk/log.txt"
    printf '[settings]\nopen=test\nnewdir=new\nallow_cancel=0\n' > "$XDG_CONFIG_HOME/zelk/zelk.ini"
    for expected in 1 0; do
        out=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch" ZELK_AUTOPILOT="click allow_cancel_menu;close" \
              timeout 30 "$scratch/prefix/bin/zelk" "$scratch/in" 2>&1)
        grep -q "^allow_cancel=$expected"$'\r'"\?$" "$XDG_CONFIG_HOME/zelk/zelk.ini" \
            || { echo "allow_cancel=$expected not saved:"; cat "$XDG_CONFIG_HOME/zelk/zelk.ini"; exit 1; }
        if grep -q '^msgbox:' <<<"$out"; then echo "a message box: $out"; exit 1; fi
    done
    if ls "$scratch/prefix/bin" | grep -qv '^zelk'; then echo "a file beside the programs"; exit 1; fi
    ;;
deb)
    # Packaged in a folder of its own, so that `make package` and this test never meet.
    (cd "$build" && cpack -G DEB -B "$scratch/cpack" >/dev/null)
    deb=$(ls "$scratch/cpack/"zelk_*_*.deb)
    dpkg-deb --field "$deb" Package | grep -qx zelk
    depends=$(dpkg-deb --field "$deb" Depends)
    for lib in libarchive13 libssl3 libbz2-1.0 liblzma5 libzstd1 libdeflate0 libisal2 libb2-1 libqt6widgets6 libqt6svg6; do
        grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; exit 1; }
    done
    contents=$(dpkg-deb -c "$deb")
    for f in ./usr/bin/zelk ./usr/lib/zelk/libunzip32.so ./usr/share/applications/org.zelk.zelk.desktop; do
        grep -q " $f\$" <<<"$contents" || { echo "not in the package: $f"; exit 1; }
    done
    dpkg-deb -x "$deb" "$scratch/root"
    runs_a_test "$scratch/root/usr/bin/zelk-cli"
    # The private library folder is off the library path: no ldconfig in the scripts.
    dpkg-deb -e "$deb" "$scratch/control"
    if [ -e "$scratch/control/postinst" ] || [ -e "$scratch/control/postrm" ]; then
        echo "maintainer scripts in the package: $(ls "$scratch/control")"; exit 1
    fi
    # The menu entry is a launcher: "Open with" on a folder is the user's own entry's.
    if grep -q '^MimeType=' "$scratch/root/usr/share/applications/org.zelk.zelk.desktop"; then
        echo "the installed entry claims a MIME type"; exit 1
    fi
    ;;
lintian)
    command -v lintian >/dev/null || { echo "lintian is missing (tools/debian-packages.txt)"; exit 1; }
    (cd "$build" && cpack -G DEB -B "$scratch/cpack" >/dev/null)
    deb=$(ls "$scratch/cpack/"zelk_*_*.deb)
    # No error and no warning; what lintian only mentions (I:, P:) may stay.
    out=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
    if grep -q '^[EW]:' <<<"$out"; then echo "$out"; exit 1; fi
    ;;
*)
    echo "unknown case $case_name"; exit 2
    ;;
esac
