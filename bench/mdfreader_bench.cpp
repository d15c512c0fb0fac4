// CAN frames per second through the reader: a bus-logging file of one
// million frames in memory, read with observers on the master channel, ID,
// DLC and DataBytes (whose bytes lie in a variable-length group); and the
// same frames as an MDF 3 file, the data bytes in the record.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "../tests/support/canframefile.h"
#include "../tests/support/memorystreambuf.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdffactory.h"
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

/// One million frames in an MDF 3 file written by the MDF 3 writer: time
/// (Double), ID (32 bits), DLC (8 bits) and the 8 data bytes in one record.
std::shared_ptr<test_support::MemoryStreamBuf> Mdf3File() {
  static const std::shared_ptr<test_support::MemoryStreamBuf> file = [] {
    auto buffer = std::make_shared<test_support::MemoryStreamBuf>();
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf3);
    writer->Init(buffer);
    mdf::IChannelGroup* group = writer->CreateDataGroup()->CreateChannelGroup();
    const auto add = [group](const char* name, mdf::ChannelDataType type, uint64_t bytes) {
      mdf::IChannel* channel = group->CreateChannel();
      channel->Name(name);
      channel->DataType(static_cast<uint8_t>(type));
      channel->DataBytes(bytes);
      return channel;
    };
    mdf::IChannel* time = add("Timestamp", mdf::ChannelDataType::FloatLe, 8);
    time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
    mdf::IChannel* id = add("CAN_DataFrame.ID", mdf::ChannelDataType::UnsignedIntegerLe, 4);
    mdf::IChannel* dlc = add("CAN_DataFrame.DLC", mdf::ChannelDataType::UnsignedIntegerLe, 1);
    mdf::IChannel* data = add("CAN_DataFrame.DataBytes", mdf::ChannelDataType::ByteArray, 8);
    if (!writer->InitMeasurement()) {
      throw std::runtime_error("the MDF 3 benchmark file could not be written");
    }
    constexpr uint64_t kStart = 1734603333'000000000;
    writer->StartMeasurement(kStart);
    for (uint64_t frame = 0; frame < kFrames; ++frame) {
      time->SetChannelValue(test_support::CanFrameTime(frame));
      id->SetChannelValue(test_support::CanFrameId(frame));
      dlc->SetChannelValue(test_support::CanFrameDlc(frame));
      data->SetChannelValue(test_support::CanFrameData(frame));
      writer->SaveSample(*group, kStart + frame * 1'000'000);
    }
    writer->StopMeasurement(kStart + kFrames * 1'000'000);
    if (!writer->FinalizeMeasurement()) {
      throw std::runtime_error("the MDF 3 benchmark file could not be written");
    }
    return buffer;
  }();
  return file;
}

/// Reads the MDF 3 file's data group with the observers `observe` makes.
template <typename Observe>
void ReadMdf3(benchmark::State& state, Observe observe) {
  const auto file = Mdf3File();
  for (auto _ : state) {
    mdf::MdfReader reader(file);
    if (!reader.ReadEverythingButData()) {
      state.SkipWithError("structure not read");
      break;
    }
    mdf::IDataGroup* data_group = reader.DataGroup(0);
    mdf::ChannelObserverList observers;
    observe(*data_group, observers);
    if (!reader.ReadData(*data_group)) {
      state.SkipWithError("data not read");
      break;
    }
    benchmark::DoNotOptimize(observers.back()->ValidList().size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFrames));
}

void BM_ReadMdf3Records(benchmark::State& state) {
  ReadMdf3(state, [](const mdf::IDataGroup& data_group, mdf::ChannelObserverList& observers) {
    mdf::CreateChannelObserversForDataGroup(data_group, observers);
  });
}
BENCHMARK(BM_ReadMdf3Records)->Unit(benchmark::kMillisecond);

/// The MDF 3 records with observers on the numeric channels only.
void BM_ReadMdf3RecordsNumericOnly(benchmark::State& state) {
  ReadMdf3(state, [](const mdf::IDataGroup& data_group, mdf::ChannelObserverList& observers) {
    for (const char* name : {"Timestamp", "CAN_DataFrame.ID", "CAN_DataFrame.DLC"}) {
      observers.push_back(mdf::CreateChannelObserver(data_group, name));
    }
  });
}
BENCHMARK(BM_ReadMdf3RecordsNumericOnly)->Unit(benchmark::kMillisecond);

}  // namespace
