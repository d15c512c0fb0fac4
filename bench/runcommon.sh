# shellcheck shell=bash disable=SC2154,SC2034
# What the whole-program benchmarks share (sourced from the repository's top folder by a script
# that sets `repo`, the array `builds` and `work`, and takes the results): the cores the runs take,
# the build folders, and timed runs.

# taskset for the cores of TAVRION_BENCH_CPUS (e.g. "6,7"), or nothing for all cores.
pin=()
if [[ -n "${TAVRION_BENCH_CPUS:-}" ]]; then
  pin=(taskset -c "$TAVRION_BENCH_CPUS")
fi

# build_folders <target...>: builds the targets, as a Release build, in every folder of `builds`
# inside this repository; TAVRION_BUILD_JOBS jobs (default 3), 0 to use the folders as they are.
build_folders() {
  local build
  for build in "${builds[@]}"; do
    if [[ "${TAVRION_BUILD_JOBS:-3}" != 0 && "$(realpath -m "$build")" == "$repo"/* ]]; then
      cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRION_TESTS=OFF \
        -DTAVRION_BENCH=ON >/dev/null
      cmake --build "$build" -j "${TAVRION_BUILD_JOBS:-3}" --target "$@"
    fi
  done
}

# Before every timed run, when set: the command that prepares it (untimed); and the words that
# come in front of it (e.g. timeout 900).
prepare=()
before_run=()

# timed_runs <times> <command...>: runs the command (pinned, its output dropped, its errors in
# $work/stderr.txt) that many times under /usr/bin/time; sets best_wall and best_cpu (s, of the
# fastest run) and peak_kb (the largest of the runs). Fails, with the failed run's errors left in
# $work/stderr.txt, as soon as a run fails.
timed_runs() {
  local times=$1
  shift
  best_wall=""
  best_cpu=""
  peak_kb=0
  local i start end wall kb cpu
  for ((i = 0; i < times; ++i)); do
    if ((${#prepare[@]} > 0)); then "${prepare[@]}"; fi
    start=$(date +%s%N)
    "${before_run[@]}" /usr/bin/time -v -o "$work/time.txt" "${pin[@]}" "$@" >/dev/null \
      2>"$work/stderr.txt" || return 1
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
