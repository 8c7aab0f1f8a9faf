#!/bin/sh
# The layer check passes on the tree, and fails, naming the line, on an include that
# points up a layer (a settings header reaching into the main window) or from a library
# into the program.
set -eu
check="$1/tools/check-layers"
"$check" "$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/settings" "$tree/src/main_window" "$tree/libs/names/src"
printf '#include "settings/values.h"\n' > "$tree/src/main_window/main_form.h"
printf '#pragma once\n#include "main_window/main_form.h"\n' > "$tree/src/settings/values.h"
printf '#include "settings/values.h"\n' > "$tree/libs/names/src/names.cpp"
if out=$("$check" "$tree"); then
    echo "an include up a layer passed"
    exit 1
fi
echo "$out" | grep -q '^src/settings/values.h:2: src/settings includes main_window/main_form.h of src/main_window'
echo "$out" | grep -q '^libs/names/src/names.cpp:1: libs includes settings/values.h of src/settings'
[ "$(echo "$out" | wc -l)" -eq 2 ]
