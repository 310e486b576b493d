# Sourced by the end-to-end scripts with the build folder as the first argument: the
# project's Wine environment, the modules under test and the heap-report check.
build=$(cd "$1" && pwd)
nc_root=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
nc_wine_build=$build
. "$nc_root/cmake/wine-env.sh"
driver_dll="$build/bin/ACParsecNC5000.dll"
manager_dll="$build/bin/NcTestManager.dll"
winpath() { winepath -w "$1" 2>/dev/null; }

# Every wine command of the script writes its messages here, whatever the caller does
# with its own error output; at exit, heap reports turn the script's result into a failure.
wine_errors=$(mktemp "${TMPDIR:-/tmp}/e2e-wine.XXXXXX") || exit 1
# Programs of the build's word size: the 64-bit loader in a 64-bit prefix (cmake/wine-env.sh).
wine() { command "$nc_wine" "$@" 2>>"$wine_errors"; }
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
