#!/usr/bin/env bash
# Builds GLEW statically for x86_64-w64-mingw32 from Debian's glew source
# package, so the Windows DLL needs no glew32.dll beside it.
#
# Output: <repo>/.deps/glew-mingw/{include/GL/*.h,lib/libglew32.a,LICENSE.txt}
# (the licence travels with the DLL that links it: scripts/package.sh)
#
# apt-get source needs deb-src entries. They are derived from the machine's
# own apt sources into a private folder; the system's apt configuration and
# lists are left untouched.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${ORU_GLEW_ROOT:-$repo/.deps/glew-mingw}"
cc="${MINGW_CC:-x86_64-w64-mingw32-gcc-posix}"
ar="${MINGW_AR:-x86_64-w64-mingw32-ar}"

# Same GLEW source version as the Linux build links, when that is installed.
want="$(dpkg-query -W -f='${source:Version}' libglew-dev 2>/dev/null || true)"
stamp="$out/VERSION"

if [[ -f "$stamp" && -f "$out/lib/libglew32.a" && -f "$out/include/GL/glew.h" && -s "$out/LICENSE.txt" ]]; then
  have="$(cat "$stamp")"
  if [[ -z "$want" || "$have" == "glew $want $cc" ]]; then
    echo "GLEW for mingw is up to date ($have)"
    exit 0
  fi
fi

command -v "$cc" >/dev/null || { echo "error: $cc not found (install g++-mingw-w64-x86-64-posix)" >&2; exit 1; }
command -v dpkg-source >/dev/null || { echo "error: dpkg-source not found (install dpkg-dev)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: > "$apt_dir/sources.list"

# One-line format: every "deb" line gets a "deb-src" twin.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$f" ]] || continue
  sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >> "$apt_dir/sources.list"
done
# deb822 format: the same stanzas, typed deb-src.
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] || continue
  sed -E 's/^Types:.*$/Types: deb-src/I' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done

apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
)
# The private folder is not readable by apt's unprivileged download user.
[[ $(id -u) -eq 0 ]] && apt_opts+=(-o "APT::Sandbox::User=root")

log="$work/apt.log"
# A third-party source without source packages only warns; apt-get source
# below decides whether what we need was found.
apt-get "${apt_opts[@]}" -q update >"$log" 2>&1 || true

pkg="glew"
[[ -n "$want" ]] && pkg="glew=$want"
if ! (cd "$work" && apt-get "${apt_opts[@]}" -q source "$pkg" >>"$log" 2>&1); then
  echo "error: apt-get source $pkg failed:" >&2
  cat "$log" >&2
  exit 1
fi

src="$(find "$work" -maxdepth 1 -type d -name 'glew-*' | head -n1)"
[[ -n "$src" && -f "$src/src/glew.c" && -f "$src/include/GL/glew.h" && -s "$src/LICENSE.txt" ]] || {
  echo "error: unexpected glew source layout in $work" >&2; ls -la "$work" >&2; exit 1; }
got="$(cd "$work" && ls glew_*.dsc | sed -E 's/^glew_(.*)\.dsc$/\1/')"

mkdir -p "$work/obj"
# GLEW_NO_GLU: nothing here uses GLU, and the header then needs no glu.h.
# -Os: glew.c is one huge file of entry-point lookups that run once per
# process; -O2 only makes it compile twice as long.
"$cc" -Os -DGLEW_STATIC -DGLEW_NO_GLU -I"$src/include" -c "$src/src/glew.c" -o "$work/obj/glew.o"
"$ar" rcs "$work/obj/libglew32.a" "$work/obj/glew.o"

rm -rf "$out"
mkdir -p "$out/include/GL" "$out/lib"
cp "$src"/include/GL/*.h "$out/include/GL/"
cp "$work/obj/libglew32.a" "$out/lib/"
cp "$src/LICENSE.txt" "$out/"
echo "glew $got $cc" > "$stamp"
echo "built static GLEW $got for mingw in $out"
