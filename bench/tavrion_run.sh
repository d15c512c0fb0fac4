#!/usr/bin/env bash
# Whole-program benchmark on generated inputs of classic CAN frames (1, 10 and 50 million), plain,
# compressed (LZSS container with a CRC footer) and encrypted (AES-256-GCM container), run by one
# or more build folders on the same inputs in one run, so that before and after figures are taken
# side by side. For each size, build and input kind it prints, for the program run by itself:
#   - the wall time of the fastest run, frames per second and the wall time as a multiple of a
#     `cp` of the plain input (the floor);
#   - the processor time (user + system) of that run, which a busy machine disturbs less;
#   - peak memory (/usr/bin/time -v, the largest of the runs) in MB and as a multiple of the
#     input's size;
#   - the disk that the run's files took at once, sampled every 10 ms from /proc in one more run
#     (bench/diskpeak.py): "scratch", files without a name open for reading and writing
#     (unwrapped layers and other data waiting on disk), and "output", the other files open for
#     writing (the output being written, named or not);
#   - for a container input, the unwrapping alone (tavrion_bench BM_DecryptOnly or
#     BM_DecompressOnly of the same build: reading, deriving the key, decrypting or decoding)
#     as a share of the run, and the time the container adds over the plain input as a multiple
#     of the unwrapping alone.
# Then how the times grow from the first size to the others (linear: the ratio of the sizes).
#
# Usage: bash bench/tavrion_run.sh [build folder ...]   (default: build/bench)
#   e.g. TAVRION_BUILD_JOBS=0 bash bench/tavrion_run.sh /work/baseline/build/bench build/rel
# The inputs are made by the tavrion_bench of the first folder that can make a compressed one
# (and an unsorted one, when asked for; else of the first folder).
# Environment: TAVRION_BENCH_CPUS   cores for taskset (e.g. "6,7"); all cores when unset
#              TAVRION_BENCH_REPEAT runs per measurement, the fastest counts (default 3)
#              TAVRION_BENCH_SIZES  frame counts (default "1000000 10000000 50000000")
#              TAVRION_BENCH_KINDS  input kinds (default "plain compressed encrypted"); also
#                                   "unsorted": as many CAN and LIN frames in one data group,
#                                   every CAN frame before every LIN frame
#              TAVRION_BENCH_ARGS   more options for every tavrion run (e.g. "-b 4194304"); with
#                                   -d (given by itself) every run converts a fresh copy of the
#                                   inputs, made and written back to the disk before the run
#              TAVRION_BENCH_WORK   folder for inputs and outputs (default: a new one in /tmp);
#                                   50 M frames take about 5 GB there, removed at the end
#              TAVRION_BUILD_JOBS   parallel build jobs (default 3) for the folders inside this
#                                   repository; 0 uses every folder's programs as they are
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)

builds=("$@")
if ((${#builds[@]} == 0)); then builds=(build/bench); fi
repeat=${TAVRION_BENCH_REPEAT:-3}
sizes=${TAVRION_BENCH_SIZES:-"1000000 10000000 50000000"}
kinds=${TAVRION_BENCH_KINDS:-"plain compressed encrypted"}
read -r -a extra <<<"${TAVRION_BENCH_ARGS:-}"
# Runs that delete their inputs need them again for the next run.
deletes=0
for arg in "${extra[@]}"; do
  if [[ $arg == -d || $arg == --delete-converted ]]; then deletes=1; fi
done
# shellcheck source=bench/runcommon.sh
source bench/runcommon.sh
build_folders tavrion tavrion_bench

work=$(mktemp -d "${TAVRION_BENCH_WORK:-/tmp}/tavrion-run-XXXXXX")
trap 'rm -rf "$work"' EXIT

maker=${builds[0]}
needed=(BM_ConvertCompressed)
if [[ " $kinds " == *" unsorted "* ]]; then needed+=(BM_ConvertUnsorted); fi
for build in "${builds[@]}"; do
  listed=$("$build/bench/tavrion_bench" --benchmark_list_tests)
  missing=0
  for name in "${needed[@]}"; do
    grep -q "$name" <<<"$listed" || missing=1
  done
  if ((missing == 0)); then
    maker=$build
    break
  fi
done

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: ${TAVRION_BENCH_CPUS:-all}, runs: $repeat," \
  "options: ${TAVRION_BENCH_ARGS:-none}"
for i in "${!builds[@]}"; do echo "build $i: ${builds[$i]}"; done
echo "inputs made by: $maker"

# A fresh copy of the inputs at $2 for a run that deletes them, on the disk before the run starts,
# so that its write-back does not fall into the run.
fresh_copy() {
  rm -rf "$2"
  mkdir -p "$(dirname "$2")"
  cp -r "$1" "$2"
  sync
}

# Runs the command once under bench/diskpeak.py, for scratch_b and output_b (bytes held at once),
# then $repeat times under /usr/bin/time; sets best_wall and best_cpu (s, of the fastest run) and
# peak_kb (the largest of the timed runs).
measure() {
  if ((${#prepare[@]} > 0)); then "${prepare[@]}"; fi
  python3 bench/diskpeak.py "${pin[@]}" "$@" >"$work/disk.txt"
  read -r scratch_b output_b <"$work/disk.txt"
  timed_runs "$repeat" "$@" || {
    cat "$work/stderr.txt" >&2
    return 1
  }
}

# The unwrapping alone, in ms, from a build's tavrion_bench figures (empty when it has none).
only_ms() {
  awk -F, -v b="\"BM_$2Only" 'index($1, b) == 1 { print $3 }' "$1"
}

declare -A wall_of
for frames in $sizes; do
  dir="$work/$frames"
  mkdir -p "$dir"
  # The maker's benchmark writes the inputs into $dir and keeps them; the other builds' make
  # their own copies for their unwrapping figures, removed right after.
  TAVRION_BENCH_DIR="$dir" TAVRION_BENCH_FRAMES=$frames "${pin[@]}" "$maker/bench/tavrion_bench" \
    --benchmark_filter='Only' --benchmark_format=csv >"$dir/bench-maker.csv" 2>/dev/null
  for i in "${!builds[@]}"; do
    if [[ "${builds[$i]}" == "$maker" ]]; then
      cp "$dir/bench-maker.csv" "$dir/bench-$i.csv"
    else
      mkdir -p "$dir/own"
      TAVRION_BENCH_DIR="$dir/own" TAVRION_BENCH_FRAMES=$frames "${pin[@]}" \
        "${builds[$i]}/bench/tavrion_bench" --benchmark_filter='Only' --benchmark_format=csv \
        >"$dir/bench-$i.csv" 2>/dev/null || true
      rm -rf "$dir/own"
    fi
  done

  input="$dir/plain/frames.mf4"
  input_bytes=$(stat -c %s "$input")
  measure cp "$input" "$dir/copy.mf4"
  cp_wall=$best_wall
  rm -f "$dir/copy.mf4"
  echo "$frames frames, plain input $((input_bytes / 1000000)) MB," \
    "compressed $(($(stat -c %s "$dir/compressed/frames.mfc" 2>/dev/null || echo 0) / 1000000)) MB," \
    "cp $cp_wall s"

  for i in "${!builds[@]}"; do
    build=${builds[$i]}
    for kind in $kinds; do
      [[ -d "$dir/$kind" ]] || continue
      rm -rf "$dir/run"
      mkdir -p "$dir/run"
      inputs="$dir/$kind"
      if ((deletes)); then
        inputs="$dir/fresh/$kind"
        prepare=(fresh_copy "$dir/$kind" "$inputs")
      fi
      measure "$build/tavrion" --verbosity=2 "${extra[@]}" -p "$dir/passwords.json" \
        -O "$dir/run" "$inputs"
      prepare=()
      rm -rf "$dir/run" "$dir/fresh"
      wall_of[$i-$kind-$frames]=$best_wall
      unwrap_ms=""
      if [[ $kind == encrypted ]]; then unwrap_ms=$(only_ms "$dir/bench-$i.csv" Decrypt); fi
      if [[ $kind == compressed ]]; then unwrap_ms=$(only_ms "$dir/bench-$i.csv" Decompress); fi
      awk -v b="$i" -v k="$kind" -v n="$frames" -v w="$best_wall" -v c="$cp_wall" \
        -v kb="$peak_kb" -v in_bytes="$input_bytes" -v u="$best_cpu" -v s="$scratch_b" \
        -v o="$output_b" -v d="$unwrap_ms" -v p="${wall_of[$i-plain-$frames]:-}" 'BEGIN {
          printf "  build %s %-10s %8.3f s (cpu %7.3f s) %6.0f k frames/s %5.1fx cp" \
                 "  peak %5.0f MB = %4.2fx input  scratch %5.0f MB  output %5.0f MB",
                 b, k, w, u, n / w / 1000, w / c, kb * 1024 / 1e6, kb * 1024 / in_bytes,
                 s / 1e6, o / 1e6
          if (d != "") {
            printf "  unwrap alone %.3f s = %4.1f %% of the run", d / 1000, 100 * d / 1000 / w
            if (p != "") printf ", adds %.2fx it", (w - p) / (d / 1000)
          }
          printf "\n"
        }'
    done
  done
  rm -rf "$dir"
done

# shellcheck disable=SC2086  # the sizes are words
set -- $sizes
first=$1
shift
for frames in "$@"; do
  for i in "${!builds[@]}"; do
    for kind in $kinds; do
      [[ -n "${wall_of[$i-$kind-$first]:-}" && -n "${wall_of[$i-$kind-$frames]:-}" ]] || continue
      awk -v b="$i" -v k="$kind" -v a="$first" -v n="$frames" -v wa="${wall_of[$i-$kind-$first]}" \
        -v wb="${wall_of[$i-$kind-$frames]}" 'BEGIN {
          printf "build %s %-10s %d -> %d frames: time x%.2f (linear: x%.2f)\n", b, k, a, n, wb / wa, n / a }'
    done
  done
done
