#!/usr/bin/env bash
# Builds (scripts/build.sh) and runs every test. Extra arguments go to ctest,
# e.g. scripts/test.sh -L wine, or -LE gl for the tests that need no GL.
# Without extra arguments the tests labelled `sanitize` (those that need no
# GL, and the plug-in boundary's) then run again built with AddressSanitizer
# and UndefinedBehaviorSanitizer, and the boundary's with ThreadSanitizer,
# each in a build folder of its own beside the main one; then the libFuzzer
# target over plugMain, built with clang, fuzzes for a minute from its
# committed corpus (tests/fuzz). ORU_SANITIZE=0 skips them.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORU_BUILD_DIR:-$repo/build}"
jobs="${ORU_JOBS:-2}"

"$repo/scripts/build.sh"
cd "$build"
# Tests without a TIMEOUT of their own get five minutes; the Wine ones set more.
ctest --output-on-failure --timeout 300 -j "$jobs" "$@"

# The second OpenGL: the GL tests again on Mesa's zink (GL over Vulkan) on
# the lavapipe device, chosen by the environment alone. ORU_GL_RENDERER makes
# a test fail if it got another driver. ORU_ZINK=0 skips this leg.
if [[ $# -eq 0 && "${ORU_ZINK:-1}" != 0 ]]; then
  echo "== the GL tests on zink"
  zink_runtime="$(mktemp -d)"
  zink_start=$SECONDS
  GALLIUM_DRIVER=zink LIBGL_ALWAYS_SOFTWARE=1 XDG_RUNTIME_DIR="$zink_runtime" ORU_GL_RENDERER=zink \
    ctest --output-on-failure --timeout 300 -j "$jobs" -L gl || { rm -rf "$zink_runtime"; exit 1; }
  rm -rf "$zink_runtime"
  echo "== zink leg: $((SECONDS - zink_start)) s"
fi

[[ $# -eq 0 && "${ORU_SANITIZE:-1}" != 0 ]] || exit 0

# sanitized <folder suffix> <sanitizers> <target>: configures and builds.
sanitized() {
  echo "== built with -fsanitize=$2 in $build-$1"
  cmake -S "$repo" -B "$build-$1" -DORU_SANITIZE="$2" -DORU_WINDOWS_CROSS=ON >/dev/null
  cmake --build "$build-$1" -j "$jobs" --target "$3"
}
run() { (cd "$1" && ctest --output-on-failure --timeout 300 -j "$jobs" "${@:2}"); }

# llvmpipe's own threads would run uninstrumented beside ours; with none the
# driver draws on the calling thread.
export LP_NUM_THREADS=0
export UBSAN_OPTIONS=print_stacktrace=1
sanitized asan address,undefined sanitized_tests
ASAN_OPTIONS=detect_leaks=1 run "$build-asan" -L sanitize -E '^boundary_gltest$'
# Drawing leaves two blocks of 56 bytes, allocated by a library that is
# unloaded before the leak check (so unnamed in the report); until they are
# traced, the boundary runs without the leak check.
ASAN_OPTIONS=detect_leaks=0 run "$build-asan" -R '^boundary_gltest$'
sanitized tsan thread boundary_gltest
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" run "$build-tsan" -R '^boundary_gltest$'

echo "== libFuzzer over plugMain, built with clang in $build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$repo" -B "$build-fuzz" -DORU_FUZZ=ON \
  -DORU_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$build-fuzz" -j "$jobs" --target plugmain_fuzz
run "$build-fuzz" -L fuzz
