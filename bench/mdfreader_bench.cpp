// CAN frames per second through the reader: a bus-logging file of one
// million frames in memory, read with observers on the master channel, ID,
// DLC and DataBytes (whose bytes lie in a variable-length group).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "../tests/support/canframefile.h"
#include "../tests/support/memorystreambuf.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"

namespace {

constexpr uint64_t kFrames = 1'000'000;

std::shared_ptr<test_support::MemoryStreamBuf> CanFile() {
  static const std::shared_ptr<test_support::MemoryStreamBuf> file = [] {
    auto buffer = std::make_shared<test_support::MemoryStreamBuf>();
    if (!test_support::WriteCanFrameFile(*buffer, kFrames)) {
      throw std::runtime_error("the benchmark file could not be written");
    }
    return buffer;
  }();
  return file;
}

void BM_ReadCanFrames(benchmark::State& state) {
  const auto file = CanFile();
  for (auto _ : state) {
    mdf::MdfReader reader(file);
    if (!reader.ReadEverythingButData()) {
      state.SkipWithError("structure not read");
      break;
    }
    mdf::IDataGroup* data_group = reader.DataGroup(0);
    mdf::ChannelObserverList observers;
    mdf::CreateChannelObserversForDataGroup(*data_group, observers);
    if (observers.size() != 4 || !reader.ReadData(*data_group)) {
      state.SkipWithError("data not read");
      break;
    }
    benchmark::DoNotOptimize(observers.back()->ValidList().size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFrames));
}
BENCHMARK(BM_ReadCanFrames)->Unit(benchmark::kMillisecond);

/// The same records with observers on the fixed-length channels only: the
/// cost of the numeric decoding without the byte vectors.
void BM_ReadCanFramesNumericOnly(benchmark::State& state) {
  const auto file = CanFile();
  for (auto _ : state) {
    mdf::MdfReader reader(file);
    if (!reader.ReadEverythingButData()) {
      state.SkipWithError("structure not read");
      break;
    }
    mdf::IDataGroup* data_group = reader.DataGroup(0);
    mdf::ChannelObserverList observers;
    observers.push_back(mdf::CreateChannelObserver(*data_group, "Timestamp"));
    observers.push_back(mdf::CreateChannelObserver(*data_group, "CAN_DataFrame.ID"));
    observers.push_back(mdf::CreateChannelObserver(*data_group, "CAN_DataFrame.DLC"));
    if (!reader.ReadData(*data_group)) {
      state.SkipWithError("data not read");
      break;
    }
    benchmark::DoNotOptimize(observers.back()->ValidList().size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFrames));
}
BENCHMARK(BM_ReadCanFramesNumericOnly)->Unit(benchmark::kMillisecond);

}  // namespace
