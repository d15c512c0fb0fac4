// Records per second through the record reader: one data group of one
// million 16-byte records, read through one sample observer, from a plain DT
// block and from a DL list of DZ blocks; and the plain block read as the
// converter reads an input, through its file stream, a read-ahead buffer of
// each size and the stream-buffer adapter.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cg4block.h"
#include "dg4block.h"
#include "dl4block.h"
#include "dt4block.h"
#include "dz4block.h"
#include "iowrapper.h"
#include "mdf/ichannel.h"
#include "mdf/isampleobserver.h"
#include "mdfblock.h"
#include "stream.h"

namespace {

using mdf::detail::Cg4Block;
using mdf::detail::Dg4Block;

constexpr uint64_t kRecords = 1'000'000;
constexpr uint32_t kRecordSize = 16;
constexpr uint64_t kDzBlockSize = 4'000'000;  // what the compressing writer uses

std::vector<uint8_t> Records() {
  std::vector<uint8_t> data;
  data.reserve(kRecords * kRecordSize);
  for (uint64_t record = 0; record < kRecords; ++record) {
    for (uint32_t byte = 0; byte < kRecordSize; ++byte) {
      // A counter and a slowly changing value, as a logger writes them.
      data.push_back(static_cast<uint8_t>(byte < 8 ? record >> (8 * byte) : (record / 100) + byte));
    }
  }
  return data;
}

/// Writes a file with one data group of kRecords records and returns the
/// data group's position.
int64_t WriteFile(std::filebuf& file, bool compressed) {
  const std::vector<char> id_block(64, 0);
  file.sputn(id_block.data(), static_cast<std::streamsize>(id_block.size()));
  Dg4Block dg;
  auto* group = dynamic_cast<Cg4Block*>(dg.CreateChannelGroup());
  for (const char* name : {"Counter", "Value"}) {
    mdf::IChannel* channel = group->CreateChannel(name);
    channel->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
    channel->BitCount(64);
  }
  group->PrepareForWriting();
  group->NofSamples(kRecords);

  const std::vector<uint8_t> data = Records();
  if (!compressed) {
    auto dt = std::make_unique<mdf::detail::Dt4Block>();
    dt->Init(dg);
    dt->Data(data);
    dg.DataBlocks().push_back(std::move(dt));
  } else {
    auto dl = std::make_unique<mdf::detail::Dl4Block>();
    dl->Init(dg);
    for (uint64_t start = 0; start < data.size(); start += kDzBlockSize) {
      const uint64_t end = std::min<uint64_t>(start + kDzBlockSize, data.size());
      auto dz = std::make_unique<mdf::detail::Dz4Block>();
      dz->Init(*dl);
      dz->Data(std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(start),
                                    data.begin() + static_cast<std::ptrdiff_t>(end)));
      dl->Offset(dl->DataBlocks().size(), start);
      dl->DataBlocks().push_back(std::move(dz));
    }
    dg.DataBlocks().push_back(std::move(dl));
  }
  dg.Write(file);
  file.pubsync();
  return dg.Index();
}

void BM_ReadRecords(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  const auto path = std::filesystem::temp_directory_path() /
                    (std::string("readcache_bench_") + (compressed ? "dz" : "dt") + ".mf4");
  std::filebuf file;
  file.open(path,
            std::ios_base::in | std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
  const int64_t position = WriteFile(file, compressed);

  Dg4Block dg;
  mdf::detail::SetFilePosition(file, position);
  dg.Read(file);
  dg.ReadCgList(file);

  uint64_t sum = 0;
  mdf::ISampleObserver observer(dg);
  observer.DoOnSample = [&sum](uint64_t, uint64_t, const std::vector<uint8_t>& record) {
    sum += record[0];
    return true;
  };
  for (auto _ : state) {
    dg.ReadData(file);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecordSize));
  observer.DetachObserver();
  file.close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadRecords)->ArgName("dz")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The plain records through the converter's input chain; the argument is the read-ahead size
// (0: none), which the driver caps for inputs larger than it.
void BM_ReadAhead(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "readcache_bench_readahead.mf4";
  int64_t position = 0;
  {
    std::filebuf file;
    file.open(path, std::ios_base::in | std::ios_base::out | std::ios_base::trunc |
                        std::ios_base::binary);
    position = WriteFile(file, false);
  }
  const auto size = static_cast<uint64_t>(state.range(0));
  uint64_t sum = 0;
  for (auto _ : state) {
    cStream_t* stream = fileStreamOpen(path.c_str(), cFileStreamMode_Read);
    if (stream != nullptr && size > 0) {
      stream = bufferedStreamNew(stream, cBufferedStream_OwnsInner, size);
    }
    if (stream == nullptr) {
      state.SkipWithError("cannot open the input");
      break;
    }
    {
      cIO_wrapper input(stream);
      Dg4Block dg;
      mdf::detail::SetFilePosition(input, position);
      dg.Read(input);
      dg.ReadCgList(input);
      mdf::ISampleObserver observer(dg);
      observer.DoOnSample = [&sum](uint64_t, uint64_t, const std::vector<uint8_t>& record) {
        sum += record[0];
        return true;
      };
      dg.ReadData(input);
      observer.DetachObserver();
    }
    streamClose(stream);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecordSize));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadAhead)
    ->ArgName("bytes")
    ->Arg(0)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Arg(32 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
