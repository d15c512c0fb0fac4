#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/support/container_test_builder.h"
#include "container.h"

namespace {

constexpr size_t kPayload = size_t(64) << 20;

std::vector<uint8_t> loggerLikeData(size_t size) {
  std::mt19937 rng(1);
  std::vector<uint8_t> data;
  data.reserve(size + 32);
  uint64_t time = 0;
  while (data.size() < size) {
    time += rng() % 2000;
    const uint8_t record[] = {0x01,
                              uint8_t(time),
                              uint8_t(time >> 8),
                              uint8_t(time >> 16),
                              0x00,
                              0x00,
                              0x03,
                              0x21,
                              0x08,
                              uint8_t(rng() % 4),
                              0x00,
                              uint8_t(rng()),
                              0x00,
                              0x00,
                              0x10,
                              0x00};
    data.insert(data.end(), std::begin(record), std::end(record));
  }
  data.resize(size);
  return data;
}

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
