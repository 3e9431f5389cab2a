#!/usr/bin/env bash
# Builds (scripts/build.sh) and runs every test. Extra arguments go to ctest,
# e.g. scripts/test.sh -L wine, or -LE gl for the tests that need no GL.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORU_BUILD_DIR:-$repo/build}"
jobs="${ORU_JOBS:-2}"

"$repo/scripts/build.sh"
cd "$build"
# Tests without a TIMEOUT of their own get five minutes; the Wine ones set more.
ctest --output-on-failure --timeout 300 -j "$jobs" "$@"
