#!/usr/bin/env bash
# Sets everything up, builds the converter and converts the bundled example input.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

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
"$build/tavrion" -p examples/passwords.json -O "$out" "$@" examples/input
echo "Converted files are in $out"
