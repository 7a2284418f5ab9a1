#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each one for SECONDS
# (default 60), one after the other, on a copy of its seed corpus (fuzz/corpus/<name>/), so
# that the repository's corpus grows only by hand. Prints, per target, the time run, the
# executions and whether it found something; exits non-zero when any target did.
#   ./fuzz.sh 10          the CI smoke run
#   ./fuzz.sh 600 sm      ten minutes of one target
# A finding is kept under build/fuzz/work/<name>/artifacts/; replay it with
#   build/fuzz/fuzz/fuzz_<name> build/fuzz/work/<name>/artifacts/<file>
# FUZZ_BUILD_DIR chooses another build directory.
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$PWD"
SECS="${1:-60}"
shift || true
if ! [[ "$SECS" =~ ^[0-9]+$ ]] || [ "$SECS" -lt 1 ]; then
  echo "usage: $0 [SECONDS] [TARGET...]" >&2
  exit 2
fi

scripts/install-deps.sh
# The fuzzer runtime comes with clang only as a recommended package: make sure it is there.
if ! dpkg-query -W -f='${Status}' libclang-rt-dev 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends libclang-rt-dev
fi

BUILD="${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DTAVELO_FUZZ=ON -DTAVELO_WITH_QT=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [ $# -gt 0 ]; then
  NAMES=("$@")
else
  NAMES=()
  for src in fuzz/fuzz_*.cpp; do
    n="$(basename "$src" .cpp)"
    NAMES+=("${n#fuzz_}")
  done
fi
cmake --build "$BUILD" -j2 --target "${NAMES[@]/#/fuzz_}"

# Seeds from the test vectors kept in the repository (tests/vectors/): every pack text, its
# named bytes put back, after Prefix.
vector_seeds() {
  local dir="$1" prefix="$2" f
  for f in tests/vectors/*.tsv; do
    tail -n +2 "$f" | cut -f2 | awk -v dir="$dir" -v stem="$(basename "$f" .tsv)" \
      '{ print > (dir "/vector-" stem "-" NR ".txt"); close(dir "/vector-" stem "-" NR ".txt") }'
  done
  for f in "$dir"/vector-*.txt; do
    { printf '%s' "$prefix"; sed -e 's/<GS>/\x1d/g' -e 's/<HT>/\t/g' -e 's/<SOH>/\x01/g' "$f" |
      tr -d '\n'; } >"${f%.txt}"
    rm -f "$f"
  done
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
findings=0
summary=()
for name in "${NAMES[@]}"; do
  work="$BUILD/work/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/corpus/"; fi
  case "$name" in
    gs1) vector_seeds "$work/corpus" "" ;;
    barcode) vector_seeds "$work/corpus" $'3295450;PARACETAMOL;3400932954506\n' ;;
  esac
  log="$work/fuzz.log"
  echo "== fuzz_$name: ${SECS}s"
  rc=0
  # The target runs inside its work directory: whatever it writes stays there.
  (cd "$work" && "$BUILD/fuzz/fuzz_$name" -max_total_time="$SECS" -max_len=4096 -timeout=30 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$work/artifacts/" corpus) \
    >"$log" 2>&1 || rc=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
  artifacts="$(find "$work/artifacts" -type f | wc -l)"
  if [ "$rc" -ne 0 ] || [ "$artifacts" -ne 0 ]; then
    result="FINDING (exit $rc, see $log and $work/artifacts/)"
    findings=$((findings + 1))
    grep -E "ERROR:|FUZZ_CHECK|runtime error|SUMMARY" "$log" | head -5 || true
  else
    result="no finding"
  fi
  summary+=("$(printf '%-10s %6ss %12s runs  %s' "$name" "${took:-?}" "${runs:-?}" "$result")")
done

echo
echo "fuzz summary (${SECS}s per target)"
printf '%s\n' "${summary[@]}"
if [ "$findings" -ne 0 ]; then
  echo "fuzz: $findings target(s) with a finding"
  exit 1
fi
echo "fuzz: no finding"
