# The Wine environment of every Windows test, the demo and the tools, in one place.
# Sourced with the build folder as the first argument; its prefix is private to that
# build unless WINEPREFIX is set already.
nc_wine_build=${1:?the build folder}
export WINEPREFIX="${WINEPREFIX:-$nc_wine_build/wineprefix}"
# The heap channel is on: a string freed twice or a bad free is reported, and the
# runners count such a report as a failure.
export WINEDEBUG=-all,err+heap,warn+heap
# The host machines' ANSI code page is 1251. LC_ALL as well: without an installed
# ru_RU locale Wine only honours LC_ALL for its code page. (A sourcing bash warns that
# it cannot use that locale itself: quietly.)
{ export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8; } 2>/dev/null
# No Mono or Gecko installer dialogs when a prefix is created.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
