#!/bin/sh
# The shipped DLL carries no debug information; the file beside it does, and the DLL
# names that file so that a debugger finds it.
set -eu
# Arguments: build folder, the toolchain's objdump.
dll=$1/bin/ACParsecNC5000.dll
debug=$dll.debug
objdump=$2
[ -f "$dll" ] || { echo "missing $dll"; exit 1; }
[ -f "$debug" ] || { echo "missing $debug"; exit 1; }
if $objdump -h "$dll" | grep -q '\.debug_'; then
  echo "the shipped DLL still has debug sections:"; $objdump -h "$dll" | grep '\.debug_'; exit 1
fi
$objdump -h "$debug" | grep -q '\.debug_info' || { echo "no .debug_info in $debug"; exit 1; }
$objdump -s -j .gnu_debuglink "$dll" | grep -q 'ACParsecNC5000.d' || { echo "no debug link to $debug"; exit 1; }
# Stripping must not have cost the exports COM looks up.
for export in DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer; do
  $objdump -p "$dll" | grep -q "\] $export\$" || { echo "export $export missing"; exit 1; }
done
echo "stripped, with its debug information in $(basename "$debug")"
