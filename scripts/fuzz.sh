#!/usr/bin/env bash
# Builds the fuzz targets with clang (CMake preset "fuzz"), replays every
# saved finding under fuzz/regressions/<target>/ once through its target,
# then fuzzes each target for SECONDS (FUZZ_SECONDS, 60 by default; the
# three run side by side) from its seeds and the shared corpus. SECONDS 0
# only replays. Exits non-zero on any crash, sanitizer report, leak, timeout
# or out-of-memory. Findings are left in <build>/fuzz-artifacts/.
#
# usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
corpus=${PELLUMBRA_CORPUS_DIR:-$root/../shared/corpus}
targets=(ownpath objstm kit)

cd "$root"
build=$root/build-fuzz
# Configured once; later builds reconfigure by themselves when a CMake file
# changed.
[ -f "$build/CMakeCache.txt" ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

# Each target makes its private folder (and working folder) under this one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PELLUMBRA_FUZZ_TMP=$work
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

# One file's run is bounded: 10 s, 2 GiB, 64 KiB of input.
limits=(-timeout=10 -rss_limit_mb=2048 -max_len=65536)

status=0
echo "== fuzz: replaying saved findings =="
for t in "${targets[@]}"; do
  [ -d "$root/fuzz/regressions/$t" ] || continue
  mapfile -t inputs < <(find "$root/fuzz/regressions/$t" -type f | sort)
  [ ${#inputs[@]} -eq 0 ] && continue
  if "$build/fuzz/fuzz_$t" "${limits[@]}" "${inputs[@]}" >"$work/replay-$t.log" 2>&1; then
    echo "fuzz_$t: ${#inputs[@]} saved inputs replayed"
  else
    echo "fuzz_$t: a saved input fails again"; tail -n 40 "$work/replay-$t.log"; status=1
  fi
done
[ "$seconds" -gt 0 ] || exit $status

echo "== fuzz: ${seconds} s per target =="
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus-$t"
  seeds=("$root/fuzz/seeds/$t")
  if [ "$t" != objstm ]; then
    for d in pristine damaged-public controls; do
      [ -d "$corpus/$d" ] && seeds+=("$corpus/$d")
    done
  fi
  "$build/fuzz/fuzz_$t" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -dict="$root/fuzz/pdf.dict" -artifact_prefix="$artifacts/$t-" \
    "$work/corpus-$t" "${seeds[@]}" >"$work/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: no finding ($(grep -m1 '^stat::number_of_executed_units' "$work/fuzz-$t.log" | awk '{print $2}') runs in ${seconds} s)"
  else
    echo "fuzz_$t: FINDING (input saved in $artifacts)"; tail -n 60 "$work/fuzz-$t.log"; status=1
  fi
done
exit $status
