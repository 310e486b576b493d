#!/bin/sh
# Includes run downward only: a folder of src/ may include its own files and those of the
# folders below it in this order, never one above it.
set -eu
src=$1/src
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
exit $status
