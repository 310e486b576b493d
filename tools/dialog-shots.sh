#!/bin/sh
# Takes the README's pictures of the settings dialogs from the real driver DLL under
# Wine with Xvfb: at 96 DPI into docs/images, at 144 DPI into docs/images/144dpi. Run
# from anywhere: sh tools/dialog-shots.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
make -C "$root" --no-print-directory deps win32
command -v convert >/dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick || apt-get install -y imagemagick
build="$root/build/win32"
set -- "$build"
. "$root/tests/e2e/wine-env.sh"
status=0
for dpi in 96 144; do
  if [ "$dpi" = 96 ]; then
    out="$root/docs/images"
    export WINEPREFIX="$build/wineprefix"
  else
    out="$root/docs/images/${dpi}dpi"
    # The DPI is the prefix's: one of its own, as the layout test has it.
    export WINEPREFIX="$build/wineprefix-dpi$dpi"
  fi
  mkdir -p "$out" "$WINEPREFIX"
  wineserver -k >/dev/null 2>&1 || true  # a server started without a display cannot show windows
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wine wineboot >/dev/null 2>&1 </dev/null || true
  for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
    wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 </dev/null || true
  done
  wineserver -k >/dev/null 2>&1 || true  # programs read the DPI when they start
  wineserver -p >/dev/null 2>&1 </dev/null || true
  # In a virtual desktop Wine draws the title bars itself (Xvfb has no window manager).
  xvfb-run -a -s "-screen 0 1600x1200x24" wine explorer /desktop=shots,1600x1200 \
    "$build/bin/dialog_shots.exe" "$(winepath -w "$out")" || status=$?
  wineserver -k >/dev/null 2>&1 || true
  for picture in "$out"/*.bmp; do
    [ -f "$picture" ] || continue
    convert "$picture" "${picture%.bmp}.png"
    rm -f "$picture"
  done
done
# The heap check at exit counts with grep, which answers 1 for none: not under -e.
set +e
exit $status
