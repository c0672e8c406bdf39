#!/usr/bin/env bash
# Builds what ORBDEMO needs (orbdemo, tblgen, orbtool; not the tests or the
# benchmarks), prepares the demonstration folder (build/demo-data, its tables
# made with tblgen where missing) and starts ORBDEMO in the terminal.
# Arguments go to ORBDEMO (NOALERT skips the message boxes).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
echo "building orbdemo, tblgen and orbtool in $root/build" >&2
ORB_BUILD_TARGETS="orbdemo tblgen orbtool" "$root/scripts/build.sh" "$root/build" >&2
echo "programs: $root/build/demo/orbdemo, $root/build/tblgen/tblgen, $root/build/tools/orbtool" >&2
exec "$root/demo/rundemo.sh" "$root/build/demo-data" "$root/build/tblgen/tblgen" "$root/build/demo/orbdemo" "$@"
