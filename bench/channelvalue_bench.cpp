// Values per second through the channel's decoders and encoders: one record of
// a channel group with a field of each kind, decoded and encoded by data type as
// the observers and writers do for every value.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cg4block.h"
#include "dg4block.h"
#include "mdf/ichannel.h"
#include "mdf4file.h"

namespace {

// Each timed iteration decodes or encodes this many values, and SetItemsProcessed scales by it so
// results read as values per second.
constexpr size_t kValuesPerIteration = 4096;

// Builds a file with one data group and one channel group, with an 8-bit pad channel created ahead
// of the measured channel. record keeps its own bytes of the sample buffer after 0x1234 was set
// into it.
struct Fixture {
  mdf::detail::Mdf4File file;
  mdf::detail::Cg4Block* group = nullptr;
  mdf::IChannel* channel = nullptr;
  std::vector<uint8_t> record;

  Fixture(mdf::ChannelDataType type, uint32_t bits) {
    auto* dg = dynamic_cast<mdf::detail::Dg4Block*>(file.CreateDataGroup());
    group = dynamic_cast<mdf::detail::Cg4Block*>(dg->CreateChannelGroup("group"));
    mdf::IChannel* pad = group->CreateChannel("pad");
    pad->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
    pad->BitCount(8);
    channel = group->CreateChannel("value");
    channel->DataType(static_cast<uint8_t>(type));
    channel->BitCount(bits);
    group->PrepareForWriting();
    // The value is set only after the group is prepared for writing, so it goes into the sample
    // buffer that record then copies. It is the one fixed value every decode pass reads.
    channel->SetChannelValue(uint64_t{0x1234});
    record = group->SampleBuffer();
  }
};

// T chooses the GetChannelValue overload, so the same 32-bit unsigned field is timed as double,
// uint64_t and text. The validity flag and the value both go to DoNotOptimize so that no call is
// dropped.
template <typename T>
void DecodeAs(benchmark::State& state, mdf::ChannelDataType type, uint32_t bits) {
  const Fixture fixture(type, bits);
  for (auto _ : state) {
    for (size_t index = 0; index < kValuesPerIteration; ++index) {
      // A fresh value on each pass makes string and vector targets pay their construction as well.
      T value{};
      const bool valid = fixture.channel->GetChannelValue(fixture.record, value);
      benchmark::DoNotOptimize(valid);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValuesPerIteration));
}

void BM_GetUnsignedAsDouble(benchmark::State& state) {
  DecodeAs<double>(state, mdf::ChannelDataType::UnsignedIntegerLe, 32);
}
BENCHMARK(BM_GetUnsignedAsDouble);

void BM_GetUnsignedAsUnsigned(benchmark::State& state) {
  DecodeAs<uint64_t>(state, mdf::ChannelDataType::UnsignedIntegerLe, 32);
}
BENCHMARK(BM_GetUnsignedAsUnsigned);

void BM_GetSignedBeAsInt(benchmark::State& state) {
  DecodeAs<int64_t>(state, mdf::ChannelDataType::SignedIntegerBe, 16);
}
BENCHMARK(BM_GetSignedBeAsInt);

void BM_GetFloatAsDouble(benchmark::State& state) {
  DecodeAs<double>(state, mdf::ChannelDataType::FloatLe, 64);
}
BENCHMARK(BM_GetFloatAsDouble);

void BM_GetUnsignedAsText(benchmark::State& state) {
  DecodeAs<std::string>(state, mdf::ChannelDataType::UnsignedIntegerLe, 32);
}
BENCHMARK(BM_GetUnsignedAsText);

void BM_GetByteArrayAsBytes(benchmark::State& state) {
  DecodeAs<std::vector<uint8_t>>(state, mdf::ChannelDataType::ByteArray, 64);
}
BENCHMARK(BM_GetByteArrayAsBytes);

void BM_SetUnsigned(benchmark::State& state) {
  Fixture fixture(mdf::ChannelDataType::UnsignedIntegerLe, 32);
  for (auto _ : state) {
    for (size_t index = 0; index < kValuesPerIteration; ++index) {
      // Every call writes into the one live sample buffer; only its data pointer is passed to
      // DoNotOptimize after the inner loop.
      fixture.channel->SetChannelValue(static_cast<uint64_t>(index));
    }
    benchmark::DoNotOptimize(fixture.group->SampleBuffer().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValuesPerIteration));
}
BENCHMARK(BM_SetUnsigned);

void BM_SetDoubleAsFloatBe(benchmark::State& state) {
  Fixture fixture(mdf::ChannelDataType::FloatBe, 32);
  for (auto _ : state) {
    for (size_t index = 0; index < kValuesPerIteration; ++index) {
      // index times 0.5 gives 0, 0.5, 1.0 up to 2047.5, each exact in the 32-bit big endian float
      // field.
      fixture.channel->SetChannelValue(static_cast<double>(index) * 0.5);
    }
    benchmark::DoNotOptimize(fixture.group->SampleBuffer().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValuesPerIteration));
}
BENCHMARK(BM_SetDoubleAsFloatBe);

}  // namespace
