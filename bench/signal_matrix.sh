#!/usr/bin/env bash
# What a signal leaves behind: the program on the generated 10 M-frame inputs (plain and in an
# encrypted container, as bench/tavrion_bench.cpp makes them), with an earlier output of the same
# name in the output folder, is sent SIGTERM, SIGINT, SIGHUP or SIGKILL at about 25 %, 50 % and
# 80 % of the wall time of a whole run. For each run it prints the exit status as a shell sees it
# (128 + the signal's number when the signal ended the program), whether the earlier output is
# byte for byte as it was ("intact"; "new" when the run ended before its signal and its output
# took the name), and every other file left in the output folder with its size.
# Not a test: the moments are taken from the clock, so a run may end before its signal.
#
# Usage: bash bench/signal_matrix.sh [build folder ...]   (default: build/rel)
#   e.g. bash bench/signal_matrix.sh ../before/build/rel build/rel
# Folders inside this repository are configured as Release and built first (tavrion and
# tavrion_bench); the inputs are made by the first folder's tavrion_bench.
# Environment: TAVRION_SIGNAL_FRAMES frames of the inputs (default 10000000)
#              TAVRION_SIGNAL_POINTS percentages of a whole run (default "25 50 80")
#              TAVRION_SIGNAL_WORK   folder for inputs and outputs (default: a new one in /tmp)
#              TAVRION_BUILD_JOBS    parallel build jobs (default 3); 0 builds nothing
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)

builds=("$@")
if ((${#builds[@]} == 0)); then builds=(build/rel); fi
frames=${TAVRION_SIGNAL_FRAMES:-10000000}
points=${TAVRION_SIGNAL_POINTS:-"25 50 80"}

for build in "${builds[@]}"; do
  if [[ "${TAVRION_BUILD_JOBS:-3}" != 0 && "$(realpath -m "$build")" == "$repo"/* ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRION_TESTS=OFF \
      -DTAVRION_BENCH=ON >/dev/null
    cmake --build "$build" -j "${TAVRION_BUILD_JOBS:-3}" --target tavrion tavrion_bench >/dev/null
  fi
done

work=$(mktemp -d "${TAVRION_SIGNAL_WORK:-/tmp}/tavrion-signals-XXXXXX")
trap 'rm -rf "$work"' EXIT
TAVRION_BENCH_DIR="$work/inputs" TAVRION_BENCH_FRAMES=$frames "${builds[0]}/bench/tavrion_bench" \
  --benchmark_filter='DecryptOnly' >/dev/null 2>&1
# An earlier output of the same name: any bytes that a new output would not have.
head -c 1000000 /dev/zero | tr '\0' 'e' >"$work/earlier.MF4"

# Starts the program in the background on input with the output folder out; sets pid. A shell
# without job control starts background commands with SIGINT and SIGQUIT ignored, which the
# program keeps: they get their default action back, as in a terminal.
start() {
  env --default-signal=INT,QUIT "$1/tavrion" --verbosity=2 -p "$work/inputs/passwords.json" \
    -O "$3" "$2" >/dev/null 2>&1 &
  pid=$!
}

# Waits for the program; sets status as a shell shows it, without the shell's report of a
# killed job.
finish() {
  status=0
  { wait "$pid" || status=$?; } 2>/dev/null
}

echo "frames: $frames, load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %-10s %-8s %-6s %-7s %-8s %s\n' build input signal at status earlier "left behind"
for build in "${builds[@]}"; do
  for kind in plain encrypted; do
    input=$(echo "$work/inputs/$kind"/frames.*)
    out="$work/out"
    rm -rf "$out"
    mkdir -p "$out"
    begin=$(date +%s%N)
    start "$build" "$input" "$out"
    finish
    whole=$(awk -v a="$begin" -v b="$(date +%s%N)" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    cp "$out/frames_out.MF4" "$work/new.MF4"
    printf '%-28s %-10s %-8s %-6s %-7s %-8s %s\n' "$build" "$kind" none 100% "$status" - \
      "whole run $whole s, output $(stat -c %s "$out/frames_out.MF4") bytes"
    for signal in TERM INT HUP KILL; do
      for point in $points; do
        rm -rf "$out"
        mkdir -p "$out"
        cp "$work/earlier.MF4" "$out/frames_out.MF4"
        start "$build" "$input" "$out"
        sleep "$(awk -v w="$whole" -v p="$point" 'BEGIN { printf "%.3f", w * p / 100 }')"
        kill -s "$signal" "$pid" 2>/dev/null || true
        finish
        # "new": the run ended before its signal and its output took the name.
        earlier=changed
        if cmp -s "$work/earlier.MF4" "$out/frames_out.MF4"; then earlier=intact; fi
        if cmp -s "$work/new.MF4" "$out/frames_out.MF4"; then earlier=new; fi
        left=$(find "$out" -mindepth 1 ! -path "$out/frames_out.MF4" -printf '%P (%s bytes) ')
        printf '%-28s %-10s %-8s %-6s %-7s %-8s %s\n' "$build" "$kind" "SIG$signal" "$point%" \
          "$status" "$earlier" "${left:-nothing}"
      done
    done
  done
done
