#!/usr/bin/env bash
# Builds everything, prepares the demonstration folder (build/demo-data, its
# tables made with tblgen where missing) and starts ORBDEMO in the terminal.
# Arguments go to ORBDEMO (NOALERT skips the message boxes).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null
exec "$root/demo/rundemo.sh" "$root/build/demo-data" "$root/build/tblgen/tblgen" "$root/build/demo/orbdemo" "$@"
