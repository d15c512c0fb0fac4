// The converter's input reader over the read-ahead window that the driver puts in front of an
// input, on logger files whose CAN groups are read side by side: frames per second and the bytes
// read from the file as a multiple of its size ("read/input"), for the default window and -b
// 65536, 16 MiB and 64 MiB. The inputs (about TAVRION_BENCH_MB megabytes each, 200 by default)
// are made once into $TAVRION_BENCH_DIR, where they are kept (bench/readahead_run.sh runs the
// program on them), or into a temporary folder. BM_MakeInputs only makes them: those named in
// TAVRION_BENCH_LAYOUTS (the file names without ".mf4"; a name ending in ".mfc" or ".mfe" is the
// layout's file inside an LZSS container with a CRC footer, or an AES-256-GCM one whose password
// for device 0012ABCD is "bench-password"), else every layout's file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/container_test_builder.h"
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
  bool linByTurns = false;
};

// As the library's writer leaves them (each group in one block), as a logger that flushes each
// bus by turns does (blocks of 4 MiB, 64 KiB, 2-8 KiB, 1-300 bytes, 7 bytes, 1 byte, deflated
// ones of 2-8 KB), listed last block first, and a CAN and a LIN bus flushed by turns in blocks of
// 7 bytes.
constexpr InputLayout kLayouts[] = {
    {"two-groups.mf4", 2, 0, 0, false, false},
    {"eight-groups.mf4", 8, 0, 0, false, false},
    {"two-groups-4mib-blocks.mf4", 2, 4 << 20, 4 << 20, false, false},
    {"two-groups-64k-blocks.mf4", 2, 64 << 10, 64 << 10, false, false},
    {"two-groups-8k-blocks.mf4", 2, 2 << 10, 8 << 10, false, false},
    {"two-groups-small-blocks.mf4", 2, 1, 300, false, false},
    {"two-groups-7-byte-blocks.mf4", 2, 7, 7, false, false},
    {"two-groups-1-byte-blocks.mf4", 2, 1, 1, false, false},
    {"eight-groups-small-blocks.mf4", 8, 1, 300, false, false},
    {"two-groups-small-blocks-reversed.mf4", 2, 1, 300, false, true},
    {"eight-groups-dz-blocks.mf4", 8, 2000, 8000, true, false},
    {"can-and-lin-7-byte-blocks.mf4", 2, 7, 7, false, false, true},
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

// Writes the file whole under a name of its own, then gives it its name.
void WriteWhole(const fs::path& path, const std::vector<uint8_t>& bytes) {
  const fs::path made = path.string() + ".part";
  {
    std::ofstream out(made, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::rename(made, path);
}

// The input of the layout, made when it is not there yet.
fs::path Input(const InputLayout& layout) {
  const fs::path path = InputFolder() / layout.file;
  if (fs::exists(path)) return path;
  const char* mb = std::getenv("TAVRION_BENCH_MB");
  const uint64_t bytes = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 200) << 20;
  tavrion_test::InterleavedCanShape shape;
  shape.groups = layout.groups;
  shape.linByTurns = layout.linByTurns;
  const uint64_t frameBytes =
      layout.linByTurns ? (tavrion_test::kCanFrameBytes + tavrion_test::kLinFrameBytes) / 2
                        : tavrion_test::kCanFrameBytes;
  // Block headers and padding take about a sixth of a file of small blocks.
  shape.framesPerGroup = bytes / frameBytes / layout.groups;
  // Groups of one block each (maxBlock 0) have no blocks to count.
  if (layout.maxBlock != 0 && layout.maxBlock < 16) {
    // A block of a few bytes takes 48 with its header, its padding, its entry in a list and its
    // share of the lists.
    const uint64_t taken = 24 + (layout.maxBlock + 7) / 8 * 8 + 16;
    shape.framesPerGroup = shape.framesPerGroup * layout.maxBlock / taken;
  } else if (layout.maxBlock != 0 && layout.maxBlock < 1024) {
    shape.framesPerGroup = shape.framesPerGroup * 5 / 6;
  }
  shape.minBlockBytes = layout.minBlock;
  shape.maxBlockBytes = layout.maxBlock;
  shape.deflated = layout.deflated;
  shape.reversed = layout.reversed;
  WriteWhole(path, tavrion_test::InterleavedCanGroups(shape));
  return path;
}

// The input of that name: a layout's file, or a layout's file inside a container.
void MakeInput(const std::string& name) {
  const fs::path path(name);
  const std::string stem = path.stem().string();
  for (const InputLayout& layout : kLayouts) {
    if (fs::path(layout.file).stem() != stem) continue;
    const std::string kind = path.extension().string();
    if (kind != ".mfc" && kind != ".mfe") {
      Input(layout);
      return;
    }
    const fs::path container = InputFolder() / (stem + kind);
    if (fs::exists(container)) return;
    std::ifstream in(Input(layout), std::ios::binary);
    const std::vector<uint8_t> plain{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    WriteWhole(container, kind == ".mfc"
                              ? tavrion_test::CompressedContainer(plain, 4096, 4, true)
                              : tavrion_test::EncryptedContainer(plain, "bench-password", 1000));
    return;
  }
}

void BM_MakeInputs(benchmark::State& state) {
  for (auto _ : state) {
    const char* named = std::getenv("TAVRION_BENCH_LAYOUTS");
    if (named == nullptr || *named == 0) {
      for (const InputLayout& layout : kLayouts) Input(layout);
      continue;
    }
    std::istringstream names(named);
    for (std::string name; names >> name;) MakeInput(name);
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
