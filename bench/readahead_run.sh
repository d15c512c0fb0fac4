#!/usr/bin/env bash
# The read-ahead window over inputs whose CAN groups are read side by side, run by one or more
# build folders on the same inputs, so that before and after figures are taken side by side. The
# inputs (about TAVRION_BENCH_MB megabytes each) are made by bench/readahead_bench of the first
# folder that has it (BM_MakeInputs). For each input, -b value and build it prints:
#   - the bytes read from the input file's own descriptor (strace of read and pread64 in one
#     run; the scratch files where records wait are not counted), in MB and as a multiple of the
#     input's size, and the calls that read them; for an input in a container also the bytes read
#     from the scratch files without a name, where its unwrapped layers wait, as a multiple of the
#     MDF file's size, and their calls;
#   - the wall time of the fastest of the timed runs, and its processor time (user + system);
#   - peak memory (/usr/bin/time -v, the largest of the runs);
#   - whether the output is byte for byte that of the first build with the first -b value.
#
# Usage: bash bench/readahead_run.sh [build folder ...]   (default: build/bench)
#   e.g. bash bench/readahead_run.sh /work/baseline/build build/release
# Environment: TAVRION_BENCH_MB       input size in megabytes (default 200)
#              TAVRION_BENCH_LAYOUTS  inputs (default "two-groups eight-groups"; also
#                                     two-groups-4mib-blocks, two-groups-64k-blocks,
#                                     two-groups-8k-blocks, two-groups-small-blocks,
#                                     two-groups-7-byte-blocks, two-groups-1-byte-blocks,
#                                     eight-groups-small-blocks, can-and-lin-7-byte-blocks,
#                                     two-groups-small-blocks-reversed, eight-groups-dz-blocks;
#                                     each also with ".mfc" or ".mfe" after it, in an LZSS or
#                                     an AES-256-GCM container)
#              TAVRION_BENCH_BUFFERS  -b values (default "-1 65536 16777216 67108864")
#              TAVRION_BENCH_REPEAT   timed runs per measurement, the fastest counts (default 3)
#              TAVRION_BENCH_TIMEOUT  seconds a run may take before it is given up (default 900)
#              TAVRION_BENCH_CPUS     cores for taskset (e.g. "6,7"); all cores when unset
#              TAVRION_BENCH_WORK     folder for inputs and outputs (default: a new one in /tmp)
#              TAVRION_BUILD_JOBS     parallel build jobs (default 3) for the folders inside this
#                                     repository; 0 uses every folder's programs as they are
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)

builds=("$@")
if ((${#builds[@]} == 0)); then builds=(build/bench); fi
megabytes=${TAVRION_BENCH_MB:-200}
layouts=${TAVRION_BENCH_LAYOUTS:-"two-groups eight-groups"}
buffers=${TAVRION_BENCH_BUFFERS:-"-1 65536 16777216 67108864"}
repeat=${TAVRION_BENCH_REPEAT:-3}
timeout_s=${TAVRION_BENCH_TIMEOUT:-900}
# shellcheck source=bench/runcommon.sh
source bench/runcommon.sh
build_folders tavrion readahead_bench
before_run=(timeout "$timeout_s")

work=$(mktemp -d "${TAVRION_BENCH_WORK:-/tmp}/tavrion-readahead-XXXXXX")
trap 'rm -rf "$work"' EXIT

maker=""
for build in "${builds[@]}"; do
  if [[ -x "$build/bench/readahead_bench" ]]; then
    maker=$build
    break
  fi
done
if [[ -z "$maker" ]]; then
  echo "readahead_run.sh: no build folder has bench/readahead_bench to make the inputs" >&2
  exit 1
fi
TAVRION_BENCH_DIR="$work/inputs" TAVRION_BENCH_MB=$megabytes TAVRION_BENCH_LAYOUTS=$layouts \
  "${pin[@]}" "$maker/bench/readahead_bench" --benchmark_filter=BM_MakeInputs >/dev/null 2>&1
printf '{\n  "0012ABCD": "bench-password"\n}\n' >"$work/passwords.json"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: ${TAVRION_BENCH_CPUS:-all}, runs: $repeat"
for i in "${!builds[@]}"; do echo "build $i: ${builds[$i]}"; done
echo "inputs made by: $maker"

# The bytes that the program's reads of the input's descriptor gave, and those of the scratch
# files without a name (the output, also without a name until it is whole, is never read), and
# the calls that read the input, from one run under strace.
bytes_read() {
  local input=$1
  shift
  clear_output
  timeout "$timeout_s" strace -f -y -e trace=read,pread64 -o "$work/strace.txt" \
    "$@" --verbosity=2 -p "$work/passwords.json" -O "$work/out/" "$input" >/dev/null 2>&1 ||
    return 1
  awk -v name="/$(basename "$input")>" '{ r = $NF; if (r !~ /^[0-9]+$/) next
      if (index($0, name)) { s += r; n++ } else if (index($0, "(deleted)")) { l += r; m++ } }
    END { printf "%.0f %.0f %.0f %.0f", s, l, n, m }' "$work/strace.txt"
}

# An empty folder for the output of the next run.
clear_output() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
}

# Runs the program $repeat times (timed_runs), with the last run's output in $work/out.
measure() {
  local input=$1
  shift
  prepare=(clear_output)
  timed_runs "$repeat" "$@" --verbosity=2 -p "$work/passwords.json" -O "$work/out/" "$input"
}

for layout in $layouts; do
  input="$work/inputs/$layout"
  [[ $layout == *.* ]] || input="$input.mf4"
  if [[ ! -f "$input" ]]; then
    echo "$layout: no such input" >&2
    continue
  fi
  size=$(stat -c %s "$input")
  # The MDF file inside a container: the layout's own file.
  inner_size=$size
  if [[ $layout == *.* ]]; then inner_size=$(stat -c %s "$work/inputs/${layout%.*}.mf4"); fi
  echo "$layout: $((size / 1000000)) MB"
  reference=""
  for b in $buffers; do
    for i in "${!builds[@]}"; do
      program=${builds[$i]}/tavrion
      label=$(printf "  -b %-9s build %s" "$b" "$i")
      if ! read_b=$(bytes_read "$input" "$program" -b "$b"); then
        echo "$label: failed or gave up after $timeout_s s"
        continue
      fi
      read -r read_b layers_b calls layer_calls <<<"$read_b"
      if ! measure "$input" "$program" -b "$b"; then
        echo "$label: failed or gave up after $timeout_s s"
        continue
      fi
      output=$(ls "$work/out"/*.MF4)
      same="reference"
      if [[ -z "$reference" ]]; then
        reference="$work/reference.MF4"
        cp "$output" "$reference"
      elif cmp -s "$output" "$reference"; then
        same="same output"
      else
        same="OUTPUT DIFFERS"
      fi
      awk -v l="$label" -v r="$read_b" -v s="$size" -v w="$best_wall" -v c="$best_cpu" \
        -v kb="$peak_kb" -v o="$same" -v lr="$layers_b" -v ls="$inner_size" -v n="$calls" \
        -v ln="$layer_calls" \
        -v container="$([[ $layout == *.* ]] && echo 1)" 'BEGIN {
          printf "%s  read %9.1f MB = %7.2fx input in %9d calls", l, r / 1e6, r / s, n
          if (container) printf "  layers %9.1f MB = %7.2fx MDF in %9d calls", lr / 1e6, lr / ls, ln
          printf "  %8.3f s (cpu %8.3f s)  peak %6.1f MB  %s\n", w, c, kb * 1024 / 1e6, o }'
    done
  done
done
