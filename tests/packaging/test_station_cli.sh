#!/usr/bin/env bash
# The station's --help and --version: answered on stdout with status 0, without a display
# (no DISPLAY, no Qt platform chosen), creating nothing where the program runs.
#   test_station_cli.sh STATION_PROGRAM VERSION
set -euo pipefail
STATION="$1"
VERSION="$2"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
fail() {
  echo "test_station_cli: FAIL: $*" >&2
  exit 1
}
mkdir "$TMP/run"
for args in "--help" "-h" "--version" "-platform xcb --version"; do
  # shellcheck disable=SC2086 # the arguments are split on purpose
  (cd "$TMP/run" && env -i PATH="$PATH" HOME="$TMP/home" "$STATION" $args) \
    >"$TMP/out.txt" 2>"$TMP/err.txt" || fail "$args: status $? ($(cat "$TMP/err.txt"))"
  [ ! -s "$TMP/err.txt" ] || fail "$args: wrote to stderr: $(cat "$TMP/err.txt")"
  [ -z "$(ls -A "$TMP/run")" ] || fail "$args: created $(ls -A "$TMP/run")"
  [ ! -e "$TMP/home" ] || fail "$args: created files in HOME"
  case "$args" in
    *--version) [ "$(cat "$TMP/out.txt")" = "Tavelo $VERSION" ] || fail "$args printed: $(cat "$TMP/out.txt")" ;;
    *) grep -q '^Usage: Tavelo' "$TMP/out.txt" && grep -q 'Data/Parametres.ini' "$TMP/out.txt" ||
      fail "$args printed: $(cat "$TMP/out.txt")" ;;
  esac
  echo "test_station_cli: ok: $args"
done
