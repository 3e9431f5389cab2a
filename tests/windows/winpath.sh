# winpath PATH: the Windows form of a Linux path, for the Wine hosts. Sourced.
# A busy wineserver now and then makes winepath print Wine's "could not be
# started" message instead of a path; that is tried again, never passed on.
winpath() {
  local p i
  for i in 1 2 3 4 5; do
    p="$(winepath -w "$1" 2>/dev/null | tr -d '\r')"
    case "$p" in
      [A-Za-z]:\\* | \\\\*) printf '%s\n' "$p"; return 0 ;;
    esac
    sleep 1
  done
  echo "winpath: no Windows path for $1: $p" >&2
  return 1
}
