#!/bin/sh
# The 32- and 64-bit drivers registered side by side in a 64-bit prefix: each class in
# its own registry view, naming its own module; the ProgID, which both views share,
# stays while either view still serves the class, whichever is unregistered first.
# Arguments: the win64 build folder, the win32 build folder.
set -u
. "$(dirname "$0")/wine-env.sh" "$1"
[ "$WINEARCH" = win64 ] || { echo "not a 64-bit build: $1"; exit 2; }
driver32=$(cd "$2" 2>/dev/null && pwd)/bin/ACParsecNC5000.dll
# Run by ctest as skipped (77) when the 32-bit driver has not been built.
[ -f "$driver32" ] || { echo "no 32-bit driver at $driver32"; exit 77; }
clsid='{08C885B7-6239-4626-8450-926A67FC8616}'
progid=OrvexEq.ACParsecNC5000
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi; }
# Each word size through its own programs: the 32-bit loader runs Wine's 32-bit
# regsvr32 and reg, which see the 32-bit view; $nc_wine runs the 64-bit ones.
reg64() { wine regsvr32 /s "$@" >/dev/null 2>&1; }
reg32() { command wine regsvr32 /s "$@" >/dev/null 2>>"$wine_errors"; }
key64() { wine reg query "$@" 2>/dev/null | tr -d '\r'; }
key32() { command wine reg query "$@" 2>>"$wine_errors" | tr -d '\r'; }
# By reg's exit code: for a missing key it prints its complaint on the output.
has64() { wine reg query "$1" >/dev/null 2>&1; }
has32() { command wine reg query "$1" >/dev/null 2>>"$wine_errors"; }
dll64=$(winpath "$driver_dll")
dll32=$(winpath "$driver32")
server_is() { "$1" "HKCR\\CLSID\\$clsid\\InprocServer32" /ve | grep -qiF "$2"; }
class_gone() { ! "$1" "HKCR\\CLSID\\$clsid"; }
progid_names_class() { "$1" "HKCR\\$progid\\Clsid" /ve | grep -qF "$clsid"; }
progid_gone() { ! "$1" "HKCR\\$progid"; }

register_both() {
  check "64-bit regsvr32 registers the 64-bit driver" 'reg64 "$dll64"'
  check "32-bit regsvr32 registers the 32-bit driver" 'reg32 "$dll32"'
  check "the 64-bit view names the 64-bit module" 'server_is key64 "$dll64"'
  check "the 32-bit view names the 32-bit module" 'server_is key32 "$dll32"'
  check "the ProgID names the class in the 64-bit view" 'progid_names_class key64'
  check "the ProgID names the class in the 32-bit view" 'progid_names_class key32'
}

reg64 /u "$dll64"; reg32 /u "$dll32"
echo "-- the 64-bit driver unregistered first"
register_both
check "64-bit regsvr32 /u unregisters" 'reg64 /u "$dll64"'
check "the 64-bit view has no class" 'class_gone has64'
check "the 32-bit view still names the 32-bit module" 'server_is key32 "$dll32"'
check "the ProgID stays for the 32-bit driver" 'progid_names_class key32'
check "32-bit regsvr32 /u unregisters" 'reg32 /u "$dll32"'
check "the 32-bit view has no class" 'class_gone has32'
check "the ProgID is gone from the 32-bit view" 'progid_gone has32'
check "the ProgID is gone from the 64-bit view" 'progid_gone has64'

echo "-- the 32-bit driver unregistered first"
register_both
check "32-bit regsvr32 /u unregisters" 'reg32 /u "$dll32"'
check "the 32-bit view has no class" 'class_gone has32'
check "the 64-bit view still names the 64-bit module" 'server_is key64 "$dll64"'
check "the ProgID stays for the 64-bit driver" 'progid_names_class key64'
check "64-bit regsvr32 /u unregisters" 'reg64 /u "$dll64"'
check "the 64-bit view has no class" 'class_gone has64'
check "the ProgID is gone from the 64-bit view" 'progid_gone has64'
check "the ProgID is gone from the 32-bit view" 'progid_gone has32'
exit $fail
