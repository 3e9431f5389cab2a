#!/usr/bin/env bash
# Makes samples/vtest-keyed.mkv from the sample clip (scripts/fetch-sample.sh):
# its first ten seconds at half size, the walking people keyed with orukey
# (alpha where they are), as a keyer earlier in a host's chain hands a subject
# over. FFV1, lossless, with alpha. Needs ffmpeg and orukey from a build
# (ORU_BUILD_DIR names another build folder, ORU_SAMPLES_DIR another samples
# folder). Does nothing when the keyed clip is there.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORU_BUILD_DIR:-$repo/build}"
samples="${ORU_SAMPLES_DIR:-$repo/samples}"
clip="$samples/vtest.avi"
keyed="$samples/vtest-keyed.mkv"
frames=100

if [[ -s "$keyed" ]]; then
  echo "keyed sample present: $keyed"
  exit 0
fi
[[ -s "$clip" ]] || { echo "error: no $clip (scripts/setup.sh fetches it)" >&2; exit 1; }
[[ -x "$build/bin/orukey" ]] || { echo "error: no $build/bin/orukey (scripts/build.sh builds it)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/keyed"
rate="$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "file:$clip")"
ffmpeg -nostdin -loglevel error -i "file:$clip" -frames:v "$frames" -vf scale=iw/2:ih/2 "$work/in/%04d.png"
"$build/bin/orukey" --in "$work/in/%04d.png" --frames "$frames" --out "$work/keyed/%04d.png"
# Through a temporary name so an interrupted run never leaves a short clip.
ffmpeg -nostdin -loglevel error -framerate "$rate" -i "$work/keyed/%04d.png" -c:v ffv1 -pix_fmt bgra \
  -y "file:$samples/.vtest-keyed.part.mkv"
mv -f "$samples/.vtest-keyed.part.mkv" "$keyed"
echo "keyed the first $frames frames of $clip into $keyed"
