#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench), runs each several times and prints one
# table: the median CPU and real time of every figure, its target and whether it is met
# (targets in bench/targets.tsv). Exits with 1 when a target is missed, when a figure with a
# target measured nothing (its benchmark failed, skipped itself, or is missing) or when a
# benchmark program failed.
#   ./bench.sh                        every benchmark
#   REPETITIONS=5 ./bench.sh          runs per figure (default 10)
#   BENCH_FILTER=Database ./bench.sh  only the benchmarks whose name matches
#   BENCH_CLOCK=real ./bench.sh       judge the targets on real time (default: cpu)
#   BENCH_BUILD_DIR=dir ./bench.sh    another build directory
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$(pwd)"
REPETITIONS="${REPETITIONS:-10}"
BENCH_FILTER="${BENCH_FILTER:-.}"
BENCH_CLOCK="${BENCH_CLOCK:-cpu}"
BUILD="${BENCH_BUILD_DIR:-$ROOT/build/bench}"

scripts/install-deps.sh
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target tavelo_benchmarks -j2

OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
ran=0
failed=()
for exe in "$BUILD"/bench/bench_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name="$(basename "$exe")"
  echo "bench.sh: running $name" >&2
  # Repetitions interleaved at random, so that a change of load hits every figure alike.
  if ! (cd "$OUT" && "$exe" --benchmark_filter="$BENCH_FILTER" \
    --benchmark_repetitions="$REPETITIONS" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$OUT/$name.json" --benchmark_out_format=json >/dev/null 2>"$OUT/$name.log"); then
    cat "$OUT/$name.log" >&2
    echo "bench.sh: $name failed; its figures are missing from the table" >&2
    failed+=("$name")
  fi
  ran=$((ran + 1))
done
shopt -s nullglob
results=("$OUT"/*.json)
if [ "$ran" -eq 0 ] || [ ${#results[@]} -eq 0 ]; then
  echo "bench.sh: no benchmark was built (is libbenchmark-dev installed?)" >&2
  exit 1
fi

echo
echo "Machine: $(nproc) core(s), $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //' || uname -m)"
partial=0
[ "$BENCH_FILTER" = "." ] || partial=1
status=0
awk -v clock="$BENCH_CLOCK" -v partial="$partial" -v filter="$BENCH_FILTER" -f bench/report.awk \
  bench/targets.tsv "${results[@]}" || status=1
# A program that failed measured nothing: whatever the table shows, the run fails.
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench.sh: FAILED: ${failed[*]} measured nothing (see its message above)" >&2
  status=1
fi
exit "$status"
