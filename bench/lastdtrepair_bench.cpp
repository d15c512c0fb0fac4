// Reading the structure of a file its logger left unfinished at a power loss:
// one data group of 16-byte records without record ids in a last DT block
// whose length was never written (the header's alone), 256 MiB of records
// behind it up to the end of the file. Reading repairs the block's length and
// the group's count, and must look through the records once, in memory that
// does not grow with the block. Its instructions are read with callgrind:
//   valgrind --tool=callgrind --toggle-collect='*ReadEverythingButData*' \
//     ./lastdtrepair_bench

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"

namespace {

constexpr uint64_t kRecordBytes = 16;
constexpr uint64_t kDataBytes = uint64_t{256} << 20;

void PutLe(std::vector<uint8_t>& bytes, uint64_t value, size_t count) {
  for (size_t index = 0; index < count; ++index) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * index)));
  }
}

/// Appends a block (8-aligned) and returns its place.
uint64_t AppendBlock(std::vector<uint8_t>& file, const char* id,
                     const std::vector<uint64_t>& links, const std::vector<uint8_t>& data,
                     uint64_t length = 0) {
  while (file.size() % 8 != 0) {
    file.push_back(0);
  }
  const uint64_t place = file.size();
  file.insert(file.end(), id, id + 4);
  PutLe(file, 0, 4);
  PutLe(file, length != 0 ? length : 24 + 8 * links.size() + data.size(), 8);
  PutLe(file, links.size(), 8);
  for (const uint64_t link : links) {
    PutLe(file, link, 8);
  }
  file.insert(file.end(), data.begin(), data.end());
  return place;
}

/// The blocks in front of the records: identification, header, data group,
/// channel group (no channels: the structure is what is read) and the DT
/// header, marked as being written with flags 0x05.
std::vector<uint8_t> Blocks() {
  std::vector<uint8_t> file;
  const char* id = "UnFinMF 4.11    KQ      ";
  file.insert(file.end(), id, id + 24);
  file.resize(28, 0);
  PutLe(file, 411, 2);
  file.resize(60, 0);
  PutLe(file, 0x05, 2);  // standard flags: counts and the last DT's length
  PutLe(file, 0, 2);
  const uint64_t header = AppendBlock(file, "##HD", {0, 0, 0, 0, 0, 0}, std::vector<uint8_t>(32));
  std::vector<uint8_t> group;
  PutLe(group, 0, 8);   // record id
  PutLe(group, 0, 8);   // records
  PutLe(group, 0, 2);   // flags
  PutLe(group, 0, 2);   // path separator
  PutLe(group, 0, 4);
  PutLe(group, kRecordBytes, 4);
  PutLe(group, 0, 4);
  const uint64_t channel_group = AppendBlock(file, "##CG", {0, 0, 0, 0, 0, 0}, group);
  const uint64_t data_group =
      AppendBlock(file, "##DG", {0, channel_group, 0, 0}, std::vector<uint8_t>(8));
  const uint64_t data = AppendBlock(file, "##DT", {}, {}, 24);
  std::memcpy(&file[header + 24], &data_group, 8);
  std::memcpy(&file[data_group + 24 + 16], &data, 8);
  return file;
}

void BM_HeaderOnlyLastDt(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("lastdtrepair_bench_" + std::to_string(getpid()) + ".mf4"))
                               .string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<uint8_t> blocks = Blocks();
    out.write(reinterpret_cast<const char*>(blocks.data()),
              static_cast<std::streamsize>(blocks.size()));
    // Bus payloads: bytes of no pattern, a time stamp and an id in front.
    std::vector<uint8_t> piece(1 << 20);
    uint64_t state_bits = 0x9E3779B97F4A7C15ULL;
    for (uint64_t written = 0; written < kDataBytes; written += piece.size()) {
      for (size_t at = 0; at < piece.size(); at += 8) {
        state_bits ^= state_bits << 13;
        state_bits ^= state_bits >> 7;
        state_bits ^= state_bits << 17;
        std::memcpy(&piece[at], &state_bits, 8);
      }
      out.write(reinterpret_cast<const char*>(piece.data()),
                static_cast<std::streamsize>(piece.size()));
    }
  }
  for (auto _ : state) {
    mdf::MdfReader reader(path);
    if (!reader.ReadEverythingButData()) {
      state.SkipWithError("the structure was not read");
      break;
    }
    const mdf::IDataGroup* group = reader.Header()->LastDataGroup();
    if (group == nullptr || group->ChannelGroups().at(0)->NofSamples() != kDataBytes / kRecordBytes) {
      state.SkipWithError("the records were not all counted");
      break;
    }
  }
  std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_HeaderOnlyLastDt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
