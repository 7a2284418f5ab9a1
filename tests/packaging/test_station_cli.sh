#!/usr/bin/env bash
# The station's --help and --version: answered on stdout with status 0, without a display
# (no DISPLAY, no Qt platform chosen), creating nothing where the program runs. Without a
# display, or with one that cannot be opened: one line, status 1, nothing created.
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

# No display named, then a display nobody serves: one line each, status 1, nothing created.
for display in "" "DISPLAY=:97"; do
  set +e
  # shellcheck disable=SC2086 # an empty assignment is no argument
  (cd "$TMP/run" && env -i PATH="$PATH" HOME="$TMP/home" $display "$STATION") \
    >"$TMP/out.txt" 2>"$TMP/err.txt"
  rc=$?
  set -e
  [ "$rc" = 1 ] || fail "${display:-no display}: status $rc, not 1 ($(cat "$TMP/err.txt"))"
  [ "$(wc -l <"$TMP/err.txt")" = 1 ] || fail "${display:-no display}: not one line: $(cat "$TMP/err.txt")"
  case "$display" in
    "") grep -q '^Tavelo: no display' "$TMP/err.txt" || fail "no display: $(cat "$TMP/err.txt")" ;;
    *) grep -q '^Tavelo: cannot open the display :97 (.*could not connect to display' "$TMP/err.txt" &&
      ! grep -q 'Reinstalling' "$TMP/err.txt" || fail "$display: $(cat "$TMP/err.txt")" ;;
  esac
  [ -z "$(ls -A "$TMP/run")" ] || fail "${display:-no display}: created $(ls -A "$TMP/run")"
  [ ! -e "$TMP/home" ] || fail "${display:-no display}: created files in HOME"
  echo "test_station_cli: ok: ${display:-no display}: one line, status 1, nothing created"
done
