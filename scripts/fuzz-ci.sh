#!/usr/bin/env bash
# CI's fuzz step: builds the fuzz targets in build/fuzz-ci, then, for every target at once,
# replays its seeds (fuzz/corpus/<target>/) and every reproducer of a mended finding
# (fuzz/regressions/<target>/), and fuzzes it for FUZZ_CI_SECONDS (default 30) from its seeds.
# Any crash, leak, timeout or out-of-memory fails the step and prints the reproducer's path.
# Prints the wall time of the build and of the runs, and each target's executions and coverage.
#
#   scripts/fuzz-ci.sh [build dir]    a tree configured with -DTAVRION_FUZZ=ON whose fuzz targets
#                                     are built already (the test command's host tree): no build
set -uo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.." || exit 1
source scripts/fuzzlib.sh

seconds=${FUZZ_CI_SECONDS:-30}
build=${1:-}
work=build/fuzz-ci-runs

start=$SECONDS
if [ -z "$build" ]; then
  build=build/fuzz-ci
  if ! fuzz_build "$build"; then
    echo "== fuzz: build failed"
    exit 1
  fi
  echo "== fuzz: built in $((SECONDS - start)) s"
fi
for name in $(fuzz_targets); do
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "== fuzz: $build/fuzz/fuzz_$name was not built"
    exit 1
  fi
done

# run_target <name>: replay, then fuzz; on a failure prints the reproducer and returns 1.
run_target() {
  local name=$1
  local program=$build/fuzz/fuzz_$name
  local files=(fuzz/corpus/"$name"/* fuzz/regressions/"$name"/*)
  mkdir -p fuzz/crashes/"$name" "$work/corpus/$name"
  # shellcheck disable=SC2046
  if ((${#files[@]})) && ! "$program" $(fuzz_options "$name") "${files[@]}" \
    >"$work/$name.replay.log" 2>&1; then
    local input
    input=$(grep -E '^Running: ' "$work/$name.replay.log" | tail -n 1 | sed 's/^Running: //')
    echo "== fuzz: $name FAILED on $input (log: $work/$name.replay.log)"
    return 1
  fi
  # shellcheck disable=SC2046
  if ! "$program" $(fuzz_options "$name") -max_total_time="$seconds" -print_final_stats=1 \
    "$work/corpus/$name" fuzz/corpus/"$name" >"$work/$name.log" 2>&1; then
    local reproducer
    reproducer=$(grep -oE 'Test unit written to .*' "$work/$name.log" | tail -n 1 |
      sed 's/^Test unit written to //')
    echo "== fuzz: $name FAILED, reproducer ${reproducer:-not written} (log: $work/$name.log)"
    return 1
  fi
}

rm -rf "$work"
mkdir -p "$work"
start=$SECONDS
names=()
pids=()
for name in $(fuzz_targets); do
  run_target "$name" &
  names+=("$name")
  pids+=($!)
done
failed=()
for i in "${!names[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
echo "== fuzz: replayed and fuzzed ${#names[@]} targets for $seconds s each in $((SECONDS - start)) s"
for name in "${names[@]}"; do
  log=$work/$name.log
  [ -f "$log" ] || continue
  execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$')
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  printf '   %-18s %10s executions  %s\n' "$name" "${execs:--}" "$cov"
done
if ((${#failed[@]})); then
  echo "== fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "== fuzz: passed"
