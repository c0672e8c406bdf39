#!/usr/bin/env bash
# Installs the build into a clean prefix, builds the example program against
# the installed CMake package and with pkg-config, and runs both on a table.
set -euo pipefail
src=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/orb/host/api/api.h"
test -f "$work/prefix/lib/cmake/orb/orbConfig.cmake"
cmake -S "$src/examples/read_table" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="${EXAMPLE_CXX_FLAGS:-}" >/dev/null
cmake --build "$work/example" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
g++ ${EXAMPLE_CXX_FLAGS:-} -o "$work/read_table_pc" "$src/examples/read_table/main.cpp" $(pkg-config --cflags --libs orb)
cd "$work"
"$work/prefix/bin/orbtool" create people NAME:C:10 AGE:N:3 >/dev/null
"$work/prefix/bin/orbtool" append people NAME='"Ann"' AGE=30 >/dev/null
"$work/prefix/bin/orbtool" append people NAME='"Bob"' AGE=41 >/dev/null
"$work/prefix/bin/orbtool" index people --tag NAME --on NAME >/dev/null
for program in "$work/example/read_table" "$work/read_table_pc"; do
  out=$("$program" people NAME Bob NAME 2>&1)
  [ "$out" = "Bob       " ] || { echo "unexpected output of $program: '$out'"; exit 1; }
  if "$program" people NAME Zed NAME 2>"$work/err"; then echo "Zed was found"; exit 1; fi
  [ ! -s "$work/err" ] || { echo "the library printed: $(cat "$work/err")"; exit 1; }
done
echo ok
