#!/bin/sh
# regsvr32 registers the driver with keys that point at each other, and unregisters it
# again without error, also when it is not registered.
set -u
. "$(dirname "$0")/wine-env.sh" "$1"
clsid='{08C885B7-6239-4626-8450-926A67FC8616}'
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi; }
value() { wine reg query "$1" ${2:+/v "$2"} ${3:-} 2>/dev/null | tr -d '\r'; }

dll=$(winpath "$driver_dll")
wine regsvr32 /u /s "$dll" >/dev/null 2>&1
check "unregistering a server that is not registered succeeds" 'wine regsvr32 /u /s "$dll" >/dev/null 2>&1'
check "regsvr32 registers the driver" 'wine regsvr32 /s "$dll" >/dev/null 2>&1'
check "the ProgID names the class" 'value "HKCR\\OrvexEq.ACParsecNC5000\\Clsid" "" /ve | grep -qF "$clsid"'
check "the ProgID carries the description" 'value "HKCR\\OrvexEq.ACParsecNC5000" "" /ve | grep -qF "8.2 Equipment Driver 2.0"'
check "the class names the ProgID" 'value "HKCR\\CLSID\\$clsid\\ProgID" "" /ve | grep -qF "OrvexEq.ACParsecNC5000"'
check "the class carries the description" 'value "HKCR\\CLSID\\$clsid" "" /ve | grep -qF "8.2 Equipment Driver 2.0"'
check "the server is the module" 'value "HKCR\\CLSID\\$clsid\\InprocServer32" "" /ve | grep -qiF "ACParsecNC5000.dll"'
check "the threading model is Apartment" 'value "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel | grep -q "REG_SZ *Apartment"'
check "regsvr32 /u unregisters" 'wine regsvr32 /u /s "$dll" >/dev/null 2>&1'
check "the ProgID key is gone" '! wine reg query "HKCR\\OrvexEq.ACParsecNC5000" >/dev/null 2>&1'
check "the class key is gone" '! wine reg query "HKCR\\CLSID\\$clsid" >/dev/null 2>&1'
exit $fail
