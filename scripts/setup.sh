#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine (only what is
# missing), builds the static GLEW for the Windows DLL and fetches the sample.
# Safe to run again. With --linux, only what the Linux plug-in, oruhost and
# orukey need (scripts/build.sh --linux), and the sample.
set -euo pipefail

linux_only=0
if [[ ${1:-} == --linux ]]; then
  linux_only=1
  shift
fi
[[ $# -eq 0 ]] || { echo "usage: setup.sh [--linux]" >&2; exit 2; }

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "error: run as root (no sudo found)" >&2
  exit 1
fi

packages=(
  # Linux build
  cmake g++ make pkg-config
  # the libFuzzer target (scripts/test.sh)
  clang-14 libclang-rt-14-dev
  libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libgtest-dev googletest libstb-dev libcli11-dev
  # oruhost play: its window and panel, and GLX for its tests under Xvfb
  libglfw3-dev libimgui-dev libglx-mesa0
  # Windows cross build and its tests under Wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 xvfb xauth
  # Wine loads these at run time for its X11 driver and WGL (recommends only)
  libgl1 libglx-mesa0 libxrender1 libxrandr2 libxcomposite1 libxcursor1 libxi6
  libxinerama1 libxxf86vm1 libxfixes3
  # apt-get source (GLEW), dpkg-deb (sample), the test wrappers
  dpkg-dev ca-certificates xz-utils procps
  # scripts/package.sh and its tests
  zip unzip
  # decodes the sample footage (DivX 3) for the field test on real footage
  ffmpeg
  # the test command's second OpenGL: zink (in libgl1-mesa-dri) over lavapipe
  mesa-vulkan-drivers
)

if [[ $linux_only == 1 ]]; then
  packages=(
    cmake g++ make pkg-config
    libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libstb-dev libcli11-dev
    # oruhost play's window and panel
    libglfw3-dev libimgui-dev libglx-mesa0
    # video in and out of oruhost, and the sample's key (scripts/key-sample.sh)
    ffmpeg
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii'; then
    missing+=("$p")
  fi
done

# The sample and the GLEW source come from apt even when nothing is missing,
# so the package lists must be current.
run_quiet() {
  local log
  log="$(mktemp)"
  if ! "$@" >"$log" 2>&1; then
    echo "error: $* failed:" >&2
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

need_lists=0
[[ ${#missing[@]} -gt 0 ]] && need_lists=1
[[ -s "$repo/samples/messi5.jpg" && -s "$repo/samples/vtest.avi" ]] || need_lists=1
[[ $linux_only == 1 || -f "$repo/.deps/glew-mingw/lib/libglew32.a" ]] || need_lists=1
if [[ $need_lists == 1 ]]; then
  run_quiet "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "installing: ${missing[*]}"
  run_quiet "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# These need no root, and their output in the work tree belongs to the caller.
[[ $linux_only == 1 ]] || "$repo/scripts/build-glew-mingw.sh"
"$repo/scripts/fetch-sample.sh"
echo "setup done"
