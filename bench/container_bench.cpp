#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/support/container_test_builder.h"
#include "container.h"
#include "filesystem.h"
#include "loggerdata.h"

namespace {

using tavrion_bench::loggerLikeData;

constexpr size_t kPayload = size_t(64) << 20;

cStream_t* memoryWith(const std::vector<uint8_t>& bytes) {
  cStream_t* m = memoryStreamNew();
  streamWrite(m, bytes.data(), bytes.size());
  return m;
}

// A scratch stream that forgets what it is given: the unwrapping without the writing.
struct cDiscard_t {
  cStream_t base;
  int64_t size;
};
int64_t discardWrite(cStream_t* s, const void*, uint64_t n) {
  reinterpret_cast<cDiscard_t*>(s)->size += int64_t(n);
  return int64_t(n);
}
int64_t discardTell(cStream_t* s) {
  return reinterpret_cast<cDiscard_t*>(s)->size;
}
int64_t discardSeek(cStream_t* s, int64_t, int) {
  return discardTell(s);
}
int discardClose(cStream_t* s) {
  delete reinterpret_cast<cDiscard_t*>(s);
  return 0;
}
const cStreamOps_t kDiscardOps = {nullptr, discardWrite, discardTell, discardSeek, discardClose};
cStream_t* openDiscard(void*) {
  return &(new cDiscard_t{{&kDiscardOps}, 0})->base;
}

cStream_t* openScratchFile(void* fs) {
  return fsOpenScratch(static_cast<cFileSystem_t*>(fs), "", 0);
}

// Argument 0: the unwrapped bytes go to a scratch file in /tmp, as the converter's go to one in
// the output's folder; 1: they are dropped, which leaves the decoding or the decryption alone.
void unwrapLoop(benchmark::State& state, const std::vector<uint8_t>& file) {
  cFileSystem_t* tmp = fsNewPosix("/tmp/", 5);
  const cContainerScratch_t scratch = state.range(0) == 0
                                          ? cContainerScratch_t{openScratchFile, tmp}
                                          : cContainerScratch_t{openDiscard, nullptr};
  cStream_t* in = memoryWith(file);
  cContainerHeader_t header;
  for (auto _ : state) {
    if (!containerProbe(in, &header)) state.SkipWithError("not a container");
    cStream_t* out = header.kind == cContainerKind_Compressed
                         ? containerDecompress(in, &header, &scratch)
                         : containerDecrypt(in, &header, "secret", 6, &scratch);
    if (out == nullptr) state.SkipWithError("unwrap failed");
    benchmark::DoNotOptimize(out);
    streamClose(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayload));
  streamClose(in);
  fsFree(tmp);
}

// Few iterations: the benchmark measures the bulk decryption, not PBKDF2.
void BM_ContainerDecrypt(benchmark::State& state) {
  unwrapLoop(state, tavrion_test::EncryptedContainer(loggerLikeData(kPayload), "secret", 10));
}
BENCHMARK(BM_ContainerDecrypt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ContainerDecompress(benchmark::State& state) {
  unwrapLoop(state, tavrion_test::CompressedContainer(loggerLikeData(kPayload), 4096, 4, true));
}
BENCHMARK(BM_ContainerDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
