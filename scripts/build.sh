#!/usr/bin/env bash
# Configures and builds everything: the Linux module, host and tests in
# build/, and the Windows DLL and host (mingw-w64) in build/win/. With
# --linux first, only the Linux module, oruhost and orukey, without tests.
# ORU_BUILD_DIR picks another folder; extra arguments go to the configure step.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORU_BUILD_DIR:-$repo/build}"
jobs="${ORU_JOBS:-2}"

if [[ ${1:-} == --linux ]]; then
  shift
  cmake -S "$repo" -B "$build" -DORU_WINDOWS_CROSS=OFF -DORU_BUILD_TESTS=OFF "$@"
  cmake --build "$build" -j "$jobs" --target OruPrint oruhost orukey
  exit 0
fi
# Tests on explicitly: the folder may have been configured with --linux.
cmake -S "$repo" -B "$build" -DORU_WINDOWS_CROSS=ON -DORU_BUILD_TESTS=ON "$@"
cmake --build "$build" -j "$jobs"
