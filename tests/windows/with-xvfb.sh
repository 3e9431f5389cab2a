#!/usr/bin/env bash
# with-xvfb.sh CMD [ARG...]
# Runs CMD with DISPLAY on a private Xvfb: a free display number chosen by the
# server itself, access by a fresh cookie only, no TCP. When WINEPREFIX is
# set, waits for that prefix's wineserver to finish before the server goes,
# so Wine's desktop process never loses its display mid-run.
set -uo pipefail

tmp="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [[ -n "${WINEPREFIX:-}" ]]; then
    # Bounded: a wedged prefix must not hang the run.
    timeout 30 wineserver -w 2>/dev/null || wineserver -k 2>/dev/null || true
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A server left behind by a killed run would still speak for a display that
# is gone; the prefix is this build's own, so nobody else is using it.
if [[ -n "${WINEPREFIX:-}" ]]; then
  wineserver -k 2>/dev/null || true
fi

cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
xauth -q -f "$tmp/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null

exec 3>"$tmp/display"
Xvfb -displayfd 3 -auth "$tmp/server.auth" -nolisten tcp -screen 0 1280x1024x24 >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-

for _ in $(seq 200); do
  grep -q '[0-9]' "$tmp/display" 2>/dev/null && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-xvfb: Xvfb failed to start:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
display="$(tr -dc '0-9' <"$tmp/display")"
if [[ -z "$display" ]]; then
  echo "with-xvfb: Xvfb did not report a display" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi

xauth -q -f "$tmp/client.auth" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
export DISPLAY=":$display" XAUTHORITY="$tmp/client.auth"
"$@"
