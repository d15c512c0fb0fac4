// Reading the structure of a file its logger left unfinished at a power loss:
// one data group in a last DT block whose length was never written (the
// header's alone), its records behind it up to the end of the file. Reading
// repairs the block's length and the groups' counts, and must look through
// the records once, in memory that does not grow with the block, and read
// their bytes once, in pieces. Three shapes of records:
//   - 256 MiB of 16-byte records without record ids;
//   - 256 MiB of 16-byte records led by a 1-byte record id;
//   - 8 MiB of records that each begin with what reads as a DT block of its
//     header's length (record id '#'), then bytes of no group: every record's
//     start asks whether the records behind it frame.
// The counter "reads" is the read calls the process made (/proc/self/io).
// Their instructions are read with callgrind, one row at a time:
//   valgrind --tool=callgrind --toggle-collect='*ReadEverythingButData*'
//   ./lastdtrepair_bench --benchmark_filter=...

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"

namespace {

constexpr uint64_t kRecordBytes = 16;
constexpr uint64_t kDataBytes = uint64_t{256} << 20;
constexpr uint64_t kHeaderRecordsBytes = uint64_t{8} << 20;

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

struct Group {
  uint64_t record_id = 0;
  uint32_t data_bytes = 0;
};

/// The blocks in front of the records: identification, header, data group,
/// its channel groups (no channels: the structure is what is read) and the
/// DT header, marked as being written with flags 0x05.
std::vector<uint8_t> Blocks(uint8_t record_id_size, const std::vector<Group>& groups) {
  // In one piece: g++ 12 at -O3 takes an insert that grows an empty vector for an overflow.
  const std::string id = "UnFinMF 4.11    KQ      ";
  std::vector<uint8_t> file(id.begin(), id.end());
  PutLe(file, 0, 4);
  PutLe(file, 411, 2);
  file.resize(60, 0);
  PutLe(file, 0x05, 2);  // standard flags: counts and the last DT's length
  PutLe(file, 0, 2);
  const uint64_t header = AppendBlock(file, "##HD", {0, 0, 0, 0, 0, 0}, std::vector<uint8_t>(32));
  uint64_t first_group = 0;
  uint64_t previous = 0;
  for (const Group& layout : groups) {
    std::vector<uint8_t> group;
    PutLe(group, layout.record_id, 8);
    PutLe(group, 0, 8);  // records
    PutLe(group, 0, 2);  // flags
    PutLe(group, 0, 2);  // path separator
    PutLe(group, 0, 4);
    PutLe(group, layout.data_bytes, 4);
    PutLe(group, 0, 4);
    const uint64_t place = AppendBlock(file, "##CG", {0, 0, 0, 0, 0, 0}, group);
    if (previous != 0) {
      std::memcpy(&file[previous + 24], &place, 8);
    } else {
      first_group = place;
    }
    previous = place;
  }
  std::vector<uint8_t> data_group_fields(8, 0);
  data_group_fields[0] = record_id_size;
  const uint64_t data_group =
      AppendBlock(file, "##DG", {0, first_group, 0, 0}, data_group_fields);
  const uint64_t data = AppendBlock(file, "##DT", {}, {}, 24);
  std::memcpy(&file[header + 24], &data_group, 8);
  std::memcpy(&file[data_group + 24 + 16], &data, 8);
  return file;
}

/// The read calls the process has made so far; 0 where the kernel does not tell.
uint64_t ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") {
      return value;
    }
  }
  return 0;
}

/// Writes the blocks and then the records, piece by piece (fill fills one
/// piece, given how many bytes went before it), reads the file's structure
/// and checks the first group's count.
void RunRepair(benchmark::State& state, const std::vector<uint8_t>& blocks, uint64_t bytes,
               const std::function<void(std::vector<uint8_t>&, uint64_t)>& fill,
               const std::vector<uint8_t>& tail, uint64_t records) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("lastdtrepair_bench_" + std::to_string(getpid()) + ".mf4"))
                               .string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(blocks.data()),
              static_cast<std::streamsize>(blocks.size()));
    std::vector<uint8_t> piece(1 << 20);
    for (uint64_t written = 0; written < bytes; written += piece.size()) {
      fill(piece, written);
      out.write(reinterpret_cast<const char*>(piece.data()),
                static_cast<std::streamsize>(piece.size()));
    }
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  }
  uint64_t reads = 0;
  for (auto _ : state) {
    const uint64_t before = ReadCalls();
    mdf::MdfReader reader(path);
    if (!reader.ReadEverythingButData()) {
      state.SkipWithError("the structure was not read");
      break;
    }
    reads = ReadCalls() - before;
    const mdf::IDataGroup* group = reader.Header()->LastDataGroup();
    if (group == nullptr || group->ChannelGroups().at(0)->NofSamples() != records) {
      state.SkipWithError("the records were not all counted");
      break;
    }
  }
  state.counters["reads"] = static_cast<double>(reads);
  std::filesystem::remove(path);
}

/// Bus payloads: bytes of no pattern.
void RandomBytes(std::vector<uint8_t>& piece, uint64_t& state_bits) {
  for (size_t at = 0; at < piece.size(); at += 8) {
    state_bits ^= state_bits << 13;
    state_bits ^= state_bits >> 7;
    state_bits ^= state_bits << 17;
    std::memcpy(&piece[at], &state_bits, 8);
  }
}

void BM_HeaderOnlyLastDt(benchmark::State& state) {
  uint64_t state_bits = 0x9E3779B97F4A7C15ULL;
  RunRepair(
      state, Blocks(0, {{0, kRecordBytes}}), kDataBytes,
      [&state_bits](std::vector<uint8_t>& piece, uint64_t) { RandomBytes(piece, state_bits); },
      {}, kDataBytes / kRecordBytes);
}

void BM_HeaderOnlyLastDtOneByteIds(benchmark::State& state) {
  uint64_t state_bits = 0x9E3779B97F4A7C15ULL;
  RunRepair(
      state, Blocks(1, {{1, kRecordBytes - 1}}), kDataBytes,
      [&state_bits](std::vector<uint8_t>& piece, uint64_t) {
        RandomBytes(piece, state_bits);
        for (size_t at = 0; at < piece.size(); at += kRecordBytes) {
          piece[at] = 1;
        }
      },
      {}, kDataBytes / kRecordBytes);
}

void BM_HeaderOnlyDtInEveryRecord(benchmark::State& state) {
  // A record of group 35 ('#'): the rest of a DT header of 24 bytes, then a
  // record of group 7 that leads a walk behind that header back onto the
  // records' own starts. Bytes of no group end the file.
  std::vector<uint8_t> record{'#', '#', 'D', 'T', 0, 0, 0, 0};
  PutLe(record, 24, 8);
  PutLe(record, 0, 8);
  PutLe(record, 7, 8);
  RunRepair(
      state, Blocks(1, {{35, 31}, {7, 7}}), kHeaderRecordsBytes,
      [&record](std::vector<uint8_t>& piece, uint64_t) {
        for (size_t at = 0; at < piece.size(); at += record.size()) {
          std::memcpy(&piece[at], record.data(), record.size());
        }
      },
      std::vector<uint8_t>(8, 0xEE), kHeaderRecordsBytes / 32);
}

}  // namespace

BENCHMARK(BM_HeaderOnlyLastDt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_HeaderOnlyLastDtOneByteIds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_HeaderOnlyDtInEveryRecord)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
