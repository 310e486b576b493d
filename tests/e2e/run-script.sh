#!/bin/sh
# Runs a VBScript or JScript test with Wine's cscript against the registered driver and
# test manager. The script writes "FAIL ..." lines and a final "DONE" to the result
# file named by its first argument; a missing "DONE" means the script died.
set -u
. "$(dirname "$0")/wine-env.sh" "$1"
script=$2
shift 2
work="$build/e2e"
mkdir -p "$work"
name=$(basename "$script")
# Scripts are kept in UTF-8; cscript reads them in the ANSI code page (1251 here).
iconv -f UTF-8 -t CP1251 "$script" > "$work/$name" || exit 1
result="$work/$name.result"
rm -f "$result"
# A test of a driver without the D2XX library beside it registers a copy of the DLL
# that stands alone in a folder of its own.
if [ -n "${NC5000_E2E_DRIVER_ALONE:-}" ]; then
  mkdir -p "$work/alone"
  cp "$driver_dll" "$work/alone/"
  driver_dll="$work/alone/$(basename "$driver_dll")"
fi
wine regsvr32 /s "$(winpath "$driver_dll")" >/dev/null 2>&1 || { echo "driver registration failed"; exit 1; }
wine regsvr32 /s "$(winpath "$manager_dll")" >/dev/null 2>&1 || { echo "manager registration failed"; exit 1; }
# A 64-bit prefix may also have the 32-bit driver registered, by the 32-bit regsvr32
# that Debian's "wine" starts, for 32-bit programs the script runs.
if [ -n "${NC5000_E2E_DRIVER32:-}" ]; then
  command wine regsvr32 /s "$(winpath "$NC5000_E2E_DRIVER32")" >/dev/null 2>>"$wine_errors" ||
    { echo "32-bit driver registration failed"; exit 1; }
fi
# A folder put on the PATH, where the driver must not look for the D2XX library.
if [ -n "${NC5000_E2E_LIBRARY_DIR:-}" ]; then
  WINEPATH=$(winpath "$NC5000_E2E_LIBRARY_DIR")
  export WINEPATH
fi
wine cscript //nologo "$(winpath "$work/$name")" "$(winpath "$result")" "$@" </dev/null
# Only this test's script may find the 32-bit driver: the others prove the 64-bit one.
[ -n "${NC5000_E2E_DRIVER32:-}" ] && command wine regsvr32 /u /s "$(winpath "$NC5000_E2E_DRIVER32")" >/dev/null 2>>"$wine_errors"
[ -f "$result" ] || { echo "no result file: the script did not run"; exit 1; }
iconv -f CP1251 -t UTF-8 "$result"
grep -q '^FAIL' "$result" && exit 1
grep -q '^DONE' "$result" || { echo "the script ended before DONE"; exit 1; }
exit 0
