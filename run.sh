#!/usr/bin/env bash
# Builds the station and the reference back office, starts the back office on loopback with
# the sample data, then the station. Closing the station window or Ctrl-C stops both.
#   ./run.sh                  back office on 127.0.0.1, ports 42001-42003, + station
#   ./run.sh --ports N        the back office on ports N, N+1 and N+2 instead
#                             (or TAVELO_RUN_PORTS=N ./run.sh)
#   ./run.sh --no-backoffice  the station alone, talking to the servers of Data/Parametres.ini
# The default ports are not those of the installed service (41001-41003), so both can run.
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$(pwd)"

START_BACKOFFICE=1
BASE_PORT="${TAVELO_RUN_PORTS:-42001}"
while [ $# -gt 0 ]; do
  case "$1" in
    --no-backoffice) START_BACKOFFICE=0 ;;
    --ports)
      if [ $# -lt 2 ]; then
        echo "run.sh: --ports needs the first of three ports, for example --ports 43001" >&2
        exit 2
      fi
      BASE_PORT="$2"
      shift
      ;;
    --ports=*) BASE_PORT="${1#--ports=}" ;;
    -h | --help)
      sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "run.sh: unknown option $1 (see ./run.sh --help)" >&2
      exit 2
      ;;
  esac
  shift
done
case "$BASE_PORT" in
  "" | *[!0-9]*) BASE_PORT_OK=0 ;;
  *) if [ "$BASE_PORT" -ge 1024 ] && [ "$BASE_PORT" -le 65533 ]; then BASE_PORT_OK=1; else BASE_PORT_OK=0; fi ;;
esac
if [ "$BASE_PORT_OK" -ne 1 ]; then
  echo "run.sh: ports: \"$BASE_PORT\" is not a port from 1024 to 65533 (it and the next two are used)" >&2
  exit 2
fi
PORTS=("$BASE_PORT" "$((BASE_PORT + 1))" "$((BASE_PORT + 2))")

# Says which of the ports a program already listens on (UDP, any local address).
ports_taken() {
  command -v ss >/dev/null 2>&1 || return 0
  local p
  for p in "${PORTS[@]}"; do
    if [ -n "$(ss -Hlun "sport = :$p" 2>/dev/null)" ]; then echo "$p"; fi
  done
}
if [ "$START_BACKOFFICE" -eq 1 ]; then
  TAKEN="$(ports_taken | tr '\n' ' ')"
  if [ -n "$TAKEN" ]; then
    echo "run.sh: UDP port(s) ${TAKEN% } already taken (another back office or ./run.sh?)." >&2
    echo "run.sh: choose others with --ports N or TAVELO_RUN_PORTS=N (N, N+1, N+2 are used)." >&2
    exit 1
  fi
fi

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j2 --target Tavelo tavelo_backoffice

BUILD="$ROOT/build/release"
RUN_DIR="$ROOT/run"
BO_DATA="$RUN_DIR/backoffice"
STATION_DIR="$RUN_DIR/station"
mkdir -p "$BO_DATA" "$STATION_DIR"
# The station reads ./Data/ from its working directory: the repository's tables, and its
# settings with the back office's ports (or as they are, for servers of one's own).
if [ -L "$STATION_DIR/Data" ]; then rm -f "$STATION_DIR/Data"; fi
mkdir -p "$STATION_DIR/Data"
for f in "$ROOT"/Data/*; do
  if [ "$(basename "$f")" != Parametres.ini ]; then ln -sfn "$f" "$STATION_DIR/Data/"; fi
done
rm -f "$STATION_DIR/Data/Parametres.ini"
if [ "$START_BACKOFFICE" -eq 1 ]; then
  sed -e "s/^ArticlesServerIP=.*/ArticlesServerIP=127.0.0.1/" \
    -e "s/^GestionServerIP=.*/GestionServerIP=127.0.0.1/" \
    -e "s/^ComptaServerIP=.*/ComptaServerIP=127.0.0.1/" \
    -e "s/^ArticlesServerPort=.*/ArticlesServerPort=${PORTS[0]}/" \
    -e "s/^GestionServerPort=.*/GestionServerPort=${PORTS[1]}/" \
    -e "s/^ComptaServerPort=.*/ComptaServerPort=${PORTS[2]}/" \
    "$ROOT/Data/Parametres.ini" >"$STATION_DIR/Data/Parametres.ini"
else
  ln -s "$ROOT/Data/Parametres.ini" "$STATION_DIR/Data/Parametres.ini"
fi

BO_PID=""
STATION_PID=""
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$STATION_PID" ] && kill -0 "$STATION_PID" 2>/dev/null; then
    # Its own process group: xvfb-run's X server and station go with it.
    kill -- "-$STATION_PID" 2>/dev/null || kill "$STATION_PID" 2>/dev/null || true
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
    --articles-port "${PORTS[0]}" --gestion-port "${PORTS[1]}" --compta-port "${PORTS[2]}" \
    --data "$BO_DATA" --samples "$ROOT/backoffice/samples" >"$BO_LOG" 2>&1 &
  BO_PID=$!
  # The station asks for the article list once, at start-up: wait until the servers listen.
  for _ in $(seq 1 100); do
    if grep -q '^LISTENING' "$BO_LOG" 2>/dev/null; then break; fi
    if ! kill -0 "$BO_PID" 2>/dev/null; then
      echo "run.sh: the back office stopped; see $BO_LOG" >&2
      cat "$BO_LOG" >&2
      if grep -q 'cannot bind' "$BO_LOG"; then
        echo "run.sh: a port is taken; choose others with --ports N or TAVELO_RUN_PORTS=N." >&2
      fi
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
  setsid xvfb-run -a "$BUILD/Tavelo/Tavelo" &
else
  setsid "$BUILD/Tavelo/Tavelo" &
fi
STATION_PID=$!
echo "run.sh: station started in $STATION_DIR; its trace window has every line, and"
echo "run.sh: $STATION_DIR/trace.txt a copy written at start and at each warning, error or notice"
set +e
wait "$STATION_PID"
RC=$?
set -e
STATION_PID=""
exit "$RC"
