#!/bin/sh
# parsec-host.exe under Wine with the driver registered: it creates it by ProgID.
# Arguments: build folder, host script, check script, work folder.
set -u
. "$(dirname "$0")/../e2e/wine-env.sh" "$1"
wine regsvr32 /s "$(winpath "$driver_dll")" >/dev/null 2>&1 || { echo "driver registration failed"; exit 1; }
# Through the same runner as every Wine test, so that heap reports count here too.
cmake -DPROGRAM="$build/bin/parsec-host.exe" -DEMULATOR="$(dirname "$0")/../../cmake/wine-run;$build" -DSCRIPT="$2" \
  -DWORKDIR="$4" -P "$3"
