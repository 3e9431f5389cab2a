#!/usr/bin/env bash
# check-pe.sh imports|exports OBJDUMP FILE [EXPORT...]
#
# imports: every DLL that FILE imports is one that every Windows has. A DLL
#   that needs libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll does
#   not load on a clean machine (LoadLibrary error 126).
# exports: FILE exports exactly the given names, undecorated, by name.
set -euo pipefail
export LC_ALL=C

mode="$1" objdump="$2" file="$3"
shift 3
[[ -f "$file" ]] || { echo "missing: $file"; exit 1; }
dump="$("$objdump" -p "$file")" || { echo "objdump failed on $file"; exit 1; }

case "$mode" in
imports)
  mapfile -t dlls < <(sed -n -E 's/^[[:space:]]*DLL Name:[[:space:]]*([^[:space:]]+).*$/\1/p' <<<"$dump")
  if [[ ${#dlls[@]} -eq 0 ]]; then
    echo "no import table found in $file"
    exit 1
  fi
  bad=0
  for dll in "${dlls[@]}"; do
    lower="${dll,,}"
    case "$lower" in
      kernel32.dll|user32.dll|gdi32.dll|opengl32.dll|advapi32.dll|shell32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-*.dll)
        echo "ok: $dll" ;;
      *)
        echo "not a system DLL: $dll"
        bad=1 ;;
    esac
  done
  exit "$bad"
  ;;
exports)
  # The export table lists "[Ordinal/Name Pointer] Table" rows as "[   n] name".
  table="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump")"
  mapfile -t names < <(sed -n -E 's/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+([^[:space:]]+)[[:space:]]*$/\1/p' <<<"$table" | sort)
  mapfile -t want < <(printf '%s\n' "$@" | sort)
  # Every entry of the address table must have a name: no ordinal-only exports.
  slots="$(grep -c -E '^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+\+base\[' <<<"$dump" || true)"
  if [[ "$slots" != "${#names[@]}" ]]; then
    echo "export address table has $slots entries but ${#names[@]} names"
    exit 1
  fi
  if [[ "${names[*]:-}" == "${want[*]}" ]]; then
    echo "exported: ${names[*]}"
    exit 0
  fi
  echo "expected exactly: ${want[*]}; found ${#names[@]} exports"
  # A runtime linked in by mistake exports thousands: show a few.
  comm -13 <(printf '%s\n' "${want[@]}") <(printf '%s\n' "${names[@]:-}" | sed '/^$/d') | sed -n '1,20s/^/unexpected export: /p'
  comm -23 <(printf '%s\n' "${want[@]}") <(printf '%s\n' "${names[@]:-}" | sed '/^$/d') | sed 's/^/missing export: /'
  exit 1
  ;;
*)
  echo "usage: check-pe.sh imports|exports OBJDUMP FILE [EXPORT...]"
  exit 2
  ;;
esac
