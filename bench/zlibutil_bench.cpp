/*
 * Times the library's zlib helpers on generated record-like bytes: deflating, inflating a buffer
 * deflated once before timing, and Transpose followed by InvTranspose with 16, each reported as
 * bytes per second.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mdf/zlibutil.h"

namespace {

// Records of a typical bus log: mostly small counters and repeated ids, which
// compress well, plus some noise.
std::vector<uint8_t> RecordLikeData(size_t size) {
  // The fixed seed gives the same bytes on every run, so results compare across runs.
  std::mt19937 engine(1);
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) {
    // Of every 16 bytes, the first four hold i / 16 (byte 35 gives 2) and the other twelve a
    // random value from 0 to 15.
    data[i] = (i % 16 < 4) ? static_cast<uint8_t>(i / 16) : static_cast<uint8_t>(engine() & 0x0F);
  }
  return data;
}

void BM_Deflate(benchmark::State& state) {
  const auto input = RecordLikeData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<uint8_t> out;
    benchmark::DoNotOptimize(mdf::Deflate(input, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Deflate)->Arg(64 * 1024)->Arg(4'000'000);

void BM_Inflate(benchmark::State& state) {
  const auto input = RecordLikeData(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> packed;
  mdf::Deflate(input, packed);
  for (auto _ : state) {
    // The output is sized to the input's length before each inflate.
    std::vector<uint8_t> out(input.size());
    benchmark::DoNotOptimize(mdf::Inflate(packed, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Inflate)->Arg(64 * 1024)->Arg(4'000'000);

void BM_TransposeRoundTrip(benchmark::State& state) {
  auto data = RecordLikeData(4'000'000);
  for (auto _ : state) {
    mdf::Transpose(data, 16);
    mdf::InvTranspose(data, 16);
    benchmark::DoNotOptimize(data.data());
  }
  // Both passes count, so each iteration reports 2 × 4,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 4'000'000);
}
BENCHMARK(BM_TransposeRoundTrip);

}  // namespace
