#!/usr/bin/env bash
# Compiles every C++ snippet of docs/api.md against the public headers: a
# snippet that begins with "// whole program" as it stands, any other as the
# body of orb::Status example(orb::Engine& engine, orb::Table& table).
set -euo pipefail
src=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
awk -v dir="$work" '
  /^```cpp$/ { n++; file = sprintf("%s/snippet%02d.txt", dir, n); inside = 1; next }
  /^```$/ && inside { inside = 0; close(file); next }
  inside { print > file }
' "$src/docs/api.md"
count=0
for f in "$work"/snippet*.txt; do
  cpp=${f%.txt}.cpp
  if head -1 "$f" | grep -q '^// whole program'; then
    cp "$f" "$cpp"
  else
    {
      for h in "$src"/include/orb/*.h; do echo "#include <orb/$(basename "$h")>"; done
      echo '#include <cstdio>'
      echo '#include <memory>'
      echo '#include <string>'
      echo 'orb::Status example(orb::Engine& engine, orb::Table& table) {'
      echo '  (void)engine; (void)table;'
      cat "$f"
      echo '}'
    } > "$cpp"
  fi
  g++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I"$src/include" "$cpp" || { echo "in $(basename "$f") of docs/api.md"; exit 1; }
  count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "no snippet found in docs/api.md"; exit 1; }
echo "$count snippets compile"
