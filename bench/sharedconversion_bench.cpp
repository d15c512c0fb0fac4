// Reading files whose N channels all link one value-to-text conversion of K
// entries, as writers that share identical conversions make them: the
// structure (ReadEverythingButData), an observer on every channel, the data,
// and then every channel's values and the text of its first value; and the
// structure alone. The time per channel and the memory must not grow with N.
//
// Each file holds 100 records of N 8-byte values. It is written from the
// library's test builder to $TAVRION_BENCH_DIR, and used from there when it is
// there already (else to a temporary folder), and read from disk, so that the
// process's peak memory is the read's. bench/sharedconversion_run.sh runs each
// size in a process of its own and reports its peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/sharedblockfile.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRecords = 100;

/// Where the files go: $TAVRION_BENCH_DIR, kept, or a temporary folder that
/// goes with the program.
struct Files {
  fs::path folder;
  bool keep = false;
  Files() {
    const char* kept = std::getenv("TAVRION_BENCH_DIR");
    keep = kept != nullptr && kept[0] != '\0';
    folder = keep ? fs::path(kept)
                  : fs::temp_directory_path() / ("sharedconversion-" + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  ~Files() {
    if (!keep) {
      std::error_code error;
      fs::remove_all(folder, error);
    }
  }
};

fs::path Folder() {
  static const Files files;
  return files.folder;
}

/// The file of n channels sharing a conversion of k entries, written when
/// it is missing.
fs::path FileFor(uint32_t n, uint16_t k) {
  const fs::path path =
      Folder() / ("shared_" + std::to_string(n) + "_" + std::to_string(k) + ".mf4");
  if (!fs::exists(path)) {
    test_support::SharedBlockFileShape shape;
    shape.nof_channels = n;
    shape.nof_entries = k;
    shape.nof_records = kRecords;
    const std::vector<uint8_t> bytes = test_support::SharedBlockFile(shape);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  return path;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;  // ru_maxrss counts KiB
}

void BM_ReadSharedConversion(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const auto k = static_cast<uint16_t>(state.range(1));
  const fs::path path = FileFor(n, k);
  uint64_t sum = 0;
  for (auto _ : state) {
    mdf::MdfReader reader(path.string());
    if (!reader.ReadEverythingButData()) {
      state.SkipWithError("structure not read");
      break;
    }
    mdf::IDataGroup* data_group = reader.DataGroup(0);
    mdf::ChannelObserverList observers;
    mdf::CreateChannelObserversForDataGroup(*data_group, observers);
    if (observers.size() != n || !reader.ReadData(*data_group)) {
      state.SkipWithError("data not read");
      break;
    }
    std::string text;
    for (const auto& observer : observers) {
      for (uint64_t sample = 0; sample < observer->NofSamples(); ++sample) {
        uint64_t value = 0;
        observer->GetChannelValue(sample, value);
        sum += value;
      }
      observer->GetEngValue(0, text);
      sum += text.size();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["s_per_channel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_ReadSharedConversion)
    ->ArgsProduct({{100, 1000, 2000, 20000}, {200, 2000}})
    ->Unit(benchmark::kMillisecond);

/// The structure alone (ReadEverythingButData): where a shared conversion was
/// read once per channel.
void BM_ReadSharedConversionStructure(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const fs::path path = FileFor(n, static_cast<uint16_t>(state.range(1)));
  for (auto _ : state) {
    mdf::MdfReader reader(path.string());
    if (!reader.ReadEverythingButData()) {
      state.SkipWithError("structure not read");
      break;
    }
  }
  state.counters["s_per_channel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadSharedConversionStructure)
    ->ArgsProduct({{100, 1000, 2000, 20000}, {200, 2000}})
    ->Unit(benchmark::kMillisecond);

/// An observer on every channel made and destroyed, the structure read once:
/// observers leave their data group one by one, which must cost the same per
/// observer however many there are.
void BM_ObserveEveryChannel(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  mdf::MdfReader reader(FileFor(n, 200).string());
  if (!reader.ReadEverythingButData()) {
    state.SkipWithError("structure not read");
    return;
  }
  mdf::IDataGroup* data_group = reader.DataGroup(0);
  for (auto _ : state) {
    mdf::ChannelObserverList observers;
    mdf::CreateChannelObserversForDataGroup(*data_group, observers);
    benchmark::DoNotOptimize(observers.data());
  }
  state.counters["s_per_channel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ObserveEveryChannel)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
