#!/usr/bin/env bash
# Builds pellumbra-bench with the normal build, then repairs damaged variants
# of the public corpus with Pellumbra, qpdf, mutool clean and Ghostscript side
# by side and prints the comparison (also written to the work folder).
#
#   bench/compare.sh [options of bench/compare_repairs.py]
#     e.g. bench/compare.sh --out bench/RESULTS.md
#
# PELLUMBRA_BUILD names another build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PELLUMBRA_BUILD:-build}
./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target pellumbra-bench
export PELLUMBRA_COMPARE_COMMAND="${PELLUMBRA_BUILD:+PELLUMBRA_BUILD=$build }bench/compare.sh${*:+ $*}"
exec python3 bench/compare_repairs.py --bench "$build/bench/pellumbra-bench" --work "$build/bench-compare" "$@"
