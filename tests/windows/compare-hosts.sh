#!/usr/bin/env bash
# Runs the same oruhost command through the Linux host and module and through
# the Windows host and DLL under Wine, and compares the results.
#
#   compare-hosts.sh info   LINUX_HOST MODULE.so WIN_HOST MODULE.dll OUTDIR
#   compare-hosts.sh render LINUX_HOST MODULE.so WIN_HOST MODULE.dll OUTDIR \
#                           IMGDIFF INPUT [--match-input] [-- RENDER_ARGS...]
# (INPUT may be a numbered sequence, frames/%04d.png, numbered from 1.)
#
# info: stdout must be the same text (line ends normalised).
# render: both PNGs must agree within 1/255 per channel and neither may be a
# single colour; with --match-input the Windows output must also equal INPUT
# within 1/255 (for a pass-through plug-in).
#
# Wine needs DISPLAY (run under with-xvfb.sh) and WINEPREFIX.
set -euo pipefail

mode="$1" linux_host="$2" so="$3" win_host="$4" dll="$5" out="$6"
shift 6
mkdir -p "$out"

for f in "$linux_host" "$so" "$win_host" "$dll"; do
  [[ -f "$f" ]] || { echo "missing: $f"; exit 1; }
done

source "$(dirname "${BASH_SOURCE[0]}")/winpath.sh"

# The Linux host draws on EGL surfaceless; keep it off the X server.
run_linux() { env -u DISPLAY -u XAUTHORITY EGL_PLATFORM=surfaceless "$linux_host" "$@"; }
run_wine() { wine "$win_host" "$@"; }

case "$mode" in
info)
  run_linux info "$so" >"$out/linux.txt"
  run_wine info "$(winpath "$dll")" >"$out/windows.raw.txt" 2>"$out/windows.err.txt" || {
    echo "Windows host failed:"; cat "$out/windows.err.txt"; exit 1; }
  tr -d '\r' <"$out/windows.raw.txt" >"$out/windows.txt"
  if [[ ! -s "$out/linux.txt" ]]; then
    echo "Linux host printed nothing"
    exit 1
  fi
  if ! diff -u "$out/linux.txt" "$out/windows.txt"; then
    echo "info differs between the Linux module and the Windows DLL"
    exit 1
  fi
  echo "identical info ($(wc -l <"$out/linux.txt") lines)"
  ;;
render)
  imgdiff="$1" input="$2"
  shift 2
  match_input=0
  if [[ "${1:-}" == "--match-input" ]]; then match_input=1; shift; fi
  if [[ "${1:-}" == "--" ]]; then shift; fi
  # A numbered sequence (frames/%04d.png) is there when its first picture is.
  first="$input"
  if [[ "$input" == *%* ]]; then printf -v first "$input" 1; fi
  [[ -f "$first" ]] || { echo "missing input: $first (run scripts/fetch-sample.sh)"; exit 1; }
  rm -f "$out/linux.png" "$out/windows.png"
  run_linux render "$so" --in "$input" --out "$out/linux.png" "$@"
  run_wine render "$(winpath "$dll")" --in "$(winpath "$input")" --out "$(winpath "$out/windows.png")" "$@" \
    2>"$out/windows.err.txt" || { echo "Windows host failed:"; cat "$out/windows.err.txt"; exit 1; }
  echo "Linux vs Windows:"
  "$imgdiff" "$out/linux.png" "$out/windows.png" --tolerance 1 --require-varied
  if [[ $match_input == 1 ]]; then
    echo "input vs Windows:"
    "$imgdiff" "$input" "$out/windows.png" --tolerance 1
  fi
  ;;
*)
  echo "unknown mode: $mode"
  exit 2
  ;;
esac
