# shellcheck shell=bash
# Shared by scripts/fuzz.sh and scripts/fuzz-ci.sh (sourced, not run): builds the libFuzzer
# targets of fuzz/ and gives the options every run uses.

# The targets: fuzz/<name>.cpp builds fuzz_<name>.
fuzz_targets() {
  local source
  for source in fuzz/*.cpp; do
    basename "$source" .cpp
  done
}

# fuzz_build <build dir>: installs clang when it is missing, then configures and builds every
# target with clang, libFuzzer and the address and undefined-behaviour sanitizers. The build
# is optimised lightly and keeps line tables only: quicker to compile than with full debug
# information, and stack traces still name file and line.
fuzz_build() {
  local build=$1
  bash scripts/setup.sh fuzz || return 1
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DTAVRION_FUZZ=ON \
    -DTAVRION_TESTS=OFF -DTAVRION_BENCH=OFF "${launcher[@]}" >/dev/null || return 1
  local targets=()
  local name
  for name in $(fuzz_targets); do
    targets+=("fuzz_$name")
  done
  cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"
}

# fuzz_options <name>: the limits of every run, where the target's crash reproducers go, and
# for the file readers and the writer over a standing file the dictionary. Without a length
# limit libFuzzer never grows inputs beyond the largest seed: the other targets' seeds are
# short, their inputs may grow to 4 KB.
fuzz_options() {
  local name=$1
  echo -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -artifact_prefix=fuzz/crashes/"$name"/
  case $name in
    mdf_reader | mdf_writer | converter_input | container) echo -dict=fuzz/mdf.dict ;;
    # Option errors are said on standard error: the fuzzer's own copy of it stays open.
    options) echo -max_len=4096 -close_fd_mask=2 ;;
    *) echo -max_len=4096 ;;
  esac
}

# Stack traces with function names, and a report for every kind of undefined behaviour.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
