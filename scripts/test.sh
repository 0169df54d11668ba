#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the headless
# libraries again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLUMBRA_SANITIZE=ON -DPELLUMBRA_HEADLESS_ONLY=ON
cmake --build build-asan -j"$jobs"

status=0
echo "== sanitizer run (headless libraries) =="
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure || status=1

echo "== fuzzing (saved findings replayed, then each target for a minute) =="
./fuzz/run-ci.sh || status=1

echo "== full test run =="
ctest --test-dir build -j"$jobs" --output-on-failure || status=1
exit $status
