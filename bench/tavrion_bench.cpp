// The whole program over a generated input of classic CAN frames, plain, compressed and encrypted,
// over an unsorted input whose one data group holds as many CAN and LIN frames, every CAN frame
// before every LIN frame, and the unwrapping of the compressed and the encrypted input alone (the
// floor of those runs).
// The frame count is TAVRION_BENCH_FRAMES (one million by default). The inputs are written to a
// temporary folder, or to $TAVRION_BENCH_DIR, where they are kept for bench/tavrion_run.sh to run
// the program on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/container_test_builder.h"
#include "../tests/support/loggerfile_builder.h"
#include "container.h"
#include "filesystem.h"
#include "logger.h"
#include "loggerframes.h"
#include "programrun.h"
#include "stream.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "bench-password";

uint64_t Frames() {
  const char* text = std::getenv("TAVRION_BENCH_FRAMES");
  const uint64_t frames = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
  return frames != 0 ? frames : 1000000;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Inputs {
  fs::path dir;
  bool keep = false;
  uint64_t frames = Frames();
  Inputs() {
    const char* keepDir = std::getenv("TAVRION_BENCH_DIR");
    if (keepDir != nullptr && keepDir[0] != '\0') {
      dir = keepDir;
      keep = true;
    } else {
      char pattern[] = "/tmp/tavrion-bench-XXXXXX";
      dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp/tavrion-bench";
    }
    std::vector<uint8_t> plain = tavrion_bench::LoggedFrames(frames);
    tavrion_test::ContainerHeaderFields device;
    device.serial = 0x0012ABCD;
    WriteFile(dir / "plain/frames.mf4", plain);
    WriteFile(dir / "encrypted/frames.mfe",
              tavrion_test::EncryptedContainer(plain, kPassword, 1000, device));
    WriteFile(dir / "compressed/frames.mfc",
              tavrion_test::CompressedContainer(plain, 4096, 4, true, 0, device));
    plain.clear();
    plain.shrink_to_fit();
    WriteFile(dir / "unsorted/frames.mf4", tavrion_bench::CanAndLinFile(frames, true));
    const std::string passwords = std::string("{\n  \"0012ABCD\": \"") + kPassword + "\"\n}\n";
    WriteFile(dir / "passwords.json", std::vector<uint8_t>(passwords.begin(), passwords.end()));
  }
  ~Inputs() {
    if (!keep) fs::remove_all(dir);
  }
};

Inputs& TheInputs() {
  static Inputs inputs;
  return inputs;
}

void Convert(benchmark::State& state, const char* kind) {
  const Inputs& inputs = TheInputs();
  const fs::path out = inputs.dir / (std::string("out-") + kind);
  fs::create_directories(out);
  std::vector<std::string> args = {"tavrion",
                                   "--verbosity=2",
                                   "-p",
                                   (inputs.dir / "passwords.json").string(),
                                   "-O",
                                   out.string(),
                                   (inputs.dir / kind).string()};
  tavrion_bench::runProgram(state, std::move(args), inputs.frames);
}

void BM_ConvertPlain(benchmark::State& state) {
  Convert(state, "plain");
}
void BM_ConvertEncrypted(benchmark::State& state) {
  Convert(state, "encrypted");
}

void BM_ConvertCompressed(benchmark::State& state) {
  Convert(state, "compressed");
}
void BM_ConvertUnsorted(benchmark::State& state) {
  Convert(state, "unsorted");
}

// Scratch files in the inputs' folder, as the program makes them in its output's folder.
cStream_t* OpenScratch(void* owner) {
  return fsOpenScratch(static_cast<cFileSystem_t*>(owner), "", 0);
}

// What an unwrapping run cannot go below: reading the file, unwrapping its payload (for the
// encrypted input: deriving the key and decrypting) into a scratch file, as the driver does
// before the MDF reader starts.
void UnwrapOnly(benchmark::State& state, const char* file) {
  const Inputs& inputs = TheInputs();
  const std::string path = (inputs.dir / file).string();
  const std::string folder = inputs.dir.string() + "/";
  cFileSystem_t* fs = fsNewPosix(folder.data(), int64_t(folder.size()));
  const cContainerScratch_t scratch = {OpenScratch, fs};
  for (auto _ : state) {
    cStream_t* in = fileStreamOpen(path.c_str(), cFileStreamMode_Read);
    cContainerHeader_t header{};
    cStream_t* out = nullptr;
    if (in != nullptr && containerProbe(in, &header)) {
      out = header.kind == cContainerKind_Compressed
                ? containerDecompress(in, &header, &scratch)
                : containerDecrypt(in, &header, kPassword, sizeof "bench-password" - 1, &scratch);
    }
    if (out == nullptr) state.SkipWithError("unwrapping failed");
    streamClose(out);
    streamClose(in);
    if (out == nullptr) break;
  }
  fsFree(fs);
  state.counters["frames/s"] = benchmark::Counter(
      double(inputs.frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecryptOnly(benchmark::State& state) {
  UnwrapOnly(state, "encrypted/frames.mfe");
}
void BM_DecompressOnly(benchmark::State& state) {
  UnwrapOnly(state, "compressed/frames.mfc");
}

BENCHMARK(BM_ConvertPlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertEncrypted)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertCompressed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertUnsorted)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecryptOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecompressOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
