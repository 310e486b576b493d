#!/bin/sh
# The installer under Wine in a fresh prefix of its own: a silent install registers the
# driver, the host creates it by ProgID and calls it, a silent uninstall removes what was
# installed and leaves the site's data. From the 32-bit build (a 32-bit prefix): an
# upgrade while a host holds the driver, and an installer whose registration fails
# leaves no keys and no files. From the 64-bit build (a 64-bit prefix, the installer
# carrying both DLLs): each DLL registered in its own view, and 32- and 64-bit hosts
# each creating theirs.
# Arguments: the build folder, the one-call script.
set -u
build=$(cd "$1" && pwd)
one_call=$2
root=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
work="$build/dist-test"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix"
# The project's Wine environment; Wine's messages go to a file whose heap reports fail
# the test, as in the other end-to-end scripts.
. "$root/tests/e2e/wine-env.sh" "$build"

fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }
finish() {
  wineserver -k >/dev/null 2>&1
  exit "$fail"
}
# Registry reads in the view of a word size: 32 (Debian's wrapper runs the 32-bit reg)
# or 64 (the 64-bit loader).
reg_in() {
  reg_view=$1
  shift
  if [ "$reg_view" = 64 ]; then command /usr/lib/wine/wine64 reg "$@"; else command wine reg "$@"; fi
}
value() {
  in_view=$1
  shift
  reg_in "$in_view" query "$1" ${2:+/v "$2"} ${3:-} 2>/dev/null | tr -d '\r'
}
has_key() { reg_in "$1" query "$2" >/dev/null 2>&1; }
# The registered server of a view as a Unix path (a path with a space is registered in
# its short form).
server_file() {
  winepath -u "$(value "$1" "HKCR\\CLSID\\$clsid\\InprocServer32" "" /ve | sed -n 's/.*REG_SZ *//p')" 2>/dev/null
}
# The one-call script in a host of the given word size; true when it got the driver.
host_calls() {
  rm -f "$WINEPREFIX/drive_c/windows/temp/one_call.txt"
  if [ "$1" = 64 ]; then loader=/usr/lib/wine/wine64; else loader=wine; fi
  command $loader cscript //nologo "$(winepath -w "$one_call" 2>/dev/null)" 'C:\windows\temp\one_call.txt' \
    >/dev/null 2>>"$wine_errors" </dev/null
  result=$(tr -d '\r' < "$WINEPREFIX/drive_c/windows/temp/one_call.txt" 2>/dev/null)
  echo "$result" | grep -qx "PROGID $progid" && echo "$result" | grep -qx DONE
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ "$WINEARCH" = win64 ]; then
  build32=$(cd "$build/../win32" 2>/dev/null && pwd) || { echo "FAIL: the 32-bit build is missing"; exit 1; }
  sh "$root/tools/dist/make-dist.sh" "$work/good" "$build32" "$build" >/dev/null || { echo "FAIL: make-dist"; exit 1; }
  views="32 64"
  dir="$WINEPREFIX/drive_c/Program Files (x86)/Orvex/Parsec NC-5000"
  shipped="x64/ACParsecNC5000.dll x86/ACParsecNC5000.dll"
else
  sh "$root/tools/dist/make-dist.sh" "$work/good" "$build" >/dev/null || { echo "FAIL: make-dist"; exit 1; }
  NC_DIST_DRIVER32="$build/bin/nc_failing_server.dll" sh "$root/tools/dist/make-dist.sh" "$work/bad" "$build" \
    >/dev/null || { echo "FAIL: make-dist of the failing installer"; exit 1; }
  views=32
  dir="$WINEPREFIX/drive_c/Program Files/Orvex/Parsec NC-5000"
  shipped="x86/ACParsecNC5000.dll"
fi
setup=$(ls "$work"/good/ParsecNC5000-Setup-*.exe)

# Its helper processes must not hold the caller's output open.
wine wineboot -i >/dev/null 2>&1 </dev/null
clsid='{08C885B7-6239-4626-8450-926A67FC8616}'
progid='OrvexEq.ACParsecNC5000'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvexParsecNC5000'

expected_zip="File"
for f in evbuf.exe parsec-host.exe parsec-line.exe readme.txt $shipped; do expected_zip="$expected_zip ParsecNC5000/$f"; done
check "the zip holds the driver(s), the tools and the readme, and no ftd2xx.dll" \
  '[ "$(python3 -m zipfile -l "$work"/good/ParsecNC5000-$version.zip | awk "{print \$1}" | sort | tr "\n" " ")" = \
     "$(echo $expected_zip | tr " " "\n" | sort | tr "\n" " ")" ]'
check "the silent install succeeds" 'wine "$setup" /S </dev/null'
for view in $views; do
  folder=x86; [ "$view" = 64 ] && folder=x64
  check "the class in the $view-bit view is served by the $folder DLL" \
    '[ "$(server_file $view)" -ef "$dir/$folder/ACParsecNC5000.dll" ]'
  check "the ProgID names the class in the $view-bit view" 'value $view "HKCR\\$progid\\Clsid" "" /ve | grep -qF "$clsid"'
  check "a $view-bit host creates the driver by ProgID and calls it" 'host_calls $view'
done
check "the uninstall entry carries the version" 'value 32 "$uninstall_key" DisplayVersion | grep -qF "$version"'
check "the tools and the readme are installed" \
  '[ -f "$dir/parsec-host.exe" ] && [ -f "$dir/parsec-line.exe" ] && [ -f "$dir/evbuf.exe" ] && [ -f "$dir/readme.txt" ]'
check "no ftd2xx.dll is installed" '[ -z "$(find "$dir" -iname ftd2xx.dll)" ]'

if [ "$WINEARCH" = win32 ]; then
  # An upgrade while a host has the driver loaded: the DLL is locked, so the new one
  # waits beside it for the next start, and the installer says so (3010; Wine passes on
  # its low byte, 194).
  printf 'echo holding\nwait 8000\n' > "$work/hold.host"
  wine "$dir/parsec-host.exe" "$(winepath -w "$work/hold.host" 2>/dev/null)" > "$work/hold.out" </dev/null &
  host=$!
  for i in $(seq 1 100); do grep -q holding "$work/hold.out" 2>/dev/null && break; sleep 0.2; done
  wine "$setup" /S </dev/null
  status=$?
  check "an upgrade over a loaded driver asks for a restart ($status)" '[ "$status" -eq 3010 ] || [ "$status" -eq 194 ]'
  check "the new driver waits beside the loaded one" '[ -f "$dir/x86/ACParsecNC5000.dll.new" ]'
  check "the replacement is scheduled for the next start" \
    'value 32 "HKLM\\System\\CurrentControlSet\\Control\\Session Manager" PendingFileRenameOperations |
     grep -qF "x86\\ACParsecNC5000.dll.new"'
  wait "$host"
fi

# The site's data beside the program: an event buffer and a debug log.
mkdir -p "$dir/Devices/dev1/EvntBuf"
echo table > "$dir/Devices/dev1/EvntBuf/transact.dbf"
echo log > "$dir/Devices/dev1/Debug_2026.12.12.log"
check "the silent uninstall succeeds" 'wine "$dir/uninstall.exe" /S </dev/null'
# The uninstaller runs from a copy of itself: wait for it.
wineserver -w
for view in $views; do
  check "the class key is gone from the $view-bit view" '! has_key $view "HKCR\\CLSID\\$clsid"'
  check "the ProgID is gone from the $view-bit view" '! has_key $view "HKCR\\$progid"'
done
check "the uninstall entry is gone" '! has_key 32 "$uninstall_key"'
check "every installed file is gone" '[ -z "$(find "$dir" -type f ! -path "*/Devices/*")" ]'
check "the event buffer and the log are left" \
  '[ "$(cat "$dir/Devices/dev1/EvntBuf/transact.dbf")" = table ] && [ -f "$dir/Devices/dev1/Debug_2026.12.12.log" ]'
rm -rf "$dir/Devices"

if [ "$WINEARCH" = win32 ]; then
  bad_setup=$(ls "$work"/bad/ParsecNC5000-Setup-*.exe)
  wine "$bad_setup" /S </dev/null
  status=$?
  check "an installer whose registration fails exits non-zero ($status)" '[ "$status" -ne 0 ]'
  check "the half-written class key was taken back" '! has_key 32 "HKCR\\CLSID\\{5B1F2E4A-9C1D-4E7B-8A43-2F6D0C9E7A11}"'
  check "no file is left" '[ ! -e "$dir" ] || [ -z "$(find "$dir" -type f)" ]'
  check "no uninstall entry is left" '! has_key 32 "$uninstall_key"'
fi

drive_c="$WINEPREFIX/drive_c"
acl_check="$build/bin/nc_acl_check.exe"
protected_acl=$(sed -n 's/^!define PROTECTED_ACL "\(.*\)"$/\1/p' "$root/tools/dist/ParsecNC5000.nsi")
acl_of() { wine "$acl_check" "$@" </dev/null | tr -d '\r'; }

# A new folder outside Program Files, at the drive's root, where every user could
# otherwise change what is put in it. Wine's security trace shows what the installer
# gives the folder.
trace_from=$(wc -l < "$wine_errors")
( export WINEDEBUG="$WINEDEBUG,trace+advapi"; wine "$setup" /S '/D=C:\Orvex' </dev/null )
status=$?
check "an install into a new folder at the drive's root succeeds ($status)" '[ "$status" -eq 0 ]'
check "the installer gives that folder a protected access list of its own" \
  'tail -n +$((trace_from + 1)) "$wine_errors" | grep -qE "SetNamedSecurityInfoW L\"C:\\\\\\\\Orvex\" 1 (-2147483644|2147483652) "'
check "that list: administrators and SYSTEM may do anything, users read and run, nothing inherited" \
  '[ "$(acl_of sddl "$protected_acl")" = "$(printf "%s\n" protected \
     "allow S-1-5-32-544 001F01FF object container" "allow S-1-5-18 001F01FF object container" \
     "allow S-1-5-32-545 001200A9 object container")" ]'
# Read back where the system keeps access lists; Wine 8 answers with a list made from
# the Unix mode bits whatever was set.
mkdir -p "$drive_c/acl-probe"
wine "$acl_check" apply 'C:\acl-probe' "$protected_acl" </dev/null
if [ "$(acl_of path 'C:\acl-probe')" = "$(acl_of sddl "$protected_acl")" ]; then
  check "the folder's access list read back is the protected one" \
    '[ "$(acl_of path "C:\\Orvex")" = "$(acl_of sddl "$protected_acl")" ]'
else
  echo "note: this Wine keeps no access list (it shows one made from the Unix mode): the folder's is not read back"
fi
rm -rf "$drive_c/acl-probe"
check "the driver installed there is created by ProgID" 'host_calls 32'
check "its uninstaller removes it" 'wine "$drive_c/Orvex/uninstall.exe" /S </dev/null'
wineserver -w
check "the folder it made is gone" '[ ! -e "$drive_c/Orvex" ]'

# A folder above the install folder that was there before stays.
mkdir -p "$drive_c/Tools"
check "an install into a new folder inside an existing one succeeds" 'wine "$setup" /S "/D=C:\\Tools\\Parsec" </dev/null'
check "its uninstaller removes it" 'wine "$drive_c/Tools/Parsec/uninstall.exe" /S </dev/null'
wineserver -w
check "the install folder is gone" '[ ! -e "$drive_c/Tools/Parsec" ]'
check "the empty folder above it, there before, is left" '[ -d "$drive_c/Tools" ]'
rm -rf "$drive_c/Tools"

# A folder that holds someone else's files is refused.
mkdir -p "$drive_c/Shared"
echo theirs > "$drive_c/Shared/readme.txt"
wine "$setup" /S '/D=C:\Shared' </dev/null
status=$?
check "a folder with files of someone else's is refused ($status)" '[ "$status" -eq 2 ]'
check "its files are left as they were and nothing is put beside them" \
  '[ "$(cat "$drive_c/Shared/readme.txt")" = theirs ] && [ "$(ls -A "$drive_c/Shared")" = readme.txt ]'
check "no uninstall entry is written for it" '! has_key 32 "$uninstall_key"'
rm -rf "$drive_c/Shared"

if [ "$WINEARCH" = win32 ]; then
  # An upgrade whose new driver cannot be registered puts the earlier version back.
  check "an install to upgrade from succeeds" 'wine "$setup" /S </dev/null'
  wine "$bad_setup" /S </dev/null
  status=$?
  check "an upgrade whose registration fails exits with 2 ($status)" '[ "$status" -eq 2 ]'
  check "the failing driver's class key was taken back" '! has_key 32 "HKCR\\CLSID\\{5B1F2E4A-9C1D-4E7B-8A43-2F6D0C9E7A11}"'
  check "the earlier driver's file is back" 'cmp -s "$dir/x86/ACParsecNC5000.dll" "$build/bin/ACParsecNC5000.dll"'
  check "the earlier driver serves the class again" '[ "$(server_file 32)" -ef "$dir/x86/ACParsecNC5000.dll" ]'
  check "a host still creates the earlier driver by ProgID" 'host_calls 32'
  check "the earlier uninstall entry is in place" 'value 32 "$uninstall_key" DisplayVersion | grep -qF "$version"'
  check "the earlier uninstaller still removes it" 'wine "$dir/uninstall.exe" /S </dev/null'
  wineserver -w
  check "the class key is gone after that" '! has_key 32 "HKCR\\CLSID\\$clsid"'
  check "every installed file is gone after that" '[ ! -e "$dir" ] || [ -z "$(find "$dir" -type f)" ]'
fi
finish
