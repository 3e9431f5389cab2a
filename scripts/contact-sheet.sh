#!/usr/bin/env bash
# Renders the sample photograph through Oru Print at a row of settings and
# tiles the results into docs/print-sheet.jpg (after scripts/build.sh).
# Tiles, row by row: the photograph; the five palettes; Keep 0 and 1;
# Blocky_Edge 0 and 1 on a luma-keyed subject with larger cells; Cell_Size 4 and 16.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORU_BUILD_DIR:-$repo/build}"
host="$build/bin/oruhost"
plugin="$build/bin/OruPrint.so"
sample="$repo/samples/messi5.jpg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The same moment every time, and Mesa held to the hosts' GL version.
export FX_DEMO_CLOCK=1 MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410

# Patterns are sized in pixels of a 1080-line picture; this one has 342 lines.
common=(--set Cell_Size=10 --set Scope="Full Frame" --frames 2)
keyed=(--set Scope=Person --set Mask_Source="Luma Key" --set Luma_Key=0.35)

render() {
  local name="$1"
  shift
  "$host" render "$plugin" --in "$sample" --out "$work/$name.png" "${common[@]}" "$@"
}

tiles=("$sample")
for palette in Riso CMYK Newsprint Neon Blueprint; do
  render "palette-$palette" --set Palette="$palette"
  tiles+=("$work/palette-$palette.png")
done
render keep0 --set Keep=0 && tiles+=("$work/keep0.png")
render keep1 --set Keep=1 && tiles+=("$work/keep1.png")
render blocky0 "${keyed[@]}" --set Cell_Size=24 --set Blocky_Edge=0 && tiles+=("$work/blocky0.png")
render blocky1 "${keyed[@]}" --set Cell_Size=24 --set Blocky_Edge=1 && tiles+=("$work/blocky1.png")
render cell4 --set Cell_Size=4 && tiles+=("$work/cell4.png")
render cell16 --set Cell_Size=16 && tiles+=("$work/cell16.png")

mkdir -p "$repo/docs"
"$build/bin/orusheet" --columns 4 --out "$repo/docs/print-sheet.jpg" "${tiles[@]}"
echo "wrote docs/print-sheet.jpg"
