#!/usr/bin/env bash
# Checks that no folder of src/ includes a folder above it. The floors, from
# the ground up: a folder may include its own files and those of the floors
# below. Prints what each folder includes, then any include that goes up.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
floors=(settings station store camera device products archive recording panel shell web app)
floor_of() {
  local i
  for i in "${!floors[@]}"; do
    [ "${floors[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}
status=0
cd "$here/src"
for dir in */; do
  dir=${dir%/}
  [ "$(floor_of "$dir")" -ge 0 ] || { echo "src/$dir is on no floor" >&2; status=1; continue; }
  used=$(grep -ho '^#include "[a-z_]*/' "$dir"/*.h "$dir"/*.cpp 2>/dev/null |
    sed 's/#include "//; s|/$||' | grep -vx "$dir" | sort -u | tr '\n' ' ' || true)
  echo "$dir: ${used:-(nothing)}"
  for f in "$dir"/*.h "$dir"/*.cpp; do
    [ -e "$f" ] || continue
    while IFS= read -r inc; do
      target=${inc%%/*}
      if [ "$(floor_of "$target")" -gt "$(floor_of "$dir")" ]; then
        echo "  up: $f includes $inc" >&2
        status=1
      fi
    done < <(grep -o '^#include "[a-z_]*/[^"]*' "$f" | sed 's/#include "//')
  done
done
exit $status
