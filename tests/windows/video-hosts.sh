#!/usr/bin/env bash
# video-hosts.sh LINUX_HOST LINUX_PLUGIN WIN_HOST WIN_DLL WORK FAKE_LINUX_DIR FAKE_WIN_DIR [RENDER ARG...]
# Renders a video through both hosts, each with its own build of the stand-in
# ffmpeg (fakeffmpeg.cpp), and compares what the two encoders were given;
# then the failures a user meets on Windows: a video that breaks while
# decoding, a missing one, no ffmpeg at all, an encoder that stops. Each must fail in one
# line, with a non-zero exit, and leave nothing under the output's name.
# Needs DISPLAY (with-xvfb.sh) and WINEPREFIX.
set -euo pipefail
linux_host="$1" linux_plugin="$2" win_host="$3" win_dll="$4" work="$5" fake_linux="$6" fake_win="$7"
shift 7
for f in "$linux_host" "$linux_plugin" "$win_host" "$win_dll" "$fake_linux/ffmpeg" "$fake_win/ffmpeg.exe"; do
  [[ -f "$f" ]] || { echo "missing: $f"; exit 1; }
done
rm -rf "$work"
# A space and a letter outside ASCII in every path: they must reach ffmpeg
# as one argument, unchanged.
work="$work/clips é 1"
mkdir -p "$work"
printf 'FAKEVIDEO 64 48 5 10 1\n' > "$work/clip.avi"
printf 'FAKEVIDEO 64 48 5 10 1 fail-after 2\n' > "$work/broken.avi"
source "$(dirname "${BASH_SOURCE[0]}")/winpath.sh"
w() { winpath "$1"; }
export WINEPATH; WINEPATH="$(w "$fake_win")"
run_windows() { wine "$win_host" render "$(w "$win_dll")" "$@"; }

PATH="$fake_linux:$PATH" "$linux_host" render "$linux_plugin" --in "$work/clip.avi" --out "$work/linux.mp4" "$@"
run_windows --in "$(w "$work/clip.avi")" --out "$(w "$work/windows.mp4")" "$@"
"$fake_linux/ffmpeg" compare "$work/linux.mp4" "$work/windows.mp4" 1

status=0
# expect NAME OUTPUT MESSAGE [ENV...] -- ARGS: fails, says MESSAGE, leaves no OUTPUT nor a partial file.
expect_failure() {
  local name="$1" out="$2" message="$3"
  shift 3
  local envs=()
  while [[ "$1" != "--" ]]; do envs+=("$1"); shift; done
  shift
  local rc=0
  env "${envs[@]}" wine "$win_host" render "$(w "$win_dll")" "$@" --out "$(w "$work/$out")" \
    >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  if [[ $rc -eq 0 ]]; then echo "$name: exit 0"; status=1; fi
  if ! grep -q -- "$message" "$work/$name.err"; then
    echo "$name: no \"$message\" in:"; cat "$work/$name.err"; status=1
  fi
  local lines; lines=$(grep -c "^oruhost" "$work/$name.err" || true)
  if [[ "$lines" -ne 1 ]]; then echo "$name: $lines lines from oruhost:"; cat "$work/$name.err"; status=1; fi
  if compgen -G "$work/${out%.*}*" >/dev/null || compgen -G "$work/.${out%.*}.partial-*" >/dev/null; then
    echo "$name: left a file:"; ls -a "$work"; status=1
  fi
  echo "$name: $(grep "^oruhost" "$work/$name.err" || true)"
}
expect_failure broken broken-out.mp4 "cannot decode the video" -- --in "$(w "$work/broken.avi")"
expect_failure missing missing-out.mp4 "cannot read the video" -- --in "$(w "$work/nothing.avi")"
expect_failure no-ffmpeg no-ffmpeg-out.mp4 "ffprobe.exe is neither beside oruhost.exe nor on PATH" WINEPATH= -- --in "$(w "$work/clip.avi")"
expect_failure encoder encoder-out.mp4 "the video encoder" FAKE_FFMPEG_ENCODER_FAIL=1 -- --in "$(w "$work/clip.avi")"
exit $status
