# Sourced by the end-to-end scripts: the build's private Wine prefix and locale.
build=$(cd "$1" && pwd)
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
export WINEDEBUG=-all
export LANG=ru_RU.UTF-8
# LC_ALL as well: without an installed ru_RU locale Wine only honours LC_ALL for its code page.
export LC_ALL=ru_RU.UTF-8
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
driver_dll="$build/bin/ACParsecNC5000.dll"
manager_dll="$build/bin/NcTestManager.dll"
winpath() { winepath -w "$1" 2>/dev/null; }
