#!/usr/bin/env bash
# Configures and builds everything: the Linux module, host and tests in
# build/, and the Windows DLL and host (mingw-w64) in build/win/.
# ORU_BUILD_DIR picks another folder; extra arguments go to the configure step.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORU_BUILD_DIR:-$repo/build}"
jobs="${ORU_JOBS:-2}"

cmake -S "$repo" -B "$build" -DORU_WINDOWS_CROSS=ON "$@"
cmake --build "$build" -j "$jobs"
