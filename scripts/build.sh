#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR;
# ORB_BUILD_TARGETS (space separated) builds only those targets and what
# they need. Ninja shows its progress on the terminal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
jobs="$(nproc 2>/dev/null || echo 2)"
if [ ! -f "$dir/build.ninja" ]; then
  echo "configuring $dir" >&2
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
fi
targets=()
for t in ${ORB_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"
