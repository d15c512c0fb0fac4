// CAN-shaped samples from SaveSample, and CAN messages from SaveCanMessage
// through the bus logger's layout, to a finished MDF 4 file, uncompressed and
// compressed: one million per iteration, written into memory (and into a named
// file, which the writer opens, locks, flushes and finalises on disk). The
// samples are 100 us apart, or a second apart as on a quiet bus (eleven days of
// them), where the counter queue_memory tells the most memory the writer's queue
// held (looked at every thousand samples).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/memorystreambuf.h"
#include "mdf/canmessage.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfwriter.h"

namespace {

// Start time in nanoseconds, passed to StartMeasurement; every sample time is an offset from it.
constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
// Samples written per iteration; it also scales the items-processed count.
constexpr int64_t kSamples = 1'000'000;

// Creates a named channel in the group with the given data type and width in bits; the caller sets
// any channel type or sync on top.
mdf::IChannel* AddChannel(mdf::IChannelGroup& group, const char* name, mdf::ChannelDataType type,
                          uint32_t bits) {
  mdf::IChannel* channel = group.CreateChannel(name);
  channel->DataType(static_cast<uint8_t>(type));
  channel->BitCount(bits);
  return channel;
}

// Writes kSamples CAN-shaped samples to an MDF 4 writer, into memory or into a temporary file. The
// process id in the file name keeps two benchmark processes off the same file. With spacing_ns,
// sample i is stamped kStart + i * spacing_ns: 100'000 ns gives 100 us steps, while 1'000'000'000
// ns spreads the million samples over about 11.6 days.
void WriteCanFrames(benchmark::State& state, bool compression, bool to_file = false,
                    uint64_t spacing_ns = 100'000) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("mdfwriter_bench_" + std::to_string(getpid()) + ".mf4"))
                               .string();
  for (auto _ : state) {
    auto buffer = std::make_shared<test_support::MemoryStreamBuf>();
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    if (to_file) {
      // Removes the previous iteration's file so each run writes a fresh one.
      std::filesystem::remove(path);
      writer->Init(path);
    } else {
      writer->Init(buffer);
    }
    // Set before any group is made or the measurement is initialised.
    writer->Compression(compression);
    mdf::IChannelGroup* frames = writer->CreateDataGroup()->CreateChannelGroup("CAN_DataFrame");
    mdf::IChannel* time = AddChannel(*frames, "Timestamp", mdf::ChannelDataType::FloatLe, 64);
    time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
    time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
    mdf::IChannel* bus =
        AddChannel(*frames, "CAN_DataFrame.BusChannel", mdf::ChannelDataType::UnsignedIntegerLe, 8);
    mdf::IChannel* id =
        AddChannel(*frames, "CAN_DataFrame.ID", mdf::ChannelDataType::UnsignedIntegerLe, 32);
    mdf::IChannel* dlc =
        AddChannel(*frames, "CAN_DataFrame.DLC", mdf::ChannelDataType::UnsignedIntegerLe, 8);
    // 64 bits carry the 8-byte payload vector.
    mdf::IChannel* data =
        AddChannel(*frames, "CAN_DataFrame.DataBytes", mdf::ChannelDataType::ByteArray, 64);
    // Every group and channel is defined before InitMeasurement, and samples are saved only after
    // StartMeasurement.
    writer->InitMeasurement();
    writer->StartMeasurement(kStart);
    // The payload vector is reused; only its first two bytes change per sample. They hold the low
    // 16 bits of the index, little-endian: sample 300 gives 44 then 1.
    std::vector<uint8_t> payload(8);
    uint64_t queue_memory = 0;
    for (int64_t sample = 0; sample < kSamples; ++sample) {
      // The bus alternates 1, 2; the ID cycles through 0x100 to 0x13F.
      bus->SetChannelValue(static_cast<uint8_t>(1 + sample % 2));
      id->SetChannelValue(static_cast<uint32_t>(0x100 + sample % 64));
      dlc->SetChannelValue(static_cast<uint8_t>(8));
      payload[0] = static_cast<uint8_t>(sample);
      payload[1] = static_cast<uint8_t>(sample >> 8);
      data->SetChannelValue(payload);
      writer->SaveSample(*frames, kStart + static_cast<uint64_t>(sample) * spacing_ns);
      // The queue is read at samples 0, 1000, 2000 and so on, and only the largest reading is
      // kept, so a peak between readings goes unseen.
      if (sample % 1000 == 0) {
        queue_memory = std::max(queue_memory, writer->QueueMemory());
      }
    }
    writer->StopMeasurement(UINT64_MAX);
    const bool ok = writer->FinalizeMeasurement();
    benchmark::DoNotOptimize(ok);
    // Set on every iteration, so the last iteration's values are the ones reported; "bytes" is the
    // finished file's size on disk or the buffer's length.
    state.counters["bytes"] =
        static_cast<double>(to_file ? std::filesystem::file_size(path) : buffer->Bytes().size());
    state.counters["queue_memory"] = static_cast<double>(queue_memory);
  }
  // Removing a path that was never written is harmless, so this also runs for the in-memory
  // variants.
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_WriteCanFramesUncompressed(benchmark::State& state) {
  WriteCanFrames(state, false);
}
void BM_WriteCanFramesCompressed(benchmark::State& state) {
  WriteCanFrames(state, true);
}
void BM_WriteCanFramesUncompressedToFile(benchmark::State& state) {
  WriteCanFrames(state, false, true);
}
void BM_WriteCanFramesCompressedToFile(benchmark::State& state) {
  WriteCanFrames(state, true, true);
}
void BM_WriteCanFramesSlowBusUncompressed(benchmark::State& state) {
  WriteCanFrames(state, false, false, 1'000'000'000);
}

// Real time is measured, so time spent waiting on the writer or the disk counts, not just this
// thread's CPU time.
BENCHMARK(BM_WriteCanFramesUncompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteCanFramesCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteCanFramesUncompressedToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteCanFramesCompressedToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteCanFramesSlowBusUncompressed)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Data frames of a classic (8 bytes) or FD (64 bytes) payload, their
/// payloads in the layout's variable-length groups.
void WriteCanMessages(benchmark::State& state, bool fd, bool compression) {
  for (auto _ : state) {
    auto buffer = std::make_shared<test_support::MemoryStreamBuf>();
    // Unlike WriteCanFrames, the bus-logger writer builds the CAN groups itself.
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::MdfBusLogger);
    writer->Init(buffer);
    writer->BusType(mdf::MdfBusType::Can);
    writer->StorageType(mdf::MdfStorageType::Vlsd);
    // Bus type, storage, data length and compression are set before CreateBusLogConfiguration
    // builds the groups; the frame group is then looked up by name in the last data group.
    writer->MaxDataLength(fd ? 64 : 8);
    writer->Compression(compression);
    writer->CreateBusLogConfiguration();
    const mdf::IChannelGroup* frames =
        writer->Header()->LastDataGroup()->FindChannelGroup("CAN_DataFrame");
    writer->InitMeasurement();
    writer->StartMeasurement(kStart);
    mdf::CanMessage message;
    // 8 bytes for classic frames, 64 for FD; Edl marks each message as FD when fd is set.
    std::vector<uint8_t> payload(fd ? 64 : 8);
    for (int64_t sample = 0; sample < kSamples; ++sample) {
      message.MessageId(static_cast<uint32_t>(0x100 + sample % 64));
      message.BusChannel(static_cast<uint8_t>(1 + sample % 2));
      message.Edl(fd);
      payload[0] = static_cast<uint8_t>(sample);
      payload[1] = static_cast<uint8_t>(sample >> 8);
      message.DataBytes(payload);
      // Timestamps here are always 100 us apart.
      writer->SaveCanMessage(*frames, kStart + static_cast<uint64_t>(sample) * 100'000, message);
    }
    writer->StopMeasurement(UINT64_MAX);
    const bool ok = writer->FinalizeMeasurement();
    benchmark::DoNotOptimize(ok);
    // Only in-memory output exists here, so the counter is the buffer's length.
    state.counters["bytes"] = static_cast<double>(buffer->Bytes().size());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_WriteCanMessagesClassicUncompressed(benchmark::State& state) {
  WriteCanMessages(state, false, false);
}
void BM_WriteCanMessagesClassicCompressed(benchmark::State& state) {
  WriteCanMessages(state, false, true);
}
void BM_WriteCanMessagesFdUncompressed(benchmark::State& state) {
  WriteCanMessages(state, true, false);
}
void BM_WriteCanMessagesFdCompressed(benchmark::State& state) {
  WriteCanMessages(state, true, true);
}

BENCHMARK(BM_WriteCanMessagesClassicUncompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteCanMessagesClassicCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteCanMessagesFdUncompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteCanMessagesFdCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
