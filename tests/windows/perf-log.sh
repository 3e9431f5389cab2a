#!/usr/bin/env bash
# perf-log.sh WIN_HOST MODULE.dll OUTDIR INPUT
# The frame log of the Windows DLL under Wine, in folders whose names are not
# ASCII, written by a real render through oruhost.exe:
#   documents  the shell's documents folder is OUTDIR/Документы (the prefix's
#              "Personal" shell folder, put back afterwards) with the marker
#              in its OruFX folder;
#   onedrive   the marker only in %OneDrive%\Documents\OruFX, OneDrive being
#              OUTDIR/書類.
# Each render runs five and a half seconds of frames on the wall clock, since
# the first line comes five seconds after the log turns on. Both must write
# whole lines of "perf.log" beside their marker and nowhere else: a path passed
# through the ANSI code page would miss the marker or the folder.
# Needs DISPLAY (with-xvfb.sh), WINEPREFIX and a UTF-8 locale.
set -euo pipefail

host="$1" dll="$2" out="$3" input="$4"
for f in "$host" "$dll" "$input"; do
  [[ -f "$f" ]] || { echo "missing: $f"; exit 1; }
done
source "$(dirname "${BASH_SOURCE[0]}")/winpath.sh"

rm -rf "$out"
mkdir -p "$out"
documents="$out/Документы"
onedrive="$out/書類"
mkdir -p "$documents/OruFX" "$onedrive/Documents/OruFX"

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
wine reg export "$key" "$(winpath "$out/shell-folders.reg")" /y >/dev/null
restore() {
  wine reg delete "$key" /v Personal /f >/dev/null 2>&1 || true
  wine reg import "$(winpath "$out/shell-folders.reg")" >/dev/null 2>&1 || true
}
trap restore EXIT
wine reg add "$key" /v Personal /t REG_EXPAND_SZ /d "$(winpath "$documents")" /f >/dev/null

render() {
  env -u FX_PERF "$@" wine "$host" render "$(winpath "$dll")" --in "$(winpath "$input")" \
    --out "$(winpath "$out/frame.png")" --size 64x48 --frames 56 --fps 10 --realtime 2>"$out/windows.err.txt" || {
    echo "Windows host failed:"; cat "$out/windows.err.txt"; exit 1; }
}

# The line as the plug-in writes it: local time, name, size, scale, figures.
line='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  Oru Print            64x48    scale 100%  +[0-9]+\.[0-9] fps  gpu +-?[0-9]+\.[0-9]{2} ms \(max +[0-9]+\.[0-9]{2}\)  cpu +[0-9]+\.[0-9]{2} ms \(max +[0-9]+\.[0-9]{2}\)\r?$'

expect_log_only_in() {
  local where="$1" found
  found="$(find "$out" -name perf.log)"
  if [[ "$found" != "$where/perf.log" ]]; then
    echo "perf.log expected only in $where, found: ${found:-nothing}"
    find "$out" | sort
    exit 1
  fi
  # On a busy machine the frames fall behind the clock and the render lasts
  # past ten seconds: a second line is then right, but every line is whole.
  local lines
  lines=$(wc -l <"$where/perf.log")
  if [[ $lines -lt 1 ]] || [[ $(grep -Ec "$line" "$where/perf.log") -ne $lines ]]; then
    echo "not whole log lines in $where/perf.log:"
    cat -A "$where/perf.log"
    exit 1
  fi
  echo "$where/perf.log:"
  cat "$where/perf.log"
}

# 1. The documents folder.
touch "$documents/OruFX/perf_on"
render env -u OneDrive
expect_log_only_in "$documents/OruFX"

# 2. Only %OneDrive%\Documents\OruFX has the marker.
rm -f "$documents/OruFX/perf_on" "$documents/OruFX/perf.log"
touch "$onedrive/Documents/OruFX/perf_on"
render env OneDrive="$(winpath "$onedrive")"
expect_log_only_in "$onedrive/Documents/OruFX"
