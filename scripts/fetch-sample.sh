#!/usr/bin/env bash
# Fetches the bundled sample footage (messi5.jpg, vtest.avi) from Debian's
# opencv-doc package into <repo>/samples/. The files are not committed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="${ORU_SAMPLES_DIR:-$repo/samples}"
files=(messi5.jpg vtest.avi)
data="usr/share/doc/opencv-doc/examples/data"

missing=0
for f in "${files[@]}"; do
  [[ -s "$dest/$f" ]] || missing=1
done
if [[ $missing == 0 ]]; then
  echo "samples present in $dest"
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt-get download runs as the _apt user when it can; let it write here.
chmod 755 "$work"
log="$work/apt.log"
if ! (cd "$work" && apt-get -q download opencv-doc >"$log" 2>&1); then
  echo "error: apt-get download opencv-doc failed:" >&2
  cat "$log" >&2
  exit 1
fi
deb="$(ls "$work"/opencv-doc_*.deb)"

mkdir -p "$work/x"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/x" "${files[@]/#/./$data/}"
mkdir -p "$dest"
for f in "${files[@]}"; do
  [[ -s "$work/x/$data/$f" ]] || { echo "error: $data/$f missing from $(basename "$deb")" >&2; exit 1; }
  # Through a temporary name so an interrupted run never leaves a short file.
  install -m 644 "$work/x/$data/$f" "$dest/.$f.part"
  mv -f "$dest/.$f.part" "$dest/$f"
done
echo "fetched ${files[*]} into $dest"
