#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/support/container_test_builder.h"
#include "container.h"
#include "loggerdata.h"

namespace {

using tavrion_bench::loggerLikeData;

constexpr size_t kPayload = size_t(64) << 20;

cStream_t* memoryWith(const std::vector<uint8_t>& bytes) {
  cStream_t* m = memoryStreamNew();
  streamWrite(m, bytes.data(), bytes.size());
  return m;
}

void unwrapLoop(benchmark::State& state, const std::vector<uint8_t>& file) {
  cStream_t* in = memoryWith(file);
  cContainerHeader_t header;
  for (auto _ : state) {
    if (!containerProbe(in, &header)) state.SkipWithError("not a container");
    cStream_t* out = header.kind == cContainerKind_Compressed
                         ? containerDecompress(in, &header)
                         : containerDecrypt(in, &header, "secret", 6);
    if (out == nullptr) state.SkipWithError("unwrap failed");
    benchmark::DoNotOptimize(out);
    streamClose(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayload));
  streamClose(in);
}

// Few iterations: the benchmark measures the bulk decryption, not PBKDF2.
void BM_ContainerDecrypt(benchmark::State& state) {
  unwrapLoop(state, tavrion_test::EncryptedContainer(loggerLikeData(kPayload), "secret", 10));
}
BENCHMARK(BM_ContainerDecrypt)->Unit(benchmark::kMillisecond);

void BM_ContainerDecompress(benchmark::State& state) {
  unwrapLoop(state, tavrion_test::CompressedContainer(loggerLikeData(kPayload), 4096, 4, true));
}
BENCHMARK(BM_ContainerDecompress)->Unit(benchmark::kMillisecond);

}  // namespace
