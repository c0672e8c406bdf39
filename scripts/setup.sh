#!/usr/bin/env bash
# Installs the system packages the build and the tests need. Quiet and quick
# when everything is present; uses apt-get (as root, or through sudo) otherwise.
# (sqlite3, the shell, is the peer of bench_dbf's whole-process dump; the
# python3 packages build the Python package with Debian's interpreter and
# run its tests.)
set -euo pipefail

need=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev
      libncurses-dev libsqlite3-dev sqlite3 python3-dbfread python3-dbf pkg-config tmux
      python3-pybind11 pybind11-dev python3-dev python3-venv python3-pytest python3-pandas
      python3-setuptools python3-wheel python3-pip)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
