#!/usr/bin/env bash
# Installs the build into a clean prefix, builds the example program against
# the installed CMake package and with pkg-config, and runs both on a table;
# checks the installed programs (without debug information), orbtool(1)
# and the bash completion of orbtool's commands and options.
set -euo pipefail
src=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/orb/host/api/api.h"
test -f "$work/prefix/lib/cmake/orb/orbConfig.cmake"
for program in orbtool tblgen orbdemo; do
  test -x "$work/prefix/bin/$program" || { echo "$program is not installed"; exit 1; }
  if readelf -S "$work/prefix/bin/$program" | grep -q '\.debug_info'; then echo "$program keeps debug info"; exit 1; fi
done
man=$work/prefix/share/man/man1/orbtool.1
grep -q '^\.TH ORBTOOL 1' "$man" || { echo "orbtool.1 has no title line"; exit 1; }
for command in delete schema seek; do
  grep -q "^\.SS $command\$" "$man" || { echo "orbtool.1 lacks $command"; exit 1; }
done
if command -v man >/dev/null; then
  MANWIDTH=100 man -l "$man" 2>/dev/null | grep -q 'orbtool delete TABLE (--recno N | --for EXPR) \[--shared\]' ||
    { echo "orbtool.1 does not show delete's usage"; exit 1; }
fi
completion=$work/prefix/share/bash-completion/completions/orbtool
completes() {  # completes WORD...: what the completion offers for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _orbtool; echo "${COMPREPLY[*]}"' _ "$completion" "$@"
}
[ "$(completes orbtool de)" = "decrypt delete" ] || { echo "commands complete as '$(completes orbtool de)'"; exit 1; }
[ "$(completes orbtool dump --json)" = "--json --json-array" ] ||
  { echo "dump's options complete as '$(completes orbtool dump --json)'"; exit 1; }
[ "$(completes orbtool seek --password-e)" = "--password-env" ] || { echo "password options do not complete"; exit 1; }
[ "$(completes orbtool help sch)" = "schema" ] || { echo "help does not complete commands"; exit 1; }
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
