// The whole program over a generated input of one million CAN frames, plain and encrypted.
// The inputs are written to a temporary folder, or to $TAVRION_BENCH_DIR, where they are kept
// for bench/tavrion_run.sh to measure the program's peak memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/container_test_builder.h"
#include "../tests/support/loggerfile_builder.h"
#include "logger.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFrames = 1000000;

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A logger file whose CAN group holds kFrames classic frames 100 us apart on two channels.
std::vector<uint8_t> MillionFrames() {
  tavrion_test::LoggerFile log;
  log.serial = "0012ABCD";
  log.session = 1;
  log.split = 1;
  tavrion_test::LoggerGroup can = tavrion_test::CanDataFrameGroup(8);
  can.recordCount = kFrames;
  can.records.reserve(kFrames * 28);
  for (uint64_t i = 0; i < kFrames; ++i) {
    const double time = double(i) * 1e-4;
    uint8_t record[28] = {};
    std::memcpy(record, &time, 8);
    record[8] = uint8_t(1 + (i & 1));              // bus channel
    const uint32_t id = 0x100 + uint32_t(i % 64);  // identifier
    std::memcpy(record + 9, &id, 4);
    record[18] = 8;  // DLC
    record[19] = 8;  // data length
    for (int b = 0; b < 8; ++b) record[20 + b] = uint8_t(i >> (b % 4 * 8));
    can.records.insert(can.records.end(), record, record + sizeof record);
  }
  log.groups = {can};
  return tavrion_test::BuildLoggerFile(log);
}

struct Inputs {
  fs::path dir;
  bool keep = false;
  Inputs() {
    const char* keepDir = std::getenv("TAVRION_BENCH_DIR");
    if (keepDir != nullptr && keepDir[0] != '\0') {
      dir = keepDir;
      keep = true;
    } else {
      char pattern[] = "/tmp/tavrion-bench-XXXXXX";
      dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp/tavrion-bench";
    }
    const std::vector<uint8_t> plain = MillionFrames();
    tavrion_test::ContainerHeaderFields device;
    device.serial = 0x0012ABCD;
    WriteFile(dir / "plain/frames.mf4", plain);
    WriteFile(dir / "encrypted/frames.mfe",
              tavrion_test::EncryptedContainer(plain, "bench-password", 1000, device));
    const std::string passwords = "{\n  \"0012ABCD\": \"bench-password\"\n}\n";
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
      benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ConvertPlain(benchmark::State& state) {
  Convert(state, "plain");
}
void BM_ConvertEncrypted(benchmark::State& state) {
  Convert(state, "encrypted");
}

BENCHMARK(BM_ConvertPlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertEncrypted)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
