#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

namespace tavrion_bench {

// Runs the whole program with these arguments once per iteration and reports the frames it
// converts per second; a failed run ends the benchmark with an error.
inline void runProgram(benchmark::State& state, std::vector<std::string> args, uint64_t frames) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    if (programMain(int(args.size()), argv.data()) != 0) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
  state.counters["frames/s"] =
      benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace tavrion_bench
