#!/usr/bin/env bash
# Packs the built plug-ins for download (after scripts/build.sh):
#   dist/OruPrint-<version>-windows-x64.zip      OruPrint.dll
#   dist/OruPrint-<version>-linux-x86_64.tar.gz  OruPrint.so
# each stripped of debugging information, with the user guide and the licence
# notices of what is linked into that binary. The version is the project's
# (CMakeLists.txt), the one the plug-in reports to the host.
#
# ORU_BUILD_DIR names the build folder (default build/); --out DIR another
# folder for the packages (default dist/).
set -euo pipefail
export LC_ALL=C

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORU_BUILD_DIR:-$repo/build}"
out="$repo/dist"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    *) echo "usage: package.sh [--out DIR]" >&2; exit 2 ;;
  esac
done

die() { echo "package: $*" >&2; exit 1; }

cache="$build/CMakeCache.txt"
[[ -f "$cache" ]] || die "no build in $build (run scripts/build.sh first)"
cache_value() { sed -n -E "s/^$1:[A-Z]+=(.*)$/\\1/p" "$cache" | head -n1; }

version="$(cache_value CMAKE_PROJECT_VERSION)"
# The version becomes part of file names: digits and dots only.
[[ "$version" =~ ^[0-9]+\.[0-9]+$ ]] || die "unexpected project version '$version' in $cache"

# The packages ship the tested binaries minus their debugging information:
# RelWithDebInfo differs from Release only by -g (and -O2 for -O3), which
# strip removes. A Debug build is never shipped.
build_type="$(cache_value CMAKE_BUILD_TYPE)"
case "$build_type" in
  Release|RelWithDebInfo|MinSizeRel) ;;
  *) die "the build in $build is '$build_type'; packages need an optimised build (RelWithDebInfo or Release)" ;;
esac

so="$build/bin/OruPrint.so"
dll="$build/win/bin/OruPrint.dll"
glew_root="$(cache_value ORU_WIN_GLEW_ROOT)"
glew_licence="${glew_root:-$repo/.deps/glew-mingw}/LICENSE.txt"
mingw_copyright=/usr/share/doc/mingw-w64-common/copyright
gcc_copyright=/usr/share/doc/gcc-mingw-w64-base/copyright
guide="$repo/docs/user-guide.md"
guide_pictures="$repo/docs/user-guide"
for f in "$so" "$dll" "$glew_licence" "$mingw_copyright" "$gcc_copyright" "$guide"; do
  [[ -s "$f" ]] || die "missing: $f"
done
[[ -d "$guide_pictures" ]] || die "missing: $guide_pictures/"
mingw_strip="$(command -v x86_64-w64-mingw32-strip)" || die "x86_64-w64-mingw32-strip not found (binutils-mingw-w64-x86-64)"
command -v zip >/dev/null || die "zip not found (run scripts/setup.sh)"

# Fixed times (the commit's), owners and order: the packages carry nothing of the
# machine or the moment they were made on but the DLL's PE time stamp.
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null || true)}"
[[ "$epoch" =~ ^[0-9]+$ ]] || epoch=0
# Zip cannot hold times before 1980.
((epoch >= 315532800)) || epoch=315532800

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# stage NAME: the files common to both packages in $work/NAME.
stage() {
  local dir="$work/$1"
  mkdir -p "$dir/licenses" "$dir/user-guide"
  cp "$guide" "$dir/USER-GUIDE.md"
  cp "$guide_pictures"/*.jpg "$dir/user-guide/"
  cp "$glew_licence" "$dir/licenses/GLEW.txt"
}

win_name="OruPrint-$version-windows-x64"
stage "$win_name"
"$mingw_strip" --strip-all -o "$work/$win_name/OruPrint.dll" "$dll"
cp "$mingw_copyright" "$work/$win_name/licenses/mingw-w64.txt"
cp "$gcc_copyright" "$work/$win_name/licenses/GCC-runtime.txt"
cat >"$work/$win_name/NOTICES.txt" <<EOF
Oru Print $version for Windows x64: third-party notices

OruPrint.dll contains, linked statically, code from:

- GLEW 2.2, the OpenGL Extension Wrangler Library (modified BSD and MIT
  licences): licenses/GLEW.txt
- the mingw-w64 runtime and its winpthreads library (ZPL 2.1, MIT, BSD and
  public-domain parts): licenses/mingw-w64.txt
- the GCC runtime libraries libstdc++ and libgcc (GPL 3 with the GCC Runtime
  Library Exception, which puts no condition on the plug-in):
  licenses/GCC-runtime.txt

Everything else it loads is part of Windows (kernel32, user32, gdi32,
opengl32, msvcrt and the like).
EOF

linux_name="OruPrint-$version-linux-x86_64"
stage "$linux_name"
strip --strip-unneeded -o "$work/$linux_name/OruPrint.so" "$so"
cat >"$work/$linux_name/NOTICES.txt" <<EOF
Oru Print $version for Linux x86_64: third-party notices

OruPrint.so links no third-party code statically. At load time it uses the
system's GLEW 2.2 (libGLEW.so.2.2; Debian and Ubuntu package libglew2.2),
whose licence is in licenses/GLEW.txt, and the system's C and C++ runtime
and OpenGL libraries.
EOF

find "$work" -exec touch -h -d "@$epoch" {} +
chmod -R u=rwX,go=rX "$work"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out/$win_name.zip" "$out/$linux_name.tar.gz"
(cd "$work" && find "$win_name" -print | sort | zip -q -X -D "$out/$win_name.zip" -@)
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
  -cf - "$linux_name" | gzip -n -9 >"$out/$linux_name.tar.gz"
echo "wrote $out/$win_name.zip"
echo "wrote $out/$linux_name.tar.gz"
