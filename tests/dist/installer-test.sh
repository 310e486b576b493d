#!/bin/sh
# The installer under Wine in a fresh prefix of its own: a silent install registers the
# driver, the host creates it by ProgID and calls it, a silent uninstall removes what was
# installed and leaves the site's data; an installer whose registration fails leaves no
# keys and no files. Arguments: the build folder, the one-call script.
set -u
build=$(cd "$1" && pwd)
one_call=$2
root=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
work="$build/dist-test"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win32
# The project's Wine environment; Wine's messages go to a file whose heap reports fail
# the test, as in the other end-to-end scripts.
. "$root/tests/e2e/wine-env.sh" "$build"

fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }
value() { wine reg query "$1" ${2:+/v "$2"} ${3:-} 2>/dev/null | tr -d '\r'; }
has_key() { wine reg query "$1" >/dev/null 2>&1; }
finish() {
  wineserver -k >/dev/null 2>&1
  exit "$fail"
}
# The registered server as a Unix path (a path with a space is registered in its short form).
server_file() { winepath -u "$(value "HKCR\\CLSID\\$clsid\\InprocServer32" "" /ve | sed -n 's/.*REG_SZ *//p')" 2>/dev/null; }

sh "$root/tools/dist/make-dist.sh" "$work/good" "$build" >/dev/null || { echo "FAIL: make-dist"; exit 1; }
NC_DIST_DRIVER32="$build/bin/nc_failing_server.dll" sh "$root/tools/dist/make-dist.sh" "$work/bad" "$build" \
  >/dev/null || { echo "FAIL: make-dist of the failing installer"; exit 1; }
setup=$(ls "$work"/good/ParsecNC5000-Setup-*.exe)
bad_setup=$(ls "$work"/bad/ParsecNC5000-Setup-*.exe)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# Its helper processes must not hold the caller's output open.
wine wineboot -i >/dev/null 2>&1 </dev/null
clsid='{08C885B7-6239-4626-8450-926A67FC8616}'
progid='OrvexEq.ACParsecNC5000'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvexParsecNC5000'
dir="$WINEPREFIX/drive_c/Program Files/Orvex/Parsec NC-5000"

check "the zip holds the driver, the tools and the readme, and no ftd2xx.dll" \
  'python3 -m zipfile -l "$work"/good/ParsecNC5000-$version.zip | awk "{print \$1}" | sort | tr "\n" " " |
   grep -qx "File ParsecNC5000/evbuf.exe ParsecNC5000/parsec-host.exe ParsecNC5000/parsec-line.exe ParsecNC5000/readme.txt ParsecNC5000/x86/ACParsecNC5000.dll "'
check "the silent install succeeds" 'wine "$setup" /S </dev/null'
check "the class is served by the installed DLL" '[ "$(server_file)" -ef "$dir/x86/ACParsecNC5000.dll" ]'
check "the ProgID names the class" 'value "HKCR\\$progid\\Clsid" "" /ve | grep -qF "$clsid"'
check "the uninstall entry carries the version" 'value "$uninstall_key" DisplayVersion | grep -qF "$version"'
check "the tools and the readme are installed" \
  '[ -f "$dir/parsec-host.exe" ] && [ -f "$dir/parsec-line.exe" ] && [ -f "$dir/evbuf.exe" ] && [ -f "$dir/readme.txt" ]'
check "no ftd2xx.dll is installed" '[ -z "$(find "$dir" -iname ftd2xx.dll)" ]'
wine cscript //nologo "$(winepath -w "$one_call" 2>/dev/null)" 'C:\windows\temp\one_call.txt' >/dev/null 2>&1 </dev/null
result=$(tr -d '\r' < "$WINEPREFIX/drive_c/windows/temp/one_call.txt" 2>/dev/null)
check "the driver is created by ProgID and answers" \
  'echo "$result" | grep -qx "PROGID $progid" && echo "$result" | grep -qx DONE'

# An upgrade while a host has the driver loaded: the DLL is locked, so the new one waits
# beside it for the next start, and the installer says so (3010; Wine passes on its low
# byte, 194).
printf 'echo holding\nwait 8000\n' > "$work/hold.host"
wine "$dir/parsec-host.exe" "$(winepath -w "$work/hold.host" 2>/dev/null)" > "$work/hold.out" </dev/null &
host=$!
for i in $(seq 1 100); do grep -q holding "$work/hold.out" 2>/dev/null && break; sleep 0.2; done
wine "$setup" /S </dev/null
status=$?
check "an upgrade over a loaded driver asks for a restart ($status)" '[ "$status" -eq 3010 ] || [ "$status" -eq 194 ]'
check "the new driver waits beside the loaded one" '[ -f "$dir/x86/ACParsecNC5000.dll.new" ]'
check "the replacement is scheduled for the next start" \
  'value "HKLM\\System\\CurrentControlSet\\Control\\Session Manager" PendingFileRenameOperations |
   grep -qF "x86\\ACParsecNC5000.dll.new"'
wait "$host"

# The site's data beside the program: an event buffer and a debug log.
mkdir -p "$dir/Devices/dev1/EvntBuf"
echo table > "$dir/Devices/dev1/EvntBuf/transact.dbf"
echo log > "$dir/Devices/dev1/Debug_2026.12.12.log"
check "the silent uninstall succeeds" 'wine "$dir/uninstall.exe" /S </dev/null'
# The uninstaller runs from a copy of itself: wait for it.
wineserver -w
check "the class key is gone" '! has_key "HKCR\\CLSID\\$clsid"'
check "the ProgID is gone" '! has_key "HKCR\\$progid"'
check "the uninstall entry is gone" '! has_key "$uninstall_key"'
check "every installed file is gone" \
  '[ -z "$(find "$dir" -type f ! -path "*/Devices/*")" ]'
check "the event buffer and the log are left" \
  '[ "$(cat "$dir/Devices/dev1/EvntBuf/transact.dbf")" = table ] && [ -f "$dir/Devices/dev1/Debug_2026.12.12.log" ]'
rm -rf "$dir/Devices"

wine "$bad_setup" /S </dev/null
status=$?
check "an installer whose registration fails exits non-zero ($status)" '[ "$status" -ne 0 ]'
check "the half-written class key was taken back" '! has_key "HKCR\\CLSID\\{5B1F2E4A-9C1D-4E7B-8A43-2F6D0C9E7A11}"'
check "no file is left" '[ ! -e "$dir" ] || [ -z "$(find "$dir" -type f)" ]'
check "no uninstall entry is left" '! has_key "$uninstall_key"'
finish
