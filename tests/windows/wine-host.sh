#!/usr/bin/env bash
# wine-host.sh WIN_HOST SUBCOMMAND MODULE.dll [ARG...]
# Runs the Windows oruhost under Wine on a DLL given by its Linux path.
# Needs DISPLAY (with-xvfb.sh) and WINEPREFIX.
set -euo pipefail
host="$1" sub="$2" dll="$3"
shift 3
for f in "$host" "$dll"; do
  [[ -f "$f" ]] || { echo "missing: $f"; exit 1; }
done
source "$(dirname "${BASH_SOURCE[0]}")/winpath.sh"
dll_w="$(winpath "$dll")"
# Wine's own notes (no 32-bit Wine, etc.) go to stderr before the program's;
# keep stdout for the host and pass its exit code on.
exec wine "$host" "$sub" "$dll_w" "$@"
