#!/usr/bin/env bash
# Whole-program benchmark on generated inputs of classic CAN frames (one million and ten million),
# plain and encrypted. For each size it prints, for the program run by itself:
#   - frames per second, and the wall time as a multiple of a `cp` of the same input (the floor);
#   - the processor time (user + system) of the fastest run, which a busy machine disturbs less;
#   - peak memory (/usr/bin/time -v) as a multiple of the input's size;
#   - for the encrypted input, the share of the run spent deriving the key and decrypting
#     (the decryption alone, timed by tavrion_bench);
# then how the times grow from one million to ten million frames (linear: 10x).
# Google Benchmark's in-process figures for one million frames come first.
#
# Usage: bash bench/tavrion_run.sh [build folder, default build/bench]
# Environment: TAVRION_BENCH_CPUS   cores for taskset (e.g. "6,7"); all cores when unset
#              TAVRION_BENCH_REPEAT runs per measurement, the fastest counts (default 3)
#              TAVRION_BENCH_SIZES  frame counts (default "1000000 10000000")
#              TAVRION_BUILD_JOBS   parallel build jobs (default 3); 0 uses the build folder's
#                                   programs as they are, e.g. those of an earlier revision
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
repeat=${TAVRION_BENCH_REPEAT:-3}
sizes=${TAVRION_BENCH_SIZES:-"1000000 10000000"}
pin=()
if [[ -n "${TAVRION_BENCH_CPUS:-}" ]]; then
  pin=(taskset -c "$TAVRION_BENCH_CPUS")
fi

if [[ "${TAVRION_BUILD_JOBS:-3}" != 0 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRION_TESTS=OFF \
    -DTAVRION_BENCH=ON >/dev/null
  cmake --build "$build" -j "${TAVRION_BUILD_JOBS:-3}" --target tavrion tavrion_bench
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: ${TAVRION_BENCH_CPUS:-all}, runs: $repeat"

# Runs the command $repeat times under /usr/bin/time; sets best_wall and best_cpu (s, of the
# fastest run) and peak_kb.
measure() {
  best_wall=""
  best_cpu=""
  peak_kb=0
  local i
  for ((i = 0; i < repeat; ++i)); do
    local start end wall kb cpu
    start=$(date +%s%N)
    /usr/bin/time -v -o "$work/time.txt" "${pin[@]}" "$@" >/dev/null 2>"$work/stderr.txt" || {
      cat "$work/stderr.txt" >&2
      return 1
    }
    end=$(date +%s%N)
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
    cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.3f", s }' "$work/time.txt")
    if [[ -z "$best_wall" ]] || awk "BEGIN { exit !($wall < $best_wall) }"; then
      best_wall=$wall
      best_cpu=$cpu
    fi
    if ((kb > peak_kb)); then peak_kb=$kb; fi
  done
}

declare -A wall_of
first=1
for frames in $sizes; do
  dir="$work/$frames"
  mkdir -p "$dir"
  filter=DecryptOnly
  if ((first)); then filter=.; fi
  TAVRION_BENCH_DIR="$dir" TAVRION_BENCH_FRAMES=$frames "${pin[@]}" "$build/bench/tavrion_bench" \
    --benchmark_filter="$filter" --benchmark_format=csv >"$dir/bench.csv" 2>/dev/null
  if ((first)); then
    echo "Google Benchmark, $frames frames in process:"
    awk -F, '/^"BM_/ { printf "  %-44s %10.1f ms  %10.0f frames/s\n", $1, $3, $NF }' "$dir/bench.csv"
    first=0
  fi
  decrypt_ms=$(awk -F, '/^"BM_DecryptOnly/ { print $3 }' "$dir/bench.csv")
  rm -rf "$dir"/out-*

  input="$dir/plain/frames.mf4"
  input_bytes=$(stat -c %s "$input")
  measure cp "$input" "$dir/copy.mf4"
  cp_wall=$best_wall
  rm -f "$dir/copy.mf4"
  echo "$frames frames, input $((input_bytes / 1000000)) MB, cp $cp_wall s"

  for kind in plain encrypted; do
    rm -rf "$dir/run"
    mkdir -p "$dir/run"
    measure "$build/tavrion" --verbosity=2 -p "$dir/passwords.json" -O "$dir/run" "$dir/$kind"
    wall_of[$kind-$frames]=$best_wall
    awk -v k="$kind" -v n="$frames" -v w="$best_wall" -v c="$cp_wall" -v kb="$peak_kb" \
      -v in_bytes="$input_bytes" -v d="$decrypt_ms" -v u="$best_cpu" 'BEGIN {
        printf "  %-9s %8.4f s (cpu %6.3f s)  %7.0f k frames/s  %6.1fx cp  peak %5.0f MB = %4.2fx input",
               k, w, u, n / w / 1000, w / c, kb * 1024 / 1e6, kb * 1024 / in_bytes
        if (k == "encrypted") printf "  cipher %4.1f %% of the run", 100 * d / 1000 / w
        printf "\n"
      }'
  done
done

set -- $sizes
if (($# >= 2)); then
  for kind in plain encrypted; do
    awk -v k="$kind" -v a="$1" -v b="$2" -v wa="${wall_of[$kind-$1]}" -v wb="${wall_of[$kind-$2]}" \
      'BEGIN { printf "%-9s %d -> %d frames: time x%.2f (linear: x%.2f)\n", k, a, b, wb / wa, b / a }'
  done
fi
