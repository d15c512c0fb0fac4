// The writer's start over a standing, finished MDF 4 file: Init reads the
// file's structure and checks it before anything is appended (blocks past the
// end, overlaps, counts). The file is made byte by byte: one data group whose
// records lie in 120,000 DT blocks of a data list, as a logger's long
// measurement leaves them.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/listedfile.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfwriter.h"

namespace {

constexpr uint64_t kBlocks = 120'000;

void BM_InitOnStandingFile(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("standingfile_bench_" + std::to_string(getpid()) + ".mf4"))
                               .string();
  {
    const std::vector<uint8_t> bytes =
        test_support::ListedFile({.blocks = kBlocks, .records_per_block = 10});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  for (auto _ : state) {
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    if (!writer->Init(path)) {
      state.SkipWithError("Init refused the standing file");
      break;
    }
    benchmark::DoNotOptimize(writer.get());
  }
  std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_InitOnStandingFile)->Unit(benchmark::kMillisecond)->UseRealTime();
