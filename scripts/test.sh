#!/usr/bin/env bash
# Builds everything and runs every test: once in an optimised build, once
# under AddressSanitizer and UndefinedBehaviorSanitizer (the Python package's
# tests run in the first), then the Python package installed with pip.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc 2>/dev/null || echo 2)"

"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest -j "$jobs" --output-on-failure)

"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DORB_SANITIZE=ON -DORB_BENCH=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" --output-on-failure)

# The Python package as a user installs it: offline into a virtual
# environment over Debian's python3, then its tests against the installed
# copy (pytest's exit 5, nothing collected, is no failure).
venv="$root/build/pip-venv"
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
(cd "$root" && ORB_BUILD_JOBS="$jobs" "$venv/bin/pip" install -q --no-build-isolation --no-index .)
(cd "$root/python/tests" && ORB_TBLGEN="$root/build/tblgen/tblgen" ORB_ORBTOOL="$root/build/tools/orbtool" \
   "$venv/bin/python" -m pytest -q -p no:cacheprovider) || [ $? -eq 5 ]
