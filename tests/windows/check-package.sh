#!/usr/bin/env bash
# check-package.sh unpack DIST VERSION UNPACKED
#   Unpacks both packages of VERSION from DIST into UNPACKED (emptied first).
# check-package.sh contents ZIP|TAR.GZ VERSION PICTURES_DIR
#   The package holds exactly the files it should, under one folder named
#   after the package, and its notices are the real licence texts.
# check-package.sh stripped OBJDUMP FILE [MAX_BYTES]
#   FILE carries no debugging information (and is below MAX_BYTES).
set -euo pipefail
export LC_ALL=C

fail() { echo "FAIL: $*"; exit 1; }

# list_entries PACKAGE: its file names (folders left out), sorted.
list_entries() {
  case "$1" in
    *.zip) unzip -Z1 "$1" | sed '/\/$/d' | sort ;;
    *.tar.gz) tar -tzf "$1" | sed '/\/$/d' | sort ;;
    *) fail "not a package: $1" ;;
  esac
}

mode="$1"
shift
case "$mode" in
unpack)
  dist="$1" version="$2" dir="$3"
  rm -rf "$dir"
  mkdir -p "$dir"
  unzip -q -o "$dist/OruPrint-$version-windows-x64.zip" -d "$dir"
  tar -xzf "$dist/OruPrint-$version-linux-x86_64.tar.gz" -C "$dir"
  find "$dir" -type f | sort
  ;;
contents)
  package="$1" version="$2" pictures="$3"
  [[ -s "$package" ]] || fail "missing package: $package"
  base="$(basename "$package")"
  case "$base" in
    "OruPrint-$version-windows-x64.zip")
      binary=OruPrint.dll
      licences=(GCC-runtime GLEW mingw-w64) ;;
    "OruPrint-$version-linux-x86_64.tar.gz")
      binary=OruPrint.so
      licences=(GLEW) ;;
    *) fail "unexpected package name $base for version $version" ;;
  esac
  top="${base%.zip}"
  top="${top%.tar.gz}"

  want=("$top/$binary" "$top/NOTICES.txt" "$top/USER-GUIDE.md")
  for l in "${licences[@]}"; do want+=("$top/licenses/$l.txt"); done
  shopt -s nullglob
  pics=("$pictures"/*.jpg)
  [[ ${#pics[@]} -gt 0 ]] || fail "no pictures in $pictures"
  for p in "${pics[@]}"; do want+=("$top/user-guide/$(basename "$p")"); done

  expected="$(printf '%s\n' "${want[@]}" | sort)"
  found="$(list_entries "$package")"
  missing="$(comm -23 <(echo "$expected") <(echo "$found"))"
  unexpected="$(comm -13 <(echo "$expected") <(echo "$found"))"
  if [[ -n "$missing$unexpected" ]]; then
    [[ -z "$missing" ]] || sed 's/^/missing: /' <<<"$missing"
    [[ -z "$unexpected" ]] || sed 's/^/unexpected: /' <<<"$unexpected"
    fail "$base does not hold exactly the expected files"
  fi

  # The notices must be the licence texts themselves, not just file names.
  read_entry() {
    case "$package" in
      *.zip) unzip -p "$package" "$top/$1" ;;
      *) tar -xzOf "$package" "$top/$1" ;;
    esac
  }
  # Read whole before matching: grep -q stopping early would fail the pipe.
  entry_has() {
    local text
    text="$(read_entry "$1")" || fail "cannot read $1 from $base"
    grep -q -e "$2" <<<"$text"
  }
  entry_has licenses/GLEW.txt "The OpenGL Extension Wrangler Library" || fail "GLEW.txt is not GLEW's licence"
  entry_has licenses/GLEW.txt "Redistributions in binary form must reproduce" || fail "GLEW.txt lacks the BSD conditions"
  if [[ "$binary" == OruPrint.dll ]]; then
    entry_has licenses/mingw-w64.txt "winpthreads" || fail "mingw-w64.txt does not cover winpthreads"
    entry_has licenses/GCC-runtime.txt "GCC RUNTIME LIBRARY EXCEPTION" || fail "GCC-runtime.txt lacks the runtime exception"
  fi
  for l in "${licences[@]}"; do
    entry_has NOTICES.txt "licenses/$l.txt" || fail "NOTICES.txt does not point to licenses/$l.txt"
  done
  entry_has NOTICES.txt "Oru Print $version " || fail "NOTICES.txt does not name version $version"
  # Every picture the guide shows is in the package.
  while read -r ref; do
    printf '%s\n' "${want[@]}" | grep -qxF "$top/$ref" || fail "USER-GUIDE.md shows $ref, which is not in the package"
  done < <(read_entry USER-GUIDE.md | grep -o -E '\(user-guide/[^)]+\)' | tr -d '()' || true)
  echo "ok: $base holds ${#want[@]} files as it should"
  ;;
stripped)
  objdump="$1" file="$2" max="${3:-}"
  [[ -s "$file" ]] || fail "missing: $file"
  sections="$("$objdump" -h "$file")" || fail "objdump failed on $file"
  if grep -E '[[:space:]]\.(debug_|zdebug_|stab)' <<<"$sections"; then
    fail "$file carries debugging information"
  fi
  if "$objdump" -t "$file" 2>/dev/null | grep -q -E '^\[|[[:space:]]F[[:space:]]'; then
    fail "$file still has a symbol table"
  fi
  size="$(stat -c %s "$file")"
  if [[ -n "$max" && "$size" -ge "$max" ]]; then
    fail "$file is $size bytes, not below $max"
  fi
  echo "ok: $file is stripped, $size bytes"
  ;;
*)
  echo "usage: check-package.sh unpack|contents|stripped ..." >&2
  exit 2
  ;;
esac
