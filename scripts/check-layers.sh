#!/usr/bin/env bash
# Refuses an include in src/ that runs against the layers (src/README.md draws them). Each layer
# is a folder of src/ and may include only the folders its row names; Qt headers belong to
# desktop/qt alone. Headers the build generates (no folder) may be included anywhere.
# Usage: scripts/check-layers.sh [SRC_DIR]
set -euo pipefail

src="${1:-$(dirname "$0")/../src}"

# layer: the folders it may include, lowest first.
declare -A may_include=(
  [base]="base"
  [platform]="base platform"
  [desktop_api]="base platform desktop_api"
  [backend]="base platform desktop_api backend"
  [desktop]="base platform desktop_api desktop"
  [app]="base platform desktop_api backend desktop app"
)

faults=0
fault() {
  echo "$1" >&2
  faults=$((faults + 1))
}

while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  layer="${rel%%/*}"
  if [ "$layer" = "$rel" ] || [ -z "${may_include[$layer]:-}" ]; then
    fault "src/$rel: not in a layer's folder (${!may_include[*]})"
    continue
  fi
  allowed=" ${may_include[$layer]} "
  line_no=0
  while IFS= read -r line; do
    line_no=$((line_no + 1))
    [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\">]+) ]] || continue
    target="${BASH_REMATCH[2]}"
    if [ "${BASH_REMATCH[1]}" = "<" ]; then
      if [[ "$target" =~ ^Q[A-Za-z]*(/|$) ]] && [[ "$rel" != desktop/qt/* ]]; then
        fault "src/$rel:$line_no: includes <$target>: Qt belongs to desktop/qt"
      fi
      continue
    fi
    [[ "$target" == */* ]] || continue  # a generated header
    to="${target%%/*}"
    if [ -z "${may_include[$to]:-}" ]; then
      fault "src/$rel:$line_no: includes \"$target\", which is in no layer"
    elif [[ "$allowed" != *" $to "* ]]; then
      fault "src/$rel:$line_no: $layer includes \"$target\" ($to): $layer may include only ${may_include[$layer]}"
    fi
  done <"$file"
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z)

if [ "$faults" -gt 0 ]; then
  echo "check-layers: $faults include(s) against the layers" >&2
  exit 1
fi
echo "check-layers: every include in src/ runs down the layers"
