#!/bin/sh
# The dialogs' layout test at another DPI: sh dialogs-at-dpi.sh BUILD DPI [FILTER].
# The DPI is a setting of the whole Wine prefix, so the test runs in a prefix of its
# own, BUILD/wineprefix-dpiDPI, made on first use; the other tests keep 96 in theirs.
set -u
build=$(cd "${1:?the build folder}" && pwd)
dpi=${2:?the DPI}
filter=${3:-'Fonts/DialogLayout.*'}
nc_root=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
export WINEPREFIX="$build/wineprefix-dpi$dpi"
mkdir -p "$WINEPREFIX"
nc_wine_build=$build
. "$nc_root/cmake/wine-env.sh"
# Wine reads the DPI from both keys (the older one for the fonts); set before the
# programs start, which read it once.
wineserver -p >/dev/null 2>&1 </dev/null
"$nc_wine" wineboot >/dev/null 2>&1 </dev/null
for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
  "$nc_wine" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 </dev/null
done
# The desktop that wineboot started knows the old DPI: start afresh.
wineserver -k >/dev/null 2>&1
wineserver -p >/dev/null 2>&1 </dev/null
"$nc_wine" wineboot >/dev/null 2>&1 </dev/null
status=0
NC_DIALOG_DPI=$dpi "$nc_root/cmake/wine-run" "$build" "$build/bin/dialogs_wine_test.exe" --gtest_filter="$filter" ||
  status=$?
wineserver -k >/dev/null 2>&1
exit $status
