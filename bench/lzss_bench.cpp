#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/support/lzss_test_encoder.h"
#include "loggerdata.h"
#include "runtime/crc32.h"
#include "runtime/lzss.h"

namespace {

using tavrion_bench::loggerLikeData;

// Pulls the whole stream through the decoder's input buffer into output chunks: arguments window
// bits, input buffer and output chunk. The container's unwrapping uses a 16 KiB input buffer and
// 256 KiB chunks; 1 KiB and 4 KiB are the small pieces of a reader that pulls little at a time.
void BM_LzssDecode(benchmark::State& state) {
  const auto windowBits = uint8_t(state.range(0));
  const uint8_t lookaheadBits = 4;
  const std::vector<uint8_t> plain = loggerLikeData(8u << 20);
  const std::vector<uint8_t> stream = tavrion_test::LzssEncode(plain, windowBits, lookaheadBits);
  cLzssDecoder_t* d = lzssDecoderCreate(uint16_t(state.range(1)), windowBits, lookaheadBits);
  std::vector<uint8_t> out(size_t(state.range(2)));
  for (auto _ : state) {
    lzssDecoderReset(d);
    size_t pos = 0;
    uint64_t total = 0;
    for (;;) {
      uint64_t produced = 0;
      const int r = lzssDecode(d, out.data(), out.size(), &produced);
      total += produced;
      if (r == 1) continue;
      if (pos == stream.size()) break;
      uint64_t taken = 0;
      lzssDecoderFeed(d, stream.data() + pos, stream.size() - pos, &taken);
      pos += taken;
    }
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
  lzssDecoderFree(d);
}
BENCHMARK(BM_LzssDecode)
    ->Args({12, 1024, 4096})
    ->Args({15, 1024, 4096})
    ->Args({12, 16384, 262144})
    ->Args({15, 16384, 262144})
    ->Unit(benchmark::kMillisecond);

void BM_Crc32Compute(benchmark::State& state) {
  const std::vector<uint8_t> data = loggerLikeData(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32Compute(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Compute)->Arg(4096)->Arg(1 << 20);

void BM_Crc32UpdateBytewise(benchmark::State& state) {
  const std::vector<uint8_t> data = loggerLikeData(size_t(state.range(0)));
  for (auto _ : state) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) crc = crc32Update(crc, b);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32UpdateBytewise)->Arg(1 << 20);

}  // namespace
