#!/usr/bin/env bash
# The gate (.ci/run runs it on a clean clone): builds each configuration once
# (CMake presets, CMakePresets.json) and runs every test:
#   asan     the headless libraries under AddressSanitizer and UBSan
#   tsan     the engine, the kit client and the shell under ThreadSanitizer,
#            the widget tests on the offscreen platform
#   fuzz     the saved fuzz findings replayed through the libFuzzer targets
#   default  the whole suite, the end-to-end run under Xvfb included
# Fuzzing for minutes at a time is scripts/fuzz.sh, outside the gate.
set -euo pipefail
cd "$(dirname "$0")/.."
# A CI run fails where the shared corpus is missing; elsewhere its tests
# skip. This is the CI gate, whatever the runner says.
export CI="${CI:-true}"
./scripts/install-deps.sh

jobs=$(nproc)
status=0

# Configured once per build folder (the presets' binaryDir); a later build
# reconfigures by itself when a CMake file changed.
declare -A folder=([default]=build [asan]=build-asan [tsan]=build-tsan)
build() {
  [ -f "${folder[$1]}/CMakeCache.txt" ] || cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}

step() {
  echo "== $1 (started $(date +%T)) =="
}

step "asan: build and tests of the headless libraries"
build asan
ctest --preset asan -j"$jobs" || status=1

step "tsan: build and tests of the engine, the kit client and the shell"
build tsan
ctest --preset tsan -j"$jobs" || status=1

step "fuzz: saved findings replayed"
./scripts/fuzz.sh 0 || status=1

step "default: build and the whole suite"
build default
ctest --preset default -j"$jobs" || status=1

echo "== done $(date +%T): $([ $status -eq 0 ] && echo passed || echo FAILED) =="
exit $status
