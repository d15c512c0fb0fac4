#!/usr/bin/env bash
# Reading files whose N channels share one value-to-text conversion of K entries
# (bench/sharedconversion_bench.cpp), each size in a process of its own, so that
# its peak memory (/usr/bin/time -v) is that of its read alone. For each size it
# prints the time of one read (structure, observers, data, every value), the time
# per channel, the file's size and the peak memory, also as the peak less the
# file's size. Time per channel and peak memory must stay flat as N grows.
#
# Usage: bash bench/sharedconversion_run.sh [build folder, default build/bench]
# Environment: TAVRION_BENCH_CPUS   cores for taskset (e.g. "6,7"); all cores when unset
#              TAVRION_BENCH_SIZES  channel counts N (default "100 1000 2000 20000")
#              TAVRION_BENCH_ENTRIES table entries K (default "200 2000")
#              TAVRION_BUILD_JOBS   parallel build jobs (default 3); 0 uses the program as
#                                   the build folder has it
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
sizes=${TAVRION_BENCH_SIZES:-"100 1000 2000 20000"}
entries=${TAVRION_BENCH_ENTRIES:-"200 2000"}
pin=()
if [[ -n "${TAVRION_BENCH_CPUS:-}" ]]; then
  pin=(taskset -c "$TAVRION_BENCH_CPUS")
fi

if [[ "${TAVRION_BUILD_JOBS:-3}" != 0 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRION_TESTS=OFF \
    -DTAVRION_BENCH=ON >/dev/null
  cmake --build "$build" -j "${TAVRION_BUILD_JOBS:-3}" --target sharedconversion_bench
fi
program="$build/bench/sharedconversion_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: ${TAVRION_BENCH_CPUS:-all}"
printf "%7s %6s %10s %12s %9s %9s %14s\n" N K "read ms" "us/channel" "file MB" "peak MB" "peak-file MB"
for k in $entries; do
  for n in $sizes; do
    filter="BM_ReadSharedConversion/$n/$k\$"
    # The first run writes the file; the measured one reads it.
    TAVRION_BENCH_DIR="$work" "${pin[@]}" "$program" --benchmark_filter="$filter" \
      --benchmark_min_time=0.01 >/dev/null 2>&1
    TAVRION_BENCH_DIR="$work" /usr/bin/time -v -o "$work/time.txt" "${pin[@]}" "$program" \
      --benchmark_filter="$filter" --benchmark_format=csv >"$work/bench.csv" 2>/dev/null
    kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
    bytes=$(stat -c %s "$work/shared_${n}_${k}.mf4")
    # CSV: name, iterations, real_time, cpu_time, time_unit, ..., then the counters.
    awk -F, -v n="$n" -v k="$k" -v kb="$kb" -v bytes="$bytes" '/^"BM_/ {
      printf "%7d %6d %10.1f %12.1f %9.1f %9.1f %14.1f\n", n, k, $3, $3 * 1000 / n,
             bytes / 1e6, kb * 1024 / 1e6, (kb * 1024 - bytes) / 1e6
    }' "$work/bench.csv"
  done
done
