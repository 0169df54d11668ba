#!/usr/bin/env bash
# Runs the whole suite of a build N times in a row, each time with
# ctest -j$(nproc), while every core is also kept busy by a CPU hog that this
# script starts and stops itself: a test that passes only on an idle machine
# fails here. Each run's output goes to <build>/stress/run-<k>.log; the
# failed tests of each run are listed at the end.
#
# usage: scripts/stress-tests.sh N [build folder]   (default: build)
# Exit status: 0 when every run passed.
set -euo pipefail
runs=${1:?usage: scripts/stress-tests.sh N [build folder]}
build=$(realpath "${2:-$(dirname "$0")/../build}")
[ -f "$build/CTestTestfile.cmake" ] || { echo "no built suite in $build" >&2; exit 2; }
cores=$(nproc)
logs=$build/stress
mkdir -p "$logs"

hogs=()
stop_hogs() {
  [ ${#hogs[@]} -gt 0 ] || return 0
  kill "${hogs[@]}" 2>/dev/null || true
  wait "${hogs[@]}" 2>/dev/null || true
  hogs=()
}
trap stop_hogs EXIT
for ((i = 0; i < cores; i++)); do
  (while :; do :; done) &
  hogs+=($!)
done
echo "stress: $cores CPU hogs running; $runs runs of ctest -j$cores in $build ($(date +%T), load $(cut -d' ' -f1-3 /proc/loadavg))"

failed_runs=0
summary=()
for ((k = 1; k <= runs; k++)); do
  log=$logs/run-$k.log
  start=$SECONDS
  if ctest --test-dir "$build" -j"$cores" --output-on-failure >"$log" 2>&1; then
    echo "run $k/$runs: passed ($((SECONDS - start)) s, load $(cut -d' ' -f1 /proc/loadavg))"
  else
    failed_runs=$((failed_runs + 1))
    failures=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\)$/\1/p' "$log" | tr '\n' ' ')
    echo "run $k/$runs: FAILED: $failures(log: $log)"
    summary+=("run $k: $failures")
  fi
done
stop_hogs

echo "stress: $((runs - failed_runs)) of $runs runs passed under $cores CPU hogs ($(date +%T))"
for line in "${summary[@]}"; do
  echo "  $line"
done
[ "$failed_runs" -eq 0 ]
