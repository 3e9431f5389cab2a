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
#
# docs/user-guide/*.jpg: one sheet per parameter group of the user guide
# (docs/user-guide.md), a row of three renders per parameter; the guide's
# tables say which values.
#
# docs/play-window.jpg: oruhost play's window on the sample footage through
# Oru Print, panel and all, on a private Xvfb (tests/windows/with-xvfb.sh).
#
# docs/user-guide/debris-source.jpg: where debris comes from. The footage with
# "Leaf Paper" as it is, opaque (left), and with its walkers keyed, over the
# footage as a layer stack shows it (right), two and four seconds in.
#
# Arguments pick the pictures: sheets (the first three), guide, play, source;
# default all.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORU_BUILD_DIR:-$repo/build}"
host="$build/bin/oruhost"
plugin="$build/bin/OruPrint.so"
sample="$repo/samples/messi5.jpg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

want_sheets=1 want_guide=1 want_play=1 want_source=1
if [[ $# -gt 0 ]]; then
  want_sheets=0 want_guide=0 want_play=0 want_source=0
  for a in "$@"; do
    case "$a" in
      sheets) want_sheets=1 ;;
      guide) want_guide=1 ;;
      play) want_play=1 ;;
      source) want_source=1 ;;
      *) echo "usage: docs-pictures.sh [sheets] [guide] [play] [source]" >&2; exit 2 ;;
    esac
  done
fi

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

if [[ $want_play == 1 ]]; then
  # Four seconds in on the stepped clock, leaves breaking off the walkers.
  # From the repository, so the panel names the clip as a user would.
  (cd "$repo" && tests/windows/with-xvfb.sh "$host" play "$plugin" --in samples/vtest.avi --step --frames 40 \
    --set "Material=Leaf Paper" --set Debris=1 --screenshot "$work/play-window.png")
  mkdir -p "$repo/docs"
  "$build/bin/orusheet" --columns 1 --out "$repo/docs/play-window.jpg" "$work/play-window.png"
  echo "wrote docs/play-window.jpg"
fi
[[ $want_sheets == 1 || $want_guide == 1 || $want_source == 1 ]] || exit 0

# Six seconds of footage make the key's median background (walkers that stand
# still for a while would leak into a shorter one); the renders need only the
# first two. A smaller picture keeps ten renders quick.
mkdir -p "$work/small" "$work/keyed"
ffmpeg -loglevel error -i "$repo/samples/vtest.avi" -frames:v 60 -vf scale=480:360 "$work/small/%04d.png"
"$build/bin/orukey" --in "$work/small/%04d.png" --frames 60 --out "$work/keyed/%04d.png"
if [[ $want_sheets == 1 ]]; then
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
fi

if [[ $want_source == 1 ]]; then
  mkdir -p "$repo/docs/user-guide" "$work/source"
  source_tiles=()
  for frames in 21 41; do
    for input in opaque keyed; do
      # At 10 fps the last frame is two or four seconds in.
      args=(--in "$work/small/%04d.png")
      [[ $input == keyed ]] && args=(--in "$work/keyed/%04d.png" --over "$work/small/%04d.png")
      "$host" render "$plugin" "${args[@]}" --frames "$frames" --fps 10 --set Cell_Size=10 \
        --set Material="Leaf Paper" --set Debris=1 --set Scope=Person --set Mask_Source="Alpha (OruAlpha)" \
        --out "$work/source/$input-$frames.png"
      source_tiles+=("$work/source/$input-$frames.png")
    done
  done
  "$build/bin/orusheet" --columns 2 --out "$repo/docs/user-guide/debris-source.jpg" "${source_tiles[@]}"
  echo "wrote docs/user-guide/debris-source.jpg"
fi

if [[ $want_guide == 1 ]]; then
  guide="$repo/docs/user-guide"
  mkdir -p "$guide" "$work/guide"
  # tile NAME INPUT ARG...: one render into the sheet being gathered in $sheet.
  # INPUT is photo (the sample, two frames; photo2s two seconds), keyed (the keyed footage, two
  # seconds) or footage (the small footage as it is, three seconds).
  sheet=()
  tile() {
    local name="$1" input="$2"
    shift 2
    local args
    case "$input" in
      photo) args=(--in "$sample" --frames 2 --set Cell_Size=10 --set Scope="Full Frame") ;;
      photo2s) args=(--in "$sample" --frames 21 --fps 10 --set Cell_Size=10 --set Scope="Full Frame") ;;
      keyed) args=(--in "$work/keyed/%04d.png" --frames 21 --fps 10 --set Cell_Size=10) ;;
      footage) args=(--in "$work/small/%04d.png" --frames 31 --fps 10 --set Cell_Size=10 --set Scope="Full Frame") ;;
    esac
    "$host" render "$plugin" "${args[@]}" "$@" --out "$work/guide/$name.png"
    sheet+=("$work/guide/$name.png")
  }
  write_sheet() {
    "$build/bin/orusheet" --columns 3 --out "$guide/$1.jpg" "${sheet[@]}"
    echo "wrote docs/user-guide/$1.jpg"
    sheet=()
  }

  # The printed look, on the photograph.
  for v in Riso Neon Blueprint; do tile "palette-$v" photo --set Palette="$v"; done
  for v in 0.06 0.22 0.6; do tile "block-$v" photo --set Block_Size="$v"; done
  for v in 4 10 24; do tile "cell-$v" photo --set Cell_Size="$v"; done
  for v in 0 0.4 1; do tile "contrast-$v" photo --set Contrast="$v"; done
  for v in 0 0.6 1; do tile "gutter-$v" photo --set Gutter="$v"; done
  for v in 0 0.38 1; do tile "keep-$v" photo --set Keep="$v"; done
  for v in 0 0.5 1; do tile "volume-$v" photo --set Volume_3D="$v"; done
  write_sheet print

  # Time: the blocks two seconds in; with "Beat Sync", at three tempos.
  for v in 0 0.6 4; do tile "shuffle-$v" photo2s --set Shuffle="$v"; done
  for v in 60 120 240; do tile "beat-$v" photo2s --bpm "$v" --set Shuffle=1 --set Beat_Sync=1; done
  write_sheet timing

  # The subject: where it comes from and its smoothing on the keyed footage
  # (the walkers carry alpha), then the luma key and the outline on the photograph.
  tile scope-full keyed --set Scope="Full Frame"
  tile scope-alpha keyed --set Scope=Person --set Mask_Source="Alpha (OruAlpha)"
  tile scope-luma keyed --set Scope=Person --set Mask_Source="Luma Key"
  # Edge Smooth steadies the mask from frame to frame: it shows on moving footage.
  for v in 0 0.8 1; do tile "smooth-$v" keyed --set Scope=Person --set Blocky_Edge=0 --set Edge_Smooth="$v"; done
  write_sheet subject-source
  for v in 0.1 0.35 0.6; do tile "luma-$v" photo --set Scope=Person --set Mask_Source="Luma Key" --set Luma_Key="$v"; done
  for v in 0 0.7 1; do
    tile "blocky-$v" photo --set Scope=Person --set Mask_Source="Luma Key" --set Luma_Key=0.35 --set Cell_Size=24 \
      --set Blocky_Edge="$v"
  done
  write_sheet subject

  # Motion, on the footage three seconds in; the first tile is the input frame.
  sheet+=("$work/small/0031.png")
  tile motion-off footage --set Motion_Mode="No Motion"
  tile motion-on footage --set Motion_Mode=Motion --set Keep=0
  for v in 0.2 0.6 1; do tile "motion-$v" footage --set Motion_Mode=Motion --set Keep=0 --set Motion="$v"; done
  for v in 0 0.6 1; do tile "sens-$v" footage --set Motion_Mode=Motion --set Keep=0 --set Motion_Sens="$v"; done
  for v in 0 0.92 0.99; do tile "decay-$v" footage --set Motion_Mode=Motion --set Keep=0 --set Motion_Decay="$v"; done
  for v in 0 1 2; do tile "inertia-$v" keyed --set Scope=Person --set Inertia="$v"; done
  write_sheet motion

  # Debris on the keyed walkers, two seconds in.
  for v in "Leaf Paper" Water Sparks; do tile "material-${v// /-}" keyed --set Material="$v" --set Debris=1; done
  for v in 0.2 0.6 1; do tile "debris-$v" keyed --set Material=Solid --set Debris="$v"; done
  for v in 0 0.5 1; do tile "collide-$v" keyed --set Material=Solid --set Debris=1 --set Collide="$v"; done
  for v in 0 0.5 1; do tile "ground-$v" keyed --set Material=Water --set Debris=1 --set Ground="$v"; done
  write_sheet debris

  # The finish and the render size.
  for v in 0 0.5 1; do tile "studio-$v" photo --set Studio_3D="$v"; done
  for v in Full 75% 50%; do tile "scale-${v%\%}" photo --set Render_Scale="$v"; done
  write_sheet output
fi
