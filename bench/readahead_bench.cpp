// The converter's input reader over the read-ahead window that the driver puts in front of an
// input, on logger files whose CAN groups are read side by side: frames per second and the bytes
// read from the file as a multiple of its size ("read/input"), for the default window and -b
// 65536, 16 MiB and 64 MiB. The inputs (about TAVRION_BENCH_MB megabytes each, 200 by default)
// are made once into $TAVRION_BENCH_DIR, where they are kept (bench/readahead_run.sh runs the
// program on them), or into a temporary folder. BM_MakeInputs only makes them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/countingstream.h"
#include "../tests/support/interleavedgroups.h"
#include "driver.h"
#include "mdfinput.h"
#include "stream.h"

namespace {

namespace fs = std::filesystem;

struct InputLayout {
  const char* file;
  uint32_t groups;
  uint64_t minBlock;
  uint64_t maxBlock;
  bool deflated;
  bool reversed;
};

// As the library's writer leaves them (each group in one block), as a logger that flushes each
// bus by turns does (blocks of 4 MiB, 64 KiB, 2-8 KiB, 1-300 bytes, deflated ones of 2-8 KB), and
// listed last block first.
constexpr InputLayout kLayouts[] = {
    {"two-groups.mf4", 2, 0, 0, false, false},
    {"eight-groups.mf4", 8, 0, 0, false, false},
    {"two-groups-4mib-blocks.mf4", 2, 4 << 20, 4 << 20, false, false},
    {"two-groups-64k-blocks.mf4", 2, 64 << 10, 64 << 10, false, false},
    {"two-groups-8k-blocks.mf4", 2, 2 << 10, 8 << 10, false, false},
    {"two-groups-small-blocks.mf4", 2, 1, 300, false, false},
    {"eight-groups-small-blocks.mf4", 8, 1, 300, false, false},
    {"two-groups-small-blocks-reversed.mf4", 2, 1, 300, false, true},
    {"eight-groups-dz-blocks.mf4", 8, 2000, 8000, true, false},
};

fs::path InputFolder() {
  static const fs::path folder = [] {
    const char* dir = std::getenv("TAVRION_BENCH_DIR");
    fs::path path =
        dir != nullptr && *dir != 0
            ? fs::path(dir)
            : fs::temp_directory_path() / ("readahead_bench_" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// The input of the layout, made when it is not there yet.
fs::path Input(const InputLayout& layout) {
  const fs::path path = InputFolder() / layout.file;
  if (fs::exists(path)) return path;
  const char* mb = std::getenv("TAVRION_BENCH_MB");
  const uint64_t bytes = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 200) << 20;
  tavrion_test::InterleavedCanShape shape;
  shape.groups = layout.groups;
  // Block headers and padding take about a sixth of a file of small blocks.
  shape.framesPerGroup = bytes / tavrion_test::kCanFrameBytes / layout.groups;
  if (layout.maxBlock != 0 && layout.maxBlock < 1024) {
    shape.framesPerGroup = shape.framesPerGroup * 5 / 6;
  }
  shape.minBlockBytes = layout.minBlock;
  shape.maxBlockBytes = layout.maxBlock;
  shape.deflated = layout.deflated;
  shape.reversed = layout.reversed;
  const std::vector<uint8_t> file = tavrion_test::InterleavedCanGroups(shape);
  const fs::path made = path.string() + ".part";
  {
    std::ofstream out(made, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  fs::rename(made, path);
  return path;
}

void BM_MakeInputs(benchmark::State& state) {
  for (auto _ : state) {
    for (const InputLayout& layout : kLayouts) Input(layout);
  }
}
BENCHMARK(BM_MakeInputs)->Iterations(1)->Unit(benchmark::kSecond);

// The records of the layout (first argument) read as the driver reads an input, with the -b
// value of the second argument.
void BM_InputReader(benchmark::State& state) {
  const InputLayout& layout = kLayouts[state.range(0)];
  const fs::path path = Input(layout);
  const auto size = int64_t(fs::file_size(path));
  state.SetLabel(layout.file);
  uint64_t records = 0;
  uint64_t read = 0;
  for (auto _ : state) {
    cStream_t* file = fileStreamOpen(path.c_str(), cFileStreamMode_Read);
    fileStreamSetPositional(file);
    auto counting = tavrion_test::CountingStream(file);
    const int64_t window = converterReadAheadSize(state.range(1), size);
    cStream_t* ahead = bufferedStreamNew(&counting.base, 0, uint64_t(window));
    cMdfReader_t* reader = mdfReaderOpen(ahead);
    cBusMsgIterator_t* it = reader != nullptr ? mdfReaderGetIterator(reader) : nullptr;
    uint64_t count = 0;
    while (it != nullptr && busMsgIteratorNext(it) != nullptr) ++count;
    if (it == nullptr || busMsgIteratorFailed(it)) state.SkipWithError("reading failed");
    busMsgIteratorFree(it);
    mdfReaderClose(reader);
    streamClose(ahead);
    streamClose(file);
    records += count;
    read += counting.bytes;
  }
  state.SetItemsProcessed(int64_t(records));
  state.counters["read/input"] =
      benchmark::Counter(double(read) / double(size) / double(state.iterations()));
}
BENCHMARK(BM_InputReader)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int64_t(std::size(kLayouts)) - 1, 1),
                   {-1, 65536, 16 << 20, 64 << 20}})
    ->ArgNames({"layout", "b"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
