#!/bin/sh
# Every program and DLL of a Windows build must be of the build's machine (win32: PE32
# i386, win64: PE32+ x86-64) and import nothing but Windows' own DLLs: no MinGW runtime
# DLL may be needed beside them.
# Arguments: build folder, win32 or win64, the toolchain's objdump.
set -eu
build=$1
case $2 in
  win32) format='PE32 executable.*Intel 80386' ;;
  win64) format='PE32\+ executable.*x86-64' ;;
  *) echo "unknown machine $2"; exit 2 ;;
esac
objdump=$3
allowed='^(KERNEL32|msvcrt|OLEAUT32|ole32|SHELL32|VERSION|USER32|ADVAPI32|GDI32|COMCTL32|comdlg32|WS2_32|api-ms-win-.*)\.dll$'
status=0
found=0
# tests/link/imports holds a stand-in library that imports a probe of the test's own on
# purpose (where the loader looks for a library's imports).
for f in $(find "$build" \( -path "$build/wineprefix" -o -path "$build/wineprefix-*" -o -path "$build/dist-test" -o -name CMakeFiles -o -path "$build/googletest" -o -path "$build/tests/link/imports" \) -prune -o \( -name '*.exe' -o -name '*.dll' \) -print); do
  # Tests running beside this one copy modules into work folders and remove them again.
  [ -f "$f" ] || continue
  found=$((found + 1))
  if ! file "$f" | grep -Eq "$format"; then
    echo "not a $2 module: $f ($(file -b "$f"))"; status=1
  fi
  for dll in $("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
    if ! echo "$dll" | grep -Eqi "$allowed"; then
      echo "$f imports $dll"; status=1
    fi
  done
done
[ "$found" -gt 0 ] || { echo "no modules found under $build"; exit 1; }
echo "$found modules checked"
exit $status
