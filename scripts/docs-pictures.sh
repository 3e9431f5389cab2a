#!/usr/bin/env bash
# The pictures in docs/, made with oruhost after scripts/build.sh.
#
# docs/print-sheet.jpg: the sample photograph through Oru Print at a row of
# settings. Tiles, row by row: the photograph; the five palettes; Keep 0 and 1;
# Blocky_Edge 0 and 1 on a luma-keyed subject with larger cells; Cell_Size 4 and 16.
#
# docs/motion-reveal.jpg: a frame of the sample footage (walking people) and
# the same frame with "Motion_Mode" on, six seconds in.
#
# docs/debris-sheet.jpg: the ten debris materials on the sample footage, its
# walking people keyed with orukey (the footage is opaque, so without a key
# there is no outline to break pieces off), two seconds in. Tiles, row by row:
# Fragment, Solid, Leaf Paper, Water, Viscous; Gas Fire, Light, Sparks,
# Sand Dust, Digital.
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

mkdir -p "$work/footage" "$work/reveal"
ffmpeg -loglevel error -i "$repo/samples/vtest.avi" -frames:v 60 "$work/footage/%04d.png"
"$host" render "$plugin" --in "$work/footage/%04d.png" --out "$work/reveal/%04d.png" --frames 60 --fps 10 \
  --set Motion_Mode=Motion --set Scope="Full Frame" --set Cell_Size=12 --set Keep=0
"$build/bin/orusheet" --columns 2 --out "$repo/docs/motion-reveal.jpg" "$work/footage/0060.png" "$work/reveal/0059.png"
echo "wrote docs/motion-reveal.jpg"

# Six seconds of footage make the key's median background (walkers that stand
# still for a while would leak into a shorter one); the renders need only the
# first two. A smaller picture keeps ten renders quick.
mkdir -p "$work/small" "$work/keyed"
ffmpeg -loglevel error -i "$repo/samples/vtest.avi" -frames:v 60 -vf scale=480:360 "$work/small/%04d.png"
"$build/bin/orukey" --in "$work/small/%04d.png" --frames 60 --out "$work/keyed/%04d.png"
materials=("Fragment" "Solid" "Leaf Paper" "Water" "Viscous" "Gas Fire" "Light" "Sparks" "Sand Dust" "Digital")
debris_tiles=()
for i in "${!materials[@]}"; do
  # 21 frames at 10 fps: the last is at two seconds, the same moment for every material.
  "$host" render "$plugin" --in "$work/keyed/%04d.png" --out "$work/debris-$i.png" --frames 21 --fps 10 \
    --set Material="${materials[$i]}" --set Debris=1 --set Scope=Person --set Mask_Source="Alpha (OruAlpha)"
  debris_tiles+=("$work/debris-$i.png")
done
"$build/bin/orusheet" --columns 5 --out "$repo/docs/debris-sheet.jpg" "${debris_tiles[@]}"
echo "wrote docs/debris-sheet.jpg"
