#!/bin/sh
# Every program and DLL of the win32 build must be PE32 i386 and import nothing but
# Windows' own DLLs: no MinGW runtime DLL may be needed beside them.
set -eu
build=$1
allowed='^(KERNEL32|msvcrt|OLEAUT32|ole32|SHELL32|VERSION|USER32|ADVAPI32|GDI32|COMCTL32|comdlg32|WS2_32|api-ms-win-.*)\.dll$'
status=0
found=0
for f in $(find "$build" \( -path "$build/wineprefix" -o -name CMakeFiles -o -path "$build/googletest" \) -prune -o \( -name '*.exe' -o -name '*.dll' \) -print); do
  found=$((found + 1))
  if ! file "$f" | grep -q 'PE32 executable.*Intel 80386'; then
    echo "not a PE32 i386 module: $f"; status=1
  fi
  for dll in $(i686-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
    if ! echo "$dll" | grep -Eqi "$allowed"; then
      echo "$f imports $dll"; status=1
    fi
  done
done
[ "$found" -gt 0 ] || { echo "no modules found under $build"; exit 1; }
echo "$found modules checked"
exit $status
