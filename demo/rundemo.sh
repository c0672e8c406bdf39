#!/usr/bin/env bash
# rundemo.sh DIR TBLGEN ORBDEMO [NOALERT]: prepares the demonstration folder
# DIR (the tables ORBDEMO needs, made with TBLGEN where missing) and starts
# ORBDEMO there. With ORB_DEMO_PREPARE_ONLY=1 it only prepares the folder.
set -euo pipefail
dir="$1" tblgen="$(realpath "$2")" orbdemo="$(realpath "$3")"
shift 3
mkdir -p "$dir"
cd "$dir"
make_table() {  # FILE then the TBLGEN arguments
  local file="$1"
  shift
  [ -e "$file" ] || "$tblgen" "$@" >/dev/null
}
make_table TEST.DBF 1000 /mS
make_table TEST10K.DBF 10000 /fTEST10K
make_table TESTOLD.DBF 1000 /fTESTOLD /mD
make_table SCROLL.DBF 500 /fSCROLL
make_table SOURCE.DBF 500 /fSOURCE
make_table TEMP.DBF 2500 /fTEMP
[ "${ORB_DEMO_PREPARE_ONLY:-0}" = 1 ] && exit 0
exec "$orbdemo" "$@"
