#!/usr/bin/env bash
# Builds the station and the reference back office, starts the back office on loopback with
# the sample data, then the station. Closing the station window or Ctrl-C stops both.
#   ./run.sh                  back office + station
#   ./run.sh --no-backoffice  the station alone, talking to the servers of Data/Parametres.ini
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$(pwd)"

START_BACKOFFICE=1
for arg in "$@"; do
  case "$arg" in
    --no-backoffice) START_BACKOFFICE=0 ;;
    -h | --help)
      sed -n '2,5p' "$0"
      exit 0
      ;;
    *)
      echo "run.sh: unknown option $arg" >&2
      exit 2
      ;;
  esac
done

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j2 --target Tavelo tavelo_backoffice

BUILD="$ROOT/build/release"
RUN_DIR="$ROOT/run"
BO_DATA="$RUN_DIR/backoffice"
STATION_DIR="$RUN_DIR/station"
mkdir -p "$BO_DATA" "$STATION_DIR"
# The station reads ./Data/ from its working directory: point it at the repository's Data.
if [ ! -e "$STATION_DIR/Data" ] || [ -L "$STATION_DIR/Data" ]; then
  ln -sfn "$ROOT/Data" "$STATION_DIR/Data"
fi

BO_PID=""
STATION_PID=""
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$STATION_PID" ] && kill -0 "$STATION_PID" 2>/dev/null; then
    kill "$STATION_PID" 2>/dev/null || true
  fi
  if [ -n "$BO_PID" ] && kill -0 "$BO_PID" 2>/dev/null; then
    kill "$BO_PID" 2>/dev/null || true
    wait "$BO_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'echo; echo "run.sh: stopping"; exit 130' INT TERM

if [ "$START_BACKOFFICE" -eq 1 ]; then
  BO_LOG="$RUN_DIR/backoffice.log"
  "$BUILD/backoffice/tavelo_backoffice" --bind 127.0.0.1 \
    --articles-port 41001 --gestion-port 41002 --compta-port 41003 \
    --data "$BO_DATA" --samples "$ROOT/backoffice/samples" >"$BO_LOG" 2>&1 &
  BO_PID=$!
  # The station asks for the article list once, at start-up: wait until the servers listen.
  for _ in $(seq 1 100); do
    if grep -q '^LISTENING' "$BO_LOG" 2>/dev/null; then break; fi
    if ! kill -0 "$BO_PID" 2>/dev/null; then
      echo "run.sh: the back office stopped; see $BO_LOG" >&2
      cat "$BO_LOG" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -q '^LISTENING' "$BO_LOG"; then
    echo "run.sh: the back office did not start listening; see $BO_LOG" >&2
    exit 1
  fi
  echo "run.sh: back office $(grep '^LISTENING' "$BO_LOG" | head -n1) (data in $BO_DATA)"
fi

cd "$STATION_DIR"
# A French desk: dates on screen in the French short format unless a locale is chosen.
case "${LC_ALL:-${LC_TIME:-${LANG:-}}}" in
  "" | C | C.* | POSIX) export LANG=fr_FR.UTF-8 LC_ALL= ;;
esac
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no DISPLAY; starting the station on a virtual X display (xvfb-run)."
  echo "run.sh: nothing is visible there, and its start-up notice waits for a click that cannot"
  echo "run.sh: come; use a machine with a display to work with it. Ctrl-C stops everything."
  xvfb-run -a "$BUILD/Tavelo/Tavelo" &
else
  "$BUILD/Tavelo/Tavelo" &
fi
STATION_PID=$!
echo "run.sh: station started in $STATION_DIR (trace in $STATION_DIR/trace.txt)"
set +e
wait "$STATION_PID"
RC=$?
set -e
STATION_PID=""
exit "$RC"
