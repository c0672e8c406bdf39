#!/usr/bin/env bash
# Installs the build into a clean prefix and checks the package as its users
# meet it: only the public headers are installed and each compiles on its
# own; liborb.so.0 exports only the API; the examples build against the
# package with the shared library, the static one and pkg-config, and run;
# the programs come without debug information, with orbtool(1) and the bash
# completion of orbtool's commands and options.
set -euo pipefail
src=$1 build=$2 work=$3
flags=${EXAMPLE_CXX_FLAGS:-}
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
fail() { echo "$*"; exit 1; }

# The programs, orbtool(1) and the completion.
for program in orbtool tblgen orbdemo; do
  test -x "$prefix/bin/$program" || fail "$program is not installed"
  if readelf -S "$prefix/bin/$program" | grep -q '\.debug_info'; then fail "$program keeps debug info"; fi
done
man=$prefix/share/man/man1/orbtool.1
grep -q '^\.TH ORBTOOL 1' "$man" || fail "orbtool.1 has no title line"
for command in delete schema seek; do
  grep -q "^\.SS $command\$" "$man" || fail "orbtool.1 lacks $command"
done
if command -v man >/dev/null; then
  MANWIDTH=100 man -l "$man" 2>/dev/null | grep -q 'orbtool delete TABLE (--recno N | --for EXPR) \[--shared\]' ||
    fail "orbtool.1 does not show delete's usage"
fi
completion=$prefix/share/bash-completion/completions/orbtool
completes() {  # completes WORD...: what the completion offers for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _orbtool; echo "${COMPREPLY[*]}"' _ "$completion" "$@"
}
[ "$(completes orbtool de)" = "decrypt delete" ] || fail "commands complete as '$(completes orbtool de)'"
[ "$(completes orbtool dump --json)" = "--json --json-array" ] ||
  fail "dump's options complete as '$(completes orbtool dump --json)'"
[ "$(completes orbtool seek --password-e)" = "--password-env" ] || fail "password options do not complete"
[ "$(completes orbtool help sch)" = "schema" ] || fail "help does not complete commands"

# The installed headers are exactly include/orb/ of the source tree.
installed=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
public=$(cd "$src/include" && find orb -type f -name '*.h' | sort)
[ "$installed" = "$public" ] || fail "installed headers differ from include/orb: $(diff <(echo "$installed") <(echo "$public"))"
for h in $public; do
  echo "#include <$h>" | g++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I"$prefix/include" -x c++ - ||
    fail "$h does not compile on its own"
done

# The shared library: its SONAME, and nothing exported but the API.
so=$(ls "$prefix"/lib*/liborb.so.0)
readelf -d "$so" | grep -q 'SONAME.*\[liborb\.so\.0\]' || fail "liborb.so.0 has no SONAME liborb.so.0"
others=$(nm -D --defined-only -C "$so" | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); print }' |
  grep -v '^orb::\(Engine\|Table\|Cursor\|Query\|Plan\|Record\|Datum\|Schema\|Status\|RecordLock\|FileLock\|CheckReport\)\b' |
  grep -v '^orb::\(CodeName\|EventName\|CompressFile\|ExpandFile\|CompressBytes\|ExpandBytes\)(' |
  grep -v '^typeinfo\|^vtable\|^VTT' | awk '/orb::/ || !/std::/' || true)
[ -z "$others" ] || fail "liborb.so.0 exports more than the API: $others"

libdir=$(dirname "$so")
cmake -S "$src/examples" -B "$work/shared" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/shared" >/dev/null
cmake -S "$src/examples" -B "$work/static" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" \
  -DORB_EXAMPLES_STATIC=ON >/dev/null
cmake --build "$work/static" >/dev/null
ldd "$work/static/read_table" | grep -q liborb && fail "the static example links liborb.so"
ldd "$work/shared/read_table" | grep -q 'liborb\.so\.0' || fail "the shared example does not link liborb.so.0"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
mkdir -p "$work/pc"
g++ -std=c++17 $flags -o "$work/pc/read_table" "$src/examples/read_table.cpp" $(pkg-config --cflags --libs orb) \
  -Wl,-rpath,"$libdir"

cd "$work"
orbtool=$prefix/bin/orbtool
for form in shared static pc; do
  bin=$work/$form
  rm -rf "$work/data" && mkdir "$work/data" && cd "$work/data"
  "$orbtool" create people NAME:C:10 AGE:N:3 >/dev/null
  for row in 'Ann 30' 'Bob 41' 'Bea 12' 'Cid 52'; do
    set -- $row
    "$orbtool" append people NAME="\"$1\"" AGE="$2" >/dev/null
  done
  "$orbtool" index people --tag AGE --on AGE >/dev/null
  "$orbtool" index people --tag NAMES --on NAME >/dev/null
  out=$("$bin/read_table" people NAMES Bob NAME 2>&1)
  [ "$out" = "Bob" ] || fail "$form read_table: '$out'"
  if "$bin/read_table" people NAMES Zed NAME 2>"$work/err" >/dev/null; then fail "$form read_table found Zed"; fi
  grep -q "no key 'Zed' in tag NAMES" "$work/err" || fail "$form read_table: $(cat "$work/err")"
  [ "$form" = pc ] && continue
  out=$("$bin/write_memos" notes)
  expected=$'text: \'first line\nsecond line\'\nnumber: 2.5\ndate: 2024-02-29\narray: {1, \'two\'}'
  [ "$out" = "$expected" ] || fail "$form write_memos: '$out'"
  out=$("$bin/tags_and_seeks" people)
  echo "$out" | grep -q '^tag ADULTS on AGE for AGE >= 18: 3 keys$' || fail "$form tags_and_seeks: '$out'"
  echo "$out" | grep -q '^first B: record 3, last B: record 2$' || fail "$form tags_and_seeks: '$out'"
  echo "$out" | grep -q '^every B: 3 2$' || fail "$form tags_and_seeks: '$out'"
  out=$("$bin/optimized_query" people 'AGE > 35')
  echo "$out" | grep -q '^optimization: full$' || fail "$form optimized_query: '$out'"
  echo "$out" | grep -q 'term AGE>35: tag AGE' || fail "$form optimized_query: '$out'"
  echo "$out" | grep -q '^2 records$' || fail "$form optimized_query: '$out'"
  [ "$(echo "$out" | grep '^record' | tr '\n' ' ')" = "record 2 record 4 " ] || fail "$form optimized_query: '$out'"
  out=$("$bin/shared_locks" people)
  expected=$'child: record 1 is locked\nchild: changed record 1\nparent: record 1 has AGE 99'
  [ "$out" = "$expected" ] || fail "$form shared_locks: '$out'"
  out=$("$bin/trigger" people)
  echo "$out" | grep -q '^appended ZOE$' || fail "$form trigger: '$out'"
  echo "$out" | grep -q '^trigger: record 5 stays$' || fail "$form trigger: '$out'"
  echo "$out" | grep -q '^delete: ORB refused: .*refused the delete$' || fail "$form trigger: '$out'"
done
echo ok
