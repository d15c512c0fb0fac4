#!/usr/bin/env bash
# Fuzzes every target (or those named) for the given number of seconds (default 600), all at
# once, spread over the machine's cores: with more cores than targets each target runs several
# workers. A target goes on after a finding, so that one run can find several. Each target
# starts from its seeds in fuzz/corpus/<target> and from what earlier runs found
# (build/fuzz-corpus/<target>, where new inputs are kept); crash, leak, timeout and
# out-of-memory reproducers are saved in fuzz/crashes/<target>/. Ends with each target's
# executions, the coverage of its corpus (edges and features, as libFuzzer counts them when it
# loads the corpus) and its findings; fails when any target found something.
#
#   scripts/fuzz.sh [seconds] [target...]     e.g. scripts/fuzz.sh 1800 mdf_reader container
#
# FUZZ_CORES limits the cores used (default: all); logs are in build/fuzz-logs/.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/fuzzlib.sh

seconds=${1:-600}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
((${#targets[@]})) || mapfile -t targets < <(fuzz_targets)
cores=${FUZZ_CORES:-$(nproc)}
workers=$((cores / ${#targets[@]}))
((workers >= 1)) || workers=1

build=build/fuzz
logs=build/fuzz-logs
FUZZ_BUILD_JOBS=$cores fuzz_build "$build" || exit 1
mkdir -p "$logs"
touch "$logs/.start"  # findings are the reproducers newer than this

pids=()
for name in "${targets[@]}"; do
  mkdir -p build/fuzz-corpus/"$name" fuzz/crashes/"$name"
  # shellcheck disable=SC2046
  "$build"/fuzz/fuzz_"$name" $(fuzz_options "$name") -max_total_time="$seconds" \
    -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    build/fuzz-corpus/"$name" fuzz/corpus/"$name" >"$logs/$name.log" 2>&1 &
  pids+=($!)
done
echo "fuzz: ${#targets[@]} target(s) for $seconds s, $workers worker(s) each; logs in $logs/"

status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done

# The coverage of what the run kept: every target replays its whole corpus once.
for name in "${targets[@]}"; do
  # shellcheck disable=SC2046
  "$build"/fuzz/fuzz_"$name" $(fuzz_options "$name") -runs=0 build/fuzz-corpus/"$name" \
    fuzz/corpus/"$name" >"$logs/$name.coverage.log" 2>&1 &
done
wait

# number <label> <text>: the last number that follows the label in the text.
number() { grep -oE "$1 *[0-9]+" <<<"$2" | grep -oE '[0-9]+$' | tail -n 1; }

echo
printf '%-18s %14s %8s %8s %8s  %s\n' target executions edges features corpus findings
for name in "${targets[@]}"; do
  # Executions from the workers' parent: "#N: cov: ... exec/s ..."; coverage from the replay:
  # "#N INITED cov: E ft: F corp: C/...".
  executions=$(grep -E '^#[0-9]+: cov: ' "$logs/$name.log" | tail -n 1)
  coverage=$(grep -E 'INITED cov: ' "$logs/$name.coverage.log" | tail -n 1)
  findings=$(find fuzz/crashes/"$name" -type f -newer "$logs/.start" | wc -l)
  printf '%-18s %14s %8s %8s %8s  %s\n' "$name" "$(number '^#' "$executions")" \
    "$(number 'cov:' "$coverage")" "$(number 'ft:' "$coverage")" "$(number 'corp:' "$coverage")" \
    "$findings"
done
found=$(find fuzz/crashes -type f -newer "$logs/.start")
if [ -n "$found" ]; then
  echo
  echo "new reproducers:"
  echo "$found"
  status=1
fi
exit "$status"
