#!/usr/bin/env bash
# ./run.sh's ports, checked before it installs or builds anything: by default not the
# installed service's, chosen with --ports or TAVELO_RUN_PORTS, refused out of range, and
# named when another program already listens on one of them.
#   test_run_ports.sh SOURCE_DIR
set -euo pipefail
SRC="$(cd "$1" && pwd)"
command -v ss >/dev/null || {
  echo "test_run_ports: ss (iproute2) is missing; run.sh cannot check its ports" >&2
  exit 77
}
fail() {
  echo "test_run_ports: FAIL: $*" >&2
  exit 1
}
OUT="$(mktemp)"
trap 'rm -f "$OUT"; [ -z "${HOLDER:-}" ] || kill "$HOLDER" 2>/dev/null || true' EXIT

"$SRC/run.sh" --help >"$OUT" || fail "--help failed"
grep -q "ports 42001-42003" "$OUT" || fail "--help does not give the default ports 42001-42003"
grep -q "41001-41003" "$OUT" || fail "--help does not name the installed service's ports"

# Out of range or not a number: refused with status 2 before anything else.
for bad in 80 1023 65534 4200x ""; do
  set +e
  timeout 30 "$SRC/run.sh" --ports "$bad" >"$OUT" 2>&1
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "--ports '$bad' gave status $rc"
  grep -q "is not a port from 1024 to 65533" "$OUT" || fail "--ports '$bad' said: $(cat "$OUT")"
done

# A program holding one of the three ports: run.sh names that port and stops, whether the
# ports come from the option or the environment.
HOLD_PORT=""
for base in 45101 45201 45301 45401; do
  if [ -z "$(ss -Hlun "sport = :$((base + 2))")" ]; then
    HOLD_PORT=$((base + 2))
    break
  fi
done
[ -n "$HOLD_PORT" ] || fail "no free port to hold"
python3 -c "
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', $HOLD_PORT))
print('held', flush=True)
time.sleep(60)" >"$OUT.hold" &
HOLDER=$!
for _ in $(seq 1 50); do grep -q held "$OUT.hold" 2>/dev/null && break; sleep 0.1; done
rm -f "$OUT.hold"
for how in option environment; do
  set +e
  if [ "$how" = option ]; then
    timeout 30 "$SRC/run.sh" --ports $((HOLD_PORT - 2)) >"$OUT" 2>&1
  else
    TAVELO_RUN_PORTS=$((HOLD_PORT - 2)) timeout 30 "$SRC/run.sh" >"$OUT" 2>&1
  fi
  rc=$?
  set -e
  [ "$rc" = 1 ] || fail "$how: a taken port gave status $rc: $(cat "$OUT")"
  grep -q "UDP port(s) $HOLD_PORT already taken" "$OUT" || fail "$how: said $(cat "$OUT")"
  grep -q -- "--ports N" "$OUT" || fail "$how: does not say how to choose other ports"
done
echo "test_run_ports: ok"
