#!/usr/bin/env bash
# Checks the floors of src/ and that the engine needs no widgets.
#
# The floors, from the ground up: a folder may include its own files and
# those of the floors below. The engine's folders lie below the screens'
# (panel, shell), so no engine file reaches a window; app/ is the top, and
# of it only main.cpp, the desktop program, is on the screens' side.
#
# With the QtWidgets include folder given (check-floors.sh DIR), it also
# checks that no engine file includes one of its headers.
#
# Prints what each folder includes, then every include that breaks a rule.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
widgets_dir=${1:-}
engine=(settings station store camera device products archive recording web)
screens=(panel shell)
floors=("${engine[@]}" "${screens[@]}" app)
floor_of() {
  local i
  for i in "${!floors[@]}"; do
    [ "${floors[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}
on_screens_side() { # file relative to src/
  local dir=${1%%/*}
  [ "$1" = app/main.cpp ] && return 0
  for s in "${screens[@]}"; do [ "$dir" = "$s" ] && return 0; done
  return 1
}
widget_headers=""
if [ -n "$widgets_dir" ]; then
  [ -d "$widgets_dir" ] || { echo "no QtWidgets include folder at $widgets_dir" >&2; exit 2; }
  widget_headers=$(ls "$widgets_dir")
  [ -n "$widget_headers" ] || { echo "$widgets_dir holds no headers" >&2; exit 2; }
fi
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
    [ -n "$widget_headers" ] || continue
    on_screens_side "$f" && continue
    while IFS= read -r inc; do
      name=${inc#QtWidgets/}
      if [ "$inc" = QtWidgets ] || [ "$name" != "$inc" ] || grep -qxF "$name" <<<"$widget_headers"; then
        echo "  widgets: $f includes <$inc>" >&2
        status=1
      fi
    done < <(grep -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*>' "$f" | sed 's/.*<//; s/>$//')
  done
done
exit $status
