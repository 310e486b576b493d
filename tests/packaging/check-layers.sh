#!/bin/sh
# Layers run one way. Includes: a folder of src/ may include its own files and those of
# the folders below it in this order, never one above it. Libraries (when the build's
# list of them is given): each folder is a library of its own, built from that folder's
# sources only and linking only the libraries of the folders below it.
set -eu
src=$1/src
libraries=${2:-}
order="module dialogs parsec access_control driver event_store link services automation"
rank() {
  i=0
  for folder in $order; do
    [ "$folder" = "$1" ] && { echo $i; return; }
    i=$((i + 1))
  done
  echo -1
}
status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  own=$(rank "$folder")
  [ "$own" -ge 0 ] || { echo "src/$folder has no place in the layers"; status=1; continue; }
  for file in "$dir"*; do
    [ -f "$file" ] || continue
    for used in $(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$file" | sort -u); do
      theirs=$(rank "$used")
      if [ "$theirs" -lt "$own" ]; then
        echo "src/$folder/$(basename "$file") includes $used, which sits above it"
        status=1
      fi
    done
  done
done
[ $status -eq 0 ] && echo "every include runs downward"

[ -n "$libraries" ] || exit $status
[ -s "$libraries" ] || { echo "$libraries: no libraries listed"; exit 1; }
library_status=0
while IFS='|' read -r target folder sources links; do
  own=$(rank "$folder")
  for source in $sources; do
    if [ "$source" != "$folder" ]; then
      echo "$target (src/$folder) is built from sources of src/$source"
      library_status=1
    fi
  done
  for link in $links; do
    if [ "$(rank "$link")" -lt "$own" ]; then
      echo "$target (src/$folder) links the library of src/$link, which sits above it"
      library_status=1
    fi
  done
done < "$libraries"
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  ls "$dir"*.cpp >/dev/null 2>&1 || continue
  # The DLL's folder is built for Windows only.
  [ "$folder" = module ] && continue
  if ! cut -d'|' -f2 "$libraries" | grep -qx "$folder"; then
    echo "src/$folder has no library of its own"
    library_status=1
  fi
done
[ $library_status -eq 0 ] && echo "every library is one folder and links only those below it"
[ $status -eq 0 ] && [ $library_status -eq 0 ]
