#!/usr/bin/env bash
# Sets everything up, builds the converter and converts the bundled example input.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh native

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRION_TESTS=OFF -DTAVRION_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ ! -x "$build/tavrion" ]; then
  echo "Built the libraries in $build:"
  find "$build" -maxdepth 1 -name '*.a' -printf '  %f\n' | sort
  echo "The tavrion program itself is not built yet."
  exit 0
fi

out=out/example
mkdir -p "$out"
status=0
"$build/tavrion" -p examples/passwords.json -O "$out" "$@" examples/input || status=$?
echo "Converted files (a converted folder's outputs go to <folder>_out):"
find "$out" -name '*_out.MF4' -printf '  %p (%s bytes)\n' | sort
exit "$status"
