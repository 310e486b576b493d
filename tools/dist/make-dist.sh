#!/bin/sh
# Writes the installer and the zip of the driver from the Windows builds:
#   make-dist.sh OUT_DIR BUILD32 [BUILD64]
# OUT_DIR gets ParsecNC5000-Setup-<version>.exe and ParsecNC5000-<version>.zip. The
# version is the one CMake gave the build (and the DLL's version resource).
# NC_DIST_DRIVER32 names another 32-bit DLL to ship (the installer's own tests use it).
# The simulated ftd2xx.dll of the builds is never shipped.
set -eu
out=$1
build32=$2
build64=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build32/CMakeCache.txt")
[ -n "$version" ] || { echo "make-dist: no project version in $build32" >&2; exit 2; }
driver32=${NC_DIST_DRIVER32:-$build32/bin/ACParsecNC5000.dll}

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/nc-dist.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/x86"
cp "$driver32" "$stage/x86/ACParsecNC5000.dll"
cp "$build32/bin/parsec-host.exe" "$build32/tools/parsec-line/parsec-line.exe" \
   "$build32/tools/evbuf/evbuf.exe" "$here/readme.txt" "$stage/"
# The programs are built with debug information; what a site gets is stripped (the driver
# DLL is stripped by its build already).
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build32/CMakeCache.txt")
for program in "$stage"/*.exe; do "$strip" --strip-debug "$program"; done
with_x64=
if [ -n "$build64" ]; then
  mkdir -p "$stage/x64"
  cp "$build64/bin/ACParsecNC5000.dll" "$stage/x64/ACParsecNC5000.dll"
  with_x64=-DWITH_X64
fi

setup="$out/ParsecNC5000-Setup-$version.exe"
makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DSTAGE=$stage" "-DOUTFILE=$setup" $with_x64 \
  "$here/ParsecNC5000.nsi"

zip="$out/ParsecNC5000-$version.zip"
rm -f "$zip"
(cd "$stage" && python3 - "$zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for folder, _, files in sorted(os.walk(".")):
        for name in sorted(files):
            path = os.path.join(folder, name)
            z.write(path, os.path.join("ParsecNC5000", os.path.normpath(path)))
PY
)
echo "$setup"
echo "$zip"
