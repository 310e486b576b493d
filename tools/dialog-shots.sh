#!/bin/sh
# Takes the README's pictures of the settings dialogs from the real driver DLL under
# Wine with Xvfb, into docs/images. Run from anywhere: sh tools/dialog-shots.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
make -C "$root" --no-print-directory deps win32
command -v convert >/dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick || apt-get install -y imagemagick
set -- "$root/build/win32"
. "$root/tests/e2e/wine-env.sh"
out="$root/docs/images"
mkdir -p "$out"
wineserver -k >/dev/null 2>&1 || true  # a server started without a display cannot show windows
wineserver -p >/dev/null 2>&1 </dev/null || true
wine wineboot >/dev/null 2>&1 </dev/null || true
status=0
# In a virtual desktop Wine draws the title bars itself (Xvfb has no window manager).
xvfb-run -a -s "-screen 0 1024x768x24" wine explorer /desktop=shots,1024x768 \
  "$root/build/win32/bin/dialog_shots.exe" "$(winepath -w "$out")" || status=$?
wineserver -k >/dev/null 2>&1 || true
for picture in "$out"/*.bmp; do
  [ -f "$picture" ] || continue
  convert "$picture" "${picture%.bmp}.png"
  rm -f "$picture"
done
exit $status
