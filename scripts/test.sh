#!/usr/bin/env bash
# Sets everything up and runs every test twice: built for this machine with sanitizers and
# warnings as errors, and cross-built for Linux on 64-bit Arm (the target) and run under the
# qemu-aarch64 user-mode emulator. The host tree also runs the interoperability tests with
# asammdf (CTest label "interop"), which scripts/setup-asammdf.sh installs into a venv first; when
# that fails, those tests fail with the reason. The host tree builds the fuzz targets too; after
# both trees each replays its seeds and regression inputs and fuzzes briefly
# (scripts/fuzz-ci.sh). Fails if either tree fails to build, a test fails in either, or the fuzz
# step finds something. The output ends with each step's wall times, each tree's five slowest
# tests, each tree's CTest summary and the combined one.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"

status=0
summaries=()
times=()
slowest=()
run_start=$SECONDS

# asammdf for the interoperability tests; its last line of output is the venv's interpreter.
asammdf_start=$SECONDS
asammdf_python=""
if asammdf_output=$(bash scripts/setup-asammdf.sh); then
  asammdf_python=$(tail -n 1 <<<"$asammdf_output")
else
  status=1
  summaries+=("asammdf: set-up FAILED (see the lines starting with 'setup-asammdf:' above)")
fi
times+=("asammdf set-up: $((SECONDS - asammdf_start)) s")
total=0
failed=0
complete=1

# run_tree <label> <build dir>: configures (options in configure), builds and runs one tree's
# tests (extra ctest options in test_options), printing the wall time of each phase so that a
# slower CI shows where the time went.
run_tree() {
  local label=$1 build=$2
  local log="$logs/$label.log"
  local start=$SECONDS phase=$SECONDS
  local configure_s build_s test_s
  : >"$log"
  echo "== $label: configuring $build"
  if ! cmake -S . -B "$build" -G Ninja "${configure[@]}" >/dev/null; then
    status=1
    complete=0
    summaries+=("$label: configuration failed")
    return
  fi
  configure_s=$((SECONDS - phase))
  phase=$SECONDS
  echo "== $label: building"
  # Keep going past a broken file, so that every test that does build still runs.
  local built=1
  if ! cmake --build "$build" -j "$jobs" -- -k 0; then
    built=0
    status=1
    complete=0
  fi
  build_s=$((SECONDS - phase))
  phase=$SECONDS
  echo "== $label: testing"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "${test_options[@]}" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  test_s=$((SECONDS - phase))
  times+=("$label: configure ${configure_s} s, build ${build_s} s, test ${test_s} s, total $((SECONDS - start)) s")
  echo "== ${times[-1]}"
  # A test that grows shows here before it nears its limit.
  local slow
  slow=$(sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/  \2 s  \1/p' "$log" |
    sort -rn | head -n 5)
  slowest+=("$label:" "${slow:-  (none)}")
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  local note=""
  [ "$built" -eq 1 ] || note=" (build failed)"
  if [ -z "$line" ]; then
    status=1
    complete=0
    summaries+=("$label: no test summary (ctest exit code $rc)$note")
    return
  fi
  [ "$rc" -eq 0 ] || status=1
  summaries+=("$label: $line$note")
  local n f
  n=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  f=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$((total + n))
  failed=$((failed + f))
}

# The host tree is built with clang, which compiles the tests in half the time g++ takes (the
# Arm tree is built with g++, so both compilers' warnings hold): the libraries at -O1
# (AddressSanitizer's recommended level) with line tables for the sanitizers' reports; the test
# and benchmark programs at -O0 and without debug information, as their build costs far more
# than their run (a report names the test's function; the library's frames keep file and line).
# The benchmarks are only built here, to keep them compiling. The same tree builds the fuzz
# targets: its code is instrumented for them (coverage, and every undefined behaviour fatal),
# which costs the tests little, where a tree of their own was a third build of everything.
configure=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DTAVRION_TEST_COMPILE_OPTIONS=-O0;-g0"
  -DTAVRION_SANITIZE=ON -DTAVRION_FUZZ=ON -DTAVRION_WERROR=ON -DTAVRION_BENCH=ON
  -DTAVRION_INTEROP=ON "-DTAVRION_ASAMMDF_PYTHON=$asammdf_python")
test_options=()
run_tree x86-64 build/test-host

# The target tree skips the sanitizers, the benchmarks and the debug information to keep the
# cross build and the emulated run short; the libraries are optimised as in a release, the
# tests at -O1; a test hanging under the emulator is stopped.
configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
  -DTAVRION_TEST_COMPILE_OPTIONS=-O1 -DTAVRION_SANITIZE=OFF -DTAVRION_WERROR=ON -DTAVRION_BENCH=OFF)
test_options=(--timeout 300)
run_tree arm64 build/test-arm64

fuzz_start=$SECONDS
if bash scripts/fuzz-ci.sh build/test-host; then
  summaries+=("fuzz: passed")
else
  status=1
  summaries+=("fuzz: FAILED (see the lines starting with '== fuzz' above)")
fi
times+=("fuzz: runs $((SECONDS - fuzz_start)) s")

echo
echo "== phase times (wall)"
for t in "${times[@]}"; do
  echo "$t"
done
echo "whole run: $((SECONDS - run_start)) s"
echo
echo "== slowest tests (wall)"
for t in "${slowest[@]}"; do
  echo "$t"
done
echo
echo "== summary"
for s in "${summaries[@]}"; do
  echo "$s"
done
# The last line is the combined count only when every tree got as far as running its tests.
if [ "$complete" -eq 1 ] && [ "$total" -gt 0 ]; then
  echo "$(((total - failed) * 100 / total))% tests passed, $failed tests failed out of $total"
else
  echo "FAILED: not every tree built and ran its tests"
fi
[ "$status" -eq 0 ] && [ "$total" -gt 0 ]
