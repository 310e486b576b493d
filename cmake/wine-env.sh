# The Wine environment of every Windows test, the demo and the tools, in one place.
# Sourced with the build folder as the first argument (or, since dash's "." passes no
# arguments, in nc_wine_build); its prefix is private to that build unless WINEPREFIX
# is set already.
nc_wine_build=${nc_wine_build:-${1:?the build folder}}
export WINEPREFIX="${WINEPREFIX:-$nc_wine_build/wineprefix}"
# The prefix has the build's word size (the toolchain file records it). Wine would
# otherwise make every new prefix 64-bit wherever wine64 is installed. In a 64-bit
# prefix Debian's "wine" starts the 32-bit loader, which runs Wine's own programs
# (cscript, reg, regsvr32) in their 32-bit form and sees the 32-bit registry view, so
# 64-bit programs are started with the 64-bit loader: use "$nc_wine", never "wine".
nc_wine_arch=$(sed -n 's/^NC_WINE_ARCH:INTERNAL=//p' "$nc_wine_build/CMakeCache.txt" 2>/dev/null)
export WINEARCH="${nc_wine_arch:-win32}"
if [ "$WINEARCH" = win64 ]; then nc_wine=/usr/lib/wine/wine64; else nc_wine=wine; fi
# The heap channel is on: a string freed twice or a bad free is reported, and the
# runners count such a report as a failure.
export WINEDEBUG=-all,err+heap,warn+heap
# The host machines' ANSI code page is 1251. LC_ALL as well: without an installed
# ru_RU locale Wine only honours LC_ALL for its code page. (A sourcing bash warns that
# it cannot use that locale itself: quietly.)
{ export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8; } 2>/dev/null
# No Mono or Gecko installer dialogs when a prefix is created.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
