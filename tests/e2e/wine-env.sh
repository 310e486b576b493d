# Sourced by the end-to-end scripts: the build's private Wine prefix and locale.
build=$(cd "$1" && pwd)
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
# Wine's heap channel is on: a string freed twice or a bad free fails the script.
export WINEDEBUG=-all,err+heap,warn+heap
export LANG=ru_RU.UTF-8
# LC_ALL as well: without an installed ru_RU locale Wine only honours LC_ALL for its code page.
export LC_ALL=ru_RU.UTF-8
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
driver_dll="$build/bin/ACParsecNC5000.dll"
manager_dll="$build/bin/NcTestManager.dll"
winpath() { winepath -w "$1" 2>/dev/null; }

# Every wine command of the script writes its messages here, whatever the caller does
# with its own error output; at exit, heap reports turn the script's result into a failure.
wine_errors=$(mktemp "${TMPDIR:-/tmp}/e2e-wine.XXXXXX") || exit 1
wine() { command wine "$@" 2>>"$wine_errors"; }
count_heap_faults() {
  status=$?
  faults=$(grep -c -e ':heap:' "$wine_errors")
  if [ "$faults" -gt 0 ]; then
    grep -e ':heap:' "$wine_errors" | sort | uniq -c
    echo "FAIL: Wine reported $faults heap fault(s)"
    status=1
  fi
  rm -f "$wine_errors"
  exit "$status"
}
trap count_heap_faults EXIT
