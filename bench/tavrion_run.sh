#!/usr/bin/env bash
# Whole-program benchmark: converts a generated input of one million CAN frames, plain and
# encrypted, and reports frames per second (Google Benchmark) and the program's peak memory
# (/usr/bin/time -v). Usage: bash bench/tavrion_run.sh [build folder, default build/bench]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRION_TESTS=OFF \
  -DTAVRION_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrion tavrion_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes the inputs into $work and keeps them there for the memory runs below.
TAVRION_BENCH_DIR="$work" "$build/bench/tavrion_bench"

for kind in plain encrypted; do
  mkdir -p "$work/run-$kind"
  /usr/bin/time -v "$build/tavrion" --verbosity=2 -p "$work/passwords.json" \
    -O "$work/run-$kind" "$work/$kind" 2>"$work/time-$kind.txt"
  peak=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time-$kind.txt")
  wall=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time-$kind.txt")
  echo "$kind: 1000000 frames in $wall, peak memory ${peak} kB"
done
