#!/bin/sh
# The Windows DLL, created by ProgID in parsec-host, with its line behind ser2net on the
# build machine: Winsock under Wine to 127.0.0.1. Run by with-ser2net.sh, which names
# the server in NC_TCP_SERVER. Every event of the line is announced once and buffered.
set -u
. "$(dirname "$0")/wine-env.sh" "$1"
work="$build/e2e/tcp"
rm -rf "$work" && mkdir -p "$work" || exit 1
host=${NC_TCP_SERVER%:*} port=${NC_TCP_SERVER##*:}
wine regsvr32 /s "$(winpath "$driver_dll")" >/dev/null 2>&1 || { echo "driver registration failed"; exit 1; }
cat >"$work/tcp.host" <<HOST
property DevicesFolder $(winpath "$work")
init
open tcp
set ControllersList "5"
set InterfaceType 1
set IPAddress "$host"
set IPPort "1"
call Enable
expect 11507
set IPPort "$port"
call Enable
expect 0
wait 1500
call GetEvents [[5], #2000-01-01#, #2099-12-31 23:59:59#]
expect 0
call Disable
expect 0
close
HOST
out="$work/out.txt"
wine "$build/bin/parsec-host.exe" "$(winpath "$work/tcp.host")" >"$out" 2>&1
status=$?
cat "$out"
[ $status -eq 0 ] || { echo "FAIL: parsec-host exited with $status"; exit 1; }
grep -q "Нет связи с сервером $host:1" "$out" || { echo "FAIL: the unreachable server is not named"; exit 1; }
# Announced at once: each card once, in the line's order.
announced=$(grep '<<< DataEvent' "$out" | grep -o '0000000[1-6]' | tr '\n' ' ')
[ "$announced" = "00000001 00000002 00000003 00000004 00000005 00000006 " ] ||
  { echo "FAIL: announced [$announced]"; exit 1; }
echo "PASS"
