#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mdf/bitfield.h"

namespace {

// 4096 records of 16 bytes, as a data block of a small channel group.
constexpr size_t kRecordSize = 16;
constexpr size_t kNofRecords = 4096;

std::vector<uint8_t> Records() {
  std::mt19937 engine(11);
  std::vector<uint8_t> data(kRecordSize * kNofRecords);
  for (auto& byte : data) {
    byte = static_cast<uint8_t>(engine());
  }
  return data;
}

// One field per record: arguments are little endian (1/0), bit position and
// bit count within the record.
void BM_BitsToUnsigned(benchmark::State& state) {
  const auto data = Records();
  const bool little_endian = state.range(0) != 0;
  const auto position = static_cast<int64_t>(state.range(1));
  const auto bit_count = static_cast<uint64_t>(state.range(2));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t record = 0; record < kNofRecords; ++record) {
      sum += mdf::BitsToUnsigned(little_endian, position, bit_count,
                                 data.data() + record * kRecordSize);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNofRecords));
}
BENCHMARK(BM_BitsToUnsigned)
    ->ArgNames({"le", "pos", "bits"})
    ->Args({1, 16, 32})  // byte aligned
    ->Args({0, 16, 32})  // byte aligned, big endian
    ->Args({1, 64, 64})  // byte aligned double width
    ->Args({1, 12, 12})  // unaligned 12-bit signal
    ->Args({0, 20, 12})  // unaligned, big endian
    ->Args({1, 3, 64});  // unaligned, nine bytes

// The checked form used for records read from a file.
void BM_BitsToUnsignedChecked(benchmark::State& state) {
  const auto data = Records();
  const auto position = static_cast<int64_t>(state.range(0));
  const auto bit_count = static_cast<uint64_t>(state.range(1));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t record = 0; record < kNofRecords; ++record) {
      uint64_t value = 0;
      if (mdf::BitsToUnsigned(true, position, bit_count, data.data() + record * kRecordSize,
                              kRecordSize, value)) {
        sum += value;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNofRecords));
}
BENCHMARK(BM_BitsToUnsignedChecked)->ArgNames({"pos", "bits"})->Args({16, 32})->Args({12, 12});

void BM_BitsToHalfFloat(benchmark::State& state) {
  const auto data = Records();
  for (auto _ : state) {
    float sum = 0;
    for (size_t record = 0; record < kNofRecords; ++record) {
      sum += mdf::BitsToHalfFloat(true, 0, 16, data.data() + record * kRecordSize);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNofRecords));
}
BENCHMARK(BM_BitsToHalfFloat);

}  // namespace
