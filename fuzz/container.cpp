// Container probe and unwrap as the driver does it: probe, decompress (with or without the CRC
// footer) or decrypt with a fixed password, and again on the unwrapped bytes until no container
// header is left; then the innermost stream is read to its end. The layers wait in memory, not in
// scratch files: the fuzzer's inputs are small, and a run leaves no file behind.
#include <cstddef>
#include <cstdint>

#include "container.h"
#include "fuzzsupport.h"
#include "stream.h"

namespace {

// The password of the example files, so that their encrypted container opens.
constexpr char kPassword[] = "example-password";

// An honest key derivation of millions of iterations takes seconds and teaches the fuzzer
// nothing: larger counts are passed over (the refusal beyond the container's own limit is the
// unit tests' business). The example files use 1000.
constexpr uint32_t kFuzzMaxIterations = 2000;

uint32_t IterationsOf(cStream_t* stream) {
  uint8_t bytes[4] = {};
  if (streamSeek(stream, 32, SEEK_SET) != 32 || streamRead(stream, bytes, 4) != 4) return 0;
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietLogs();
  // The fuzzer's inputs are kilobytes; a quarter megabyte of output per layer (several times
  // the largest LZSS window) reaches every branch, and the ceiling keeps streams that expand a
  // thousandfold, layer upon layer, fast and within memory.
  containerSetLimits({uint64_t(1) << 18});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cStream_t* stream = FuzzMemoryStream(data, size);
  if (stream == nullptr) return 0;
  for (;;) {
    cContainerHeader_t header{};
    if (!containerProbe(stream, &header)) break;
    cStream_t* inner = nullptr;
    if (header.kind == cContainerKind_Compressed) {
      inner = containerDecompress(stream, &header, &kContainerScratchInMemory);
    } else if (header.kind == cContainerKind_Encrypted &&
               IterationsOf(stream) <= kFuzzMaxIterations) {
      inner = containerDecrypt(stream, &header, kPassword, sizeof kPassword - 1,
                               &kContainerScratchInMemory);
    }
    if (inner == nullptr) break;
    streamClose(stream);
    stream = inner;
  }
  streamSeek(stream, 0, SEEK_SET);
  uint8_t chunk[4096];
  while (streamRead(stream, chunk, sizeof chunk) > 0) {
  }
  streamClose(stream);
  return 0;
}
