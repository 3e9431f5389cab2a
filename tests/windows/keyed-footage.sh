#!/usr/bin/env bash
# The first frames of the sample footage, small, with the walking people
# keyed into alpha: moving keyed input on which debris breaks off.
#
#   keyed-footage.sh ORUKEY FOOTAGE.avi OUTDIR FRAMES
set -euo pipefail

orukey="$1" footage="$2" out="$3" frames="$4"
[[ -f "$footage" ]] || { echo "missing footage: $footage (run scripts/fetch-sample.sh)"; exit 1; }
rm -rf "$out"
mkdir -p "$out/plain" "$out/keyed"
ffmpeg -nostdin -loglevel error -i "$footage" -vf scale=240:180 -frames:v "$frames" "$out/plain/%04d.png"
"$orukey" --in "$out/plain/%04d.png" --frames "$frames" --out "$out/keyed/%04d.png"
echo "keyed $frames frames into $out/keyed"
