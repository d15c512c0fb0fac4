// MDF 4 writer: measurements written through the queue and the worker, then
// read back through the file object and checked value by value and block by
// block; uncompressed DT data, records of VLSD channel groups, and compressed
// HL/DL/DZ data.

#include "mdf4writer.h"

#include "dg4block.h"
#include "hl4block.h"
#include "mdf4file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filebytes.h"
#include "mdf/canmessage.h"
#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/ichannelhierarchy.h"
#include "mdf/ievent.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdffile.h"
#include "mdf4blockbytes.h"
#include "mdferrorlog.h"
#include "mdfreadback.h"
#include "memorystreambuf.h"
#include "sharedblockfile.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::IDataGroup;
using mdf::SampleRecord;
using mdf::detail::Mdf4Writer;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

// Start time in nanoseconds; every sample time below is this plus multiples of kMs.
constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
// One millisecond in nanoseconds.
constexpr uint64_t kMs = 1'000'000;
// The largest time is passed to StopMeasurement so that no saved sample lies after the stop.
constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();

IChannel* AddChannel(IChannelGroup& group, const std::string& name, ChannelDataType type,
                     uint32_t bits, ChannelType kind = ChannelType::Fixed) {
  IChannel* channel = group.CreateChannel(name);
  // Unlike the roundtrip helper, the channel type is set here, Fixed unless the caller asks for
  // another.
  channel->Type(static_cast<uint8_t>(kind));
  channel->DataType(static_cast<uint8_t>(type));
  channel->BitCount(bits);
  return channel;
}

IChannel* AddMaster(IChannelGroup& group) {
  // The master is a 64-bit float with time sync, so it reads back in seconds relative to the
  // measurement start.
  IChannel* time = AddChannel(group, "Time", ChannelDataType::FloatLe, 64, ChannelType::Master);
  time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
  return time;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string TempPath(const std::string& name) {
  // A name with the process id inside the test temporary directory, so parallel runs do not share
  // files.
  return (std::filesystem::path(testing::TempDir()) /
          ("mdf4writer_" + std::to_string(getpid()) + "_" + name))
      .string();
}

/// The data-block position of a data group (its link 2).
uint64_t DataLink(const std::vector<uint8_t>& bytes, uint64_t dg_position) {
  // Links start after the 24-byte header, so link 2 sits 16 bytes further in. A DG at 1000 has its
  // data link read at 1040.
  return GetLe(bytes, dg_position + 24 + 16, 8);
}

std::vector<uint64_t> BlocksOfType(const std::map<uint64_t, std::string>& blocks,
                                   const std::string& id) {
  // The map is ordered by position, so the result lists blocks in file order, and dgs[0] is the
  // first DG in the file.
  std::vector<uint64_t> positions;
  for (const auto& [position, block_id] : blocks) {
    if (block_id == id) {
      positions.push_back(position);
    }
  }
  return positions;
}

std::string Id4(const std::vector<uint8_t>& bytes, uint64_t position) {
  // The 4 bytes at position, such as "##DT", which identify the block.
  return {bytes.begin() + static_cast<std::ptrdiff_t>(position),
          bytes.begin() + static_cast<std::ptrdiff_t>(position) + 4};
}

/// A writer whose queue and compressed passes the tests drive directly. The
/// worker only acts when stopped or after 10 s, so a test may run passes
/// itself between InitMeasurement and FinalizeMeasurement.
class QueueWriter : public Mdf4Writer {
 public:
  // Enters a sample straight into the queue, bypassing SaveSample and the staging of records
  // filled in place.
  void Queue(SampleRecord sample) { QueueSample(std::move(sample)); }
  void Flush() {
    // The protected passes take the held lock as an argument, so each wrapper takes locker_ the
    // same way the worker would.
    std::unique_lock lock(locker_);
    FlushFullBlocks(lock);
  }
  void Pass(bool final) {
    std::unique_lock lock(locker_);
    WriteCompressedQueue(lock, final);
  }
};

SampleRecord Sample(uint64_t time, uint64_t record_id, std::vector<uint8_t> record,
                    std::vector<uint8_t> vlsd = {}, bool has_vlsd = true) {
  SampleRecord sample;
  sample.timestamp = time;
  sample.record_id = record_id;
  sample.record_buffer = std::move(record);
  sample.vlsd_data = has_vlsd;
  sample.vlsd_buffer = std::move(vlsd);
  return sample;
}

std::vector<uint8_t> Raw(uint64_t sample, size_t size) {
  // The second argument, sample * 7 cast to a byte, differs per sample, so records of different
  // samples do not match by accident.
  return test_support::CountingBytes(size, static_cast<uint8_t>(sample * 7));
}

/// A measurement of five samples of the group, its channel V from 100 on.
void SaveFiveSamples(mdf::MdfWriter& writer, const IChannelGroup& group, IChannel& value) {
  writer.StartMeasurement(kStart);
  // The samples are 1 ms apart, with values 100 to 104.
  for (uint16_t i = 0; i < 5; ++i) {
    value.SetChannelValue(static_cast<uint16_t>(100 + i));
    writer.SaveSample(group, kStart + i * kMs);
  }
  writer.StopMeasurement(kNoStop);
}

/// The five samples of SaveFiveSamples, read back from the file's one data group.
void ExpectFiveSamples(const test_support::ReadFile& read) {
  ASSERT_EQ(read.data_groups.size(), 1U);
  // The single channel group must hold all five samples in order, with V read back as numbers.
  const auto& samples = read.data_groups[0].groups.at(0);
  ASSERT_EQ(samples.samples.size(), 5U);
  for (uint16_t i = 0; i < 5; ++i) {
    EXPECT_EQ(samples.Value(i, "V").number, 100.0 + i);
  }
}

constexpr uint64_t kEngineSamples = 50;
constexpr uint64_t kBrakeSamples = 20;

TEST(Mdf4WriterTest, MeasurementsOfTwoDataGroupsReadBackEqual) {
  const std::string path = TempPath("two.mf4");
  std::filesystem::remove(path);
  // Created through the factory, so the test also covers the MDF 4 type that the factory returns.
  auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->Init(path));
  writer->File()->ProgramId("KQ");
  writer->File()->MinorVersion(11);

  // First measurement: two channel groups, numbers, a VLSD text and bytes.
  IDataGroup* dg1 = writer->CreateDataGroup();
  ASSERT_NE(dg1, nullptr);
  IChannelGroup* engine = dg1->CreateChannelGroup("Engine");
  IChannelGroup* status = dg1->CreateChannelGroup("Status");
  AddMaster(*engine);
  IChannel* counter = AddChannel(*engine, "Counter", ChannelDataType::UnsignedIntegerLe, 32);
  IChannel* level = AddChannel(*engine, "Level", ChannelDataType::SignedIntegerLe, 16);
  IChannel* ratio = AddChannel(*engine, "Ratio", ChannelDataType::FloatLe, 64);
  IChannel* name = AddChannel(*engine, "Name", ChannelDataType::StringUtf8, 64, ChannelType::Vlsd);
  IChannel* raw = AddChannel(*engine, "Raw", ChannelDataType::ByteArray, 32);
  AddMaster(*status);
  IChannel* flag = AddChannel(*status, "Flag", ChannelDataType::UnsignedIntegerLe, 8);

  // The configuration is written at InitMeasurement, and the state moves to Init before any sample
  // exists.
  ASSERT_TRUE(writer->InitMeasurement());
  EXPECT_EQ(writer->State(), mdf::WriteState::Init);
  writer->StartMeasurement(kStart);
  EXPECT_EQ(writer->State(), mdf::WriteState::StartMeas);
  for (uint64_t i = 0; i < kEngineSamples; ++i) {
    counter->SetChannelValue(static_cast<uint32_t>(1000 + i));
    level->SetChannelValue(-5 * static_cast<int64_t>(i));
    ratio->SetChannelValue(0.25 * static_cast<double>(i));
    // The text cycles through seven values, so repeated texts go through the VLSD path.
    name->SetChannelValue(std::string("name ") + std::to_string(i % 7));
    raw->SetChannelValue(Raw(i, 4));
    writer->SaveSample(*engine, kStart + i * 10 * kMs);
    // Status is saved every second engine sample, 1 ms after it: 25 samples at 1, 21, 41 ms and so
    // on.
    if (i % 2 == 0) {
      flag->SetChannelValue(static_cast<uint8_t>(i % 3));
      writer->SaveSample(*status, kStart + i * 10 * kMs + kMs);
    }
  }
  writer->StopMeasurement(kNoStop);
  // FinalizeMeasurement must not wait for the worker's 10 s sleep; it has to finish within a
  // second.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(writer->FinalizeMeasurement());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  EXPECT_EQ(writer->State(), mdf::WriteState::Finalize);

  // Second measurement into a new last data group, started later.
  IDataGroup* dg2 = writer->CreateDataGroup();
  IChannelGroup* brakes = dg2->CreateChannelGroup("Brakes");
  AddMaster(*brakes);
  IChannel* pressure = AddChannel(*brakes, "Pressure", ChannelDataType::FloatLe, 32);
  ASSERT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart + 2000 * kMs);
  for (uint64_t i = 0; i < kBrakeSamples; ++i) {
    pressure->SetChannelValue(1.5 * static_cast<double>(i) - 2.0);
    writer->SaveSample(*brakes, kStart + 2000 * kMs + i * 100 * kMs);
  }
  writer->StopMeasurement(kNoStop);
  ASSERT_TRUE(writer->FinalizeMeasurement());

  const std::vector<uint8_t> bytes = FileBytes(path);
  const auto blocks = test_support::WalkBlocks(bytes);
  const auto dgs = BlocksOfType(blocks, "##DG");
  ASSERT_EQ(dgs.size(), 2U);
  // One DT block per data group, holding exactly the records written.
  const uint64_t engine_record = 8 + 4 + 2 + 8 + 8 + 4;
  const uint64_t status_record = 8 + 1;
  const uint64_t dt1 = DataLink(bytes, dgs[0]);
  ASSERT_EQ(Id4(bytes, dt1), "##DT");
  // Each record adds a 1-byte record id: 24 + 50 * 35 + 25 * 10 = 2024. The texts are not in it.
  EXPECT_EQ(GetLe(bytes, dt1 + 8, 8),
            24 + kEngineSamples * (1 + engine_record) + kEngineSamples / 2 * (1 + status_record));
  const uint64_t dt2 = DataLink(bytes, dgs[1]);
  ASSERT_EQ(Id4(bytes, dt2), "##DT");
  // One channel group means no record id: 24 + 20 * 12 = 264.
  EXPECT_EQ(GetLe(bytes, dt2 + 8, 8), 24 + kBrakeSamples * (8 + 4));
  // Only two DT blocks exist, so the names' texts are stored in no DT block.
  EXPECT_EQ(BlocksOfType(blocks, "##DT").size(), 2U);

  const test_support::ReadFile read = test_support::ReadBack(path);
  EXPECT_EQ(read.ProgramId(), "KQ");
  EXPECT_EQ(read.Header().StartTime(), kStart);  // the second start leaves it
  ASSERT_EQ(read.data_groups.size(), 2U);

  const auto& first = read.data_groups[0];
  // Two channel groups need a 1-byte record id; the single-group second data group needs none.
  EXPECT_EQ(first.record_id_size, 1);
  ASSERT_EQ(first.groups.size(), 2U);
  const auto& engine_read = first.groups[0];
  ASSERT_EQ(engine_read.nof_samples, kEngineSamples);
  ASSERT_EQ(engine_read.samples.size(), kEngineSamples);
  for (uint64_t i = 0; i < kEngineSamples; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(engine_read.Value(i, "Time").number, 0.01 * static_cast<double>(i), 1e-12);
    EXPECT_EQ(engine_read.Value(i, "Counter").number, static_cast<double>(1000 + i));
    EXPECT_EQ(engine_read.Value(i, "Level").number, -5.0 * static_cast<double>(i));
    EXPECT_EQ(engine_read.Value(i, "Ratio").number, 0.25 * static_cast<double>(i));
    EXPECT_EQ(engine_read.Value(i, "Name").text, "name " + std::to_string(i % 7));
    EXPECT_EQ(engine_read.Value(i, "Raw").bytes, Raw(i, 4));
  }
  const auto& status_read = first.groups[1];
  ASSERT_EQ(status_read.nof_samples, kEngineSamples / 2);
  ASSERT_EQ(status_read.samples.size(), kEngineSamples / 2);
  for (uint64_t k = 0; k < kEngineSamples / 2; ++k) {
    // Status sample k is engine sample 2k plus 1 ms: k = 3 gives 0.061 s, with flag (2k) % 3 = 0.
    EXPECT_NEAR(status_read.Value(k, "Time").number, 0.02 * static_cast<double>(k) + 0.001, 1e-12);
    EXPECT_EQ(status_read.Value(k, "Flag").number, static_cast<double>((2 * k) % 3));
  }

  const auto& second = read.data_groups[1];
  EXPECT_EQ(second.record_id_size, 0);
  ASSERT_EQ(second.groups.size(), 1U);
  ASSERT_EQ(second.groups[0].samples.size(), kBrakeSamples);
  for (uint64_t i = 0; i < kBrakeSamples; ++i) {
    // Brake times count from the second measurement's own start, 2000 ms later, so sample 3 reads
    // 0.3 s while the header keeps kStart.
    EXPECT_NEAR(second.groups[0].Value(i, "Time").number, 0.1 * static_cast<double>(i), 1e-12);
    EXPECT_EQ(second.groups[0].Value(i, "Pressure").number, 1.5 * static_cast<double>(i) - 2.0);
  }
  std::filesystem::remove(path);
}

TEST(Mdf4WriterTest, DataBlockHoldsBareRecordsAndEmptyMeasurementLeavesEmptyBlock) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  // The writer is used directly over an in-memory stream, so the file bytes can be inspected
  // without a disk.
  Mdf4Writer writer;
  ASSERT_TRUE(writer.Init(buffer));
  IChannelGroup* group = writer.CreateDataGroup()->CreateChannelGroup("G");
  AddMaster(*group);
  IChannel* value = AddChannel(*group, "V", ChannelDataType::UnsignedIntegerLe, 16);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  for (uint16_t i = 0; i < 3; ++i) {
    value->SetChannelValue(static_cast<uint16_t>(0x0100 + i));
    // Samples 0.5 s apart carry 0x0100, 0x0101 and 0x0102.
    writer.SaveSample(*group, kStart + 500 * kMs * i);
  }
  writer.StopMeasurement(kNoStop);
  ASSERT_TRUE(writer.FinalizeMeasurement());

  // A second data group measured without samples.
  IChannelGroup* idle = writer.CreateDataGroup()->CreateChannelGroup("Idle");
  AddMaster(*idle);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  writer.StopMeasurement(kNoStop);
  ASSERT_TRUE(writer.FinalizeMeasurement());

  const std::vector<uint8_t>& bytes = buffer->Bytes();
  const auto blocks = test_support::WalkBlocks(bytes);
  const auto dgs = BlocksOfType(blocks, "##DG");
  ASSERT_EQ(dgs.size(), 2U);
  const uint64_t dt = DataLink(bytes, dgs[0]);
  ASSERT_EQ(Id4(bytes, dt), "##DT");
  // Three records of 10 bytes each, an 8-byte time and a 2-byte value, with no record id in a
  // single-group data group.
  ASSERT_EQ(GetLe(bytes, dt + 8, 8), 24U + 3 * 10);
  std::vector<uint8_t> expected;
  for (uint16_t i = 0; i < 3; ++i) {
    const double seconds = 0.5 * i;
    uint64_t bits = 0;
    // The double's bit pattern is copied into an integer so PutLe can lay it out little-endian, as
    // the file holds it.
    std::memcpy(&bits, &seconds, 8);
    test_support::PutLe(expected, bits, 8);
    test_support::PutLe(expected, 0x0100U + i, 2);
  }
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(dt) + 24,
                                 bytes.begin() + static_cast<std::ptrdiff_t>(dt) + 54),
            expected);
  const uint64_t empty = DataLink(bytes, dgs[1]);
  ASSERT_EQ(Id4(bytes, empty), "##DT");
  // The data group measured without samples still gets a DT block, header only.
  EXPECT_EQ(GetLe(bytes, empty + 8, 8), 24U);
}

TEST(Mdf4WriterTest, VariableLengthBytesGoToTheVlsdGroupBeforeTheirRecord) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  QueueWriter writer;
  ASSERT_TRUE(writer.Init(buffer));
  IDataGroup* dg = writer.CreateDataGroup();
  IChannelGroup* frames = dg->CreateChannelGroup("Frames");            // record id 1
  IChannelGroup* frames_data = dg->CreateChannelGroup("Frames data");  // 2
  frames_data->Flags(static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd));
  // The record is 12 bytes: Id at 0 and the 8-byte VLSD offset after it.
  AddChannel(*frames, "Id", ChannelDataType::UnsignedIntegerLe, 32);
  IChannel* data = AddChannel(*frames, "Data", ChannelDataType::ByteArray, 64, ChannelType::Vlsd);
  data->VlsdRecordId(frames_data->RecordId());

  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  // The 0xEE bytes fill the offset slot; the expected bytes show the writer replaces them with the
  // real VLSD offset.
  const std::vector<uint8_t> garbage(8, 0xEE);
  std::vector<uint8_t> frame_a{7, 0, 0, 0};
  frame_a.insert(frame_a.end(), garbage.begin(), garbage.end());
  std::vector<uint8_t> frame_d{8, 0, 0, 0};
  frame_d.insert(frame_d.end(), garbage.begin(), garbage.end());
  // Queued directly with record id 1; the vlsd bytes become a record of group 2 written just
  // before the frame.
  writer.Queue(Sample(kStart + 1, 1, frame_a, {1, 2, 3}));
  writer.Queue(Sample(kStart + 3, 9, {1, 2, 3}, {5}));  // no such group: dropped
  writer.Queue(Sample(kStart + 4, 1, frame_d, {4, 5}));
  writer.StopMeasurement(kNoStop);
  ASSERT_TRUE(writer.FinalizeMeasurement());

  const std::vector<uint8_t>& bytes = buffer->Bytes();
  const auto blocks = test_support::WalkBlocks(bytes);
  const auto dgs = BlocksOfType(blocks, "##DG");
  ASSERT_EQ(dgs.size(), 1U);
  const uint64_t dt = DataLink(bytes, dgs[0]);
  ASSERT_EQ(Id4(bytes, dt), "##DT");
  // A VLSD record is the id, a 4-byte length and the bytes. Frame D's offset 7 is 4 + 3 bytes of
  // frame A's payload.
  const std::vector<uint8_t> expected{
      2, 3, 0, 0, 0, 1, 2, 3,                 // VLSD record of frame A, offset 0
      1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // frame A with offset 0
      2, 2, 0, 0, 0, 4, 5,                    // VLSD record of frame D, offset 7
      1, 8, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,  // frame D with offset 7
  };
  // 8 + 13 + 7 + 13 = 41 bytes of records; nothing of the dropped id 9 sample appears.
  ASSERT_EQ(GetLe(bytes, dt + 8, 8), 24 + expected.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(dt) + 24,
                                 bytes.begin() + static_cast<std::ptrdiff_t>(dt) + 24 +
                                     static_cast<std::ptrdiff_t>(expected.size())),
            expected);

  const test_support::ReadFile read = test_support::ReadBack(bytes);
  ASSERT_EQ(read.data_groups.size(), 1U);
  const auto& groups = read.data_groups[0].groups;
  ASSERT_EQ(groups.size(), 2U);
  // Both groups count two samples; the sample of record id 9 was counted in neither.
  EXPECT_EQ(groups[0].nof_samples, 2U);
  EXPECT_EQ(groups[1].nof_samples, 2U);
  ASSERT_EQ(groups[0].samples.size(), 2U);
  EXPECT_EQ(groups[0].Value(0, "Id").number, 7.0);
  EXPECT_EQ(groups[0].Value(1, "Id").number, 8.0);
  EXPECT_EQ(groups[0].Value(0, "Data").bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(groups[0].Value(1, "Data").bytes, (std::vector<uint8_t>{4, 5}));
}

// A group flagged VLSD holds the values of the VLSD channel of the group in front of it, and
// nothing else: a file whose flagged group would be the values of no channel, or hold channels,
// is one its readers refuse, so the measurement does not start.
TEST(Mdf4WriterTest, AGroupFlaggedVlsdThatServesNoChannelIsNotWritten) {
  struct Case {
    const char* name;
    // The first case leaves the flagged group named by no channel; the second names it but gives
    // it a channel of its own.
    bool channel_names_it;    // the group in front has a VLSD channel of its record id
    bool holds_a_channel;     // the flagged group has a channel of its own
    // A fragment of the log message that must explain the refusal in each case.
    const char* reason;
  };
  const Case cases[] = {
      {"named by no channel", false, false, "does not follow a group whose VLSD channel"},
      {"holding a channel", true, true, "holds channels of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = std::make_shared<MemoryStreamBuf>();
    QueueWriter writer;
    ASSERT_TRUE(writer.Init(buffer));
    IDataGroup* dg = writer.CreateDataGroup();
    IChannelGroup* frames = dg->CreateChannelGroup("Frames");
    IChannelGroup* values = dg->CreateChannelGroup("Values");
    values->Flags(static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd));
    AddChannel(*frames, "Id", ChannelDataType::UnsignedIntegerLe, 32);
    if (c.channel_names_it) {
      AddChannel(*frames, "Data", ChannelDataType::ByteArray, 64, ChannelType::Vlsd)
          ->VlsdRecordId(values->RecordId());
    }
    if (c.holds_a_channel) {
      AddChannel(*values, "Word", ChannelDataType::UnsignedIntegerLe, 16);
    }
    // Collects the library's log lines for the rest of this iteration, so the refusal message can
    // be checked.
    test_support::MdfErrorLog errors;
    // The refusal comes at InitMeasurement, before any measurement data exists.
    EXPECT_FALSE(writer.InitMeasurement());
    EXPECT_TRUE(errors.Mentions("the channel group \"Values\" of record ID 2, flagged as a "
                                "group of values of variable length (VLSD),"));
    EXPECT_TRUE(errors.Mentions(c.reason));
  }
}

TEST(Mdf4WriterTest, VariableLengthBytesWithoutVlsdGroupGoToTheChannelsSignalData) {
  // Both storage paths must put the bytes in the channel's signal data and read them back.
  for (const bool compression : {false, true}) {
    SCOPED_TRACE(compression);
    auto buffer = std::make_shared<MemoryStreamBuf>();
    QueueWriter writer;
    ASSERT_TRUE(writer.Init(buffer));
    writer.Compression(compression);
    IChannelGroup* frames = writer.CreateDataGroup()->CreateChannelGroup("Frames");
    AddChannel(*frames, "Id", ChannelDataType::UnsignedIntegerLe, 32);
    AddChannel(*frames, "Data", ChannelDataType::ByteArray, 64, ChannelType::Vlsd);
    ASSERT_TRUE(writer.InitMeasurement());
    writer.StartMeasurement(kStart);
    for (uint8_t k = 0; k < 40; ++k) {
      // Id in the first 4 bytes, then 8 zero bytes where the writer places the signal-data offset.
      std::vector<uint8_t> record{k, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      // Record id 0 because the data group has one channel group. Payload lengths run 0 to 8, so
      // every ninth sample has an empty payload.
      writer.Queue(Sample(kStart + k, 0, record, Raw(k, k % 9)));
    }
    writer.StopMeasurement(kNoStop);
    ASSERT_TRUE(writer.FinalizeMeasurement());

    // The block walk is repeated here on the written bytes; its result is not needed.
    test_support::WalkBlocks(buffer->Bytes());
    const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
    const auto& group = read.data_groups.at(0).groups.at(0);
    ASSERT_EQ(group.samples.size(), 40U);
    for (uint8_t k = 0; k < 40; ++k) {
      EXPECT_EQ(group.Value(k, "Id").number, static_cast<double>(k));
      EXPECT_EQ(group.Value(k, "Data").bytes, Raw(k, k % 9)) << int{k};
    }
  }
}

// Signal data that the caller keeps takes the place of the channel's own: the records hold the
// offsets the caller stored in them, written straight into the queue, and read back to the
// caller's values. Only a Vlsd channel with signal data of its own takes it.
TEST(Mdf4WriterTest, SignalDataFromTheCallerTakesThePlaceOfTheChannels) {
  for (const bool compression : {false, true}) {
    SCOPED_TRACE(compression);
    auto buffer = std::make_shared<MemoryStreamBuf>();
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    ASSERT_TRUE(writer->Init(buffer));
    writer->Compression(compression);
    IChannelGroup* frames = writer->CreateDataGroup()->CreateChannelGroup("Frames");
    IChannel* id = AddChannel(*frames, "Id", ChannelDataType::UnsignedIntegerLe, 32);
    IChannel* data = AddChannel(*frames, "Data", ChannelDataType::ByteArray, 64, ChannelType::Vlsd);
    ASSERT_TRUE(writer->InitMeasurement());
    std::vector<uint8_t> entries;
    std::vector<uint64_t> offsets;
    for (uint64_t value = 0; value < 3; ++value) {
      // Entries take the caller's own layout: a 4-byte little-endian length, then the bytes. The
      // offsets come out as 0, 44 and 89.
      offsets.push_back(entries.size());
      const std::vector<uint8_t> bytes = Raw(value, 40 + value);
      for (int shift = 0; shift < 32; shift += 8) entries.push_back(uint8_t(bytes.size() >> shift));
      entries.insert(entries.end(), bytes.begin(), bytes.end());
    }
    MemoryStreamBuf signal(entries);
    // Refused for the fixed Id channel and accepted for Data, the Vlsd channel.
    EXPECT_FALSE(writer->SignalDataSource(*id, &signal, entries.size()));
    ASSERT_TRUE(writer->SignalDataSource(*data, &signal, entries.size()));
    writer->StartMeasurement(kStart);
    for (uint8_t k = 0; k < 12; ++k) {
      // The record is filled in place: Data gets the caller's 8-byte offset and Id gets k in its
      // low byte.
      writer->SaveSample(*frames, kStart + k, [&](uint8_t* record) {
        for (uint32_t b = 0; b < 8; ++b) {
          record[data->ByteOffset() + b] = uint8_t(offsets[k % 3] >> (8 * b));
          if (b < 4) record[id->ByteOffset() + b] = b == 0 ? k : 0;
        }
      });
    }
    writer->StopMeasurement(kNoStop);
    ASSERT_TRUE(writer->FinalizeMeasurement());

    const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
    const auto& group = read.data_groups.at(0).groups.at(0);
    ASSERT_EQ(group.samples.size(), 12U);
    for (uint8_t k = 0; k < 12; ++k) {
      EXPECT_EQ(group.Value(k, "Id").number, static_cast<double>(k));
      // Sample k refers to entry k % 3: sample 4 uses offset 44 and reads 41 bytes.
      EXPECT_EQ(group.Value(k, "Data").bytes, Raw(k % 3, 40 + k % 3)) << int{k};
    }
  }
  // An MDF 3 writer refuses a caller's signal data source even for a byte-array channel.
  auto mdf3 = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf3);
  MemoryStreamBuf none;
  ASSERT_TRUE(mdf3->Init(std::make_shared<MemoryStreamBuf>()));
  IChannelGroup* group = mdf3->CreateDataGroup()->CreateChannelGroup("Frames");
  IChannel* bytes = AddChannel(*group, "Data", ChannelDataType::ByteArray, 64);
  EXPECT_FALSE(mdf3->SignalDataSource(*bytes, &none, 0));
}

// The master times of records filled in place are stamped when the gathered samples join the
// queue, a group's run of samples at a time: across runs of two groups with masters of different
// codings (whole microseconds through a linear conversion, and seconds), longer and shorter than
// a batch, every record carries its own time in its own group's coding.
TEST(Mdf4WriterTest, FilledRecordsCarryTheirOwnTimeInTheirGroupsCoding) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
  ASSERT_TRUE(writer->Init(buffer));
  IDataGroup* dg = writer->CreateDataGroup();
  IChannelGroup* frames = dg->CreateChannelGroup("Frames");
  IChannelGroup* marks = dg->CreateChannelGroup("Marks");
  IChannel* us =
      AddChannel(*frames, "Time", ChannelDataType::UnsignedIntegerLe, 64, ChannelType::Master);
  us->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
  mdf::IChannelConversion* conversion = us->CreateChannelConversion();
  conversion->Type(static_cast<uint8_t>(mdf::ConversionType::Linear));
  conversion->Parameter(0, 0.0);
  conversion->Parameter(1, 1e-6);
  IChannel* count = AddChannel(*frames, "Count", ChannelDataType::UnsignedIntegerLe, 32);
  AddMaster(*marks);
  IChannel* mark = AddChannel(*marks, "Mark", ChannelDataType::UnsignedIntegerLe, 32);
  ASSERT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart);
  // Frames are 1,234,567 ns apart, which is not a whole number of microseconds: k = 1 is 1234.567
  // µs and should store raw 1235.
  const auto frameTime = [](uint32_t k) { return kStart + uint64_t{k} * 1'234'567; };
  // Marks come 500 ns after their frame and use the seconds-coded master of AddMaster.
  const auto markTime = [&](uint32_t k) { return frameTime(k) + 500; };
  std::vector<uint32_t> marked;
  for (uint32_t k = 0; k < 300; ++k) {
    // 150 frames alone, then a mark behind every seventh frame.
    writer->SaveSample(*frames, frameTime(k),
                       [&](uint8_t* record) { std::memcpy(record + count->ByteOffset(), &k, 4); });
    if (k >= 150 && k % 7 == 0) {
      writer->SaveSample(*marks, markTime(k),
                         [&](uint8_t* record) { std::memcpy(record + mark->ByteOffset(), &k, 4); });
      marked.push_back(k);
    }
  }
  writer->StopMeasurement(kNoStop);
  ASSERT_TRUE(writer->FinalizeMeasurement());

  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  const auto& framesRead = read.data_groups.at(0).groups.at(0);
  const auto& marksRead = read.data_groups.at(0).groups.at(1);
  ASSERT_EQ(framesRead.samples.size(), 300U);
  ASSERT_EQ(marksRead.samples.size(), marked.size());
  for (uint32_t k = 0; k < 300; ++k) {
    SCOPED_TRACE(k);
    const double seconds = static_cast<double>(frameTime(k) - kStart) / 1e9;
    // The expected raw value is the time in microseconds rounded to the nearest whole one.
    const double raw = std::round(seconds / 1e-6);
    EXPECT_EQ(framesRead.Value(k, "Count").number, static_cast<double>(k));
    EXPECT_EQ(framesRead.Value(k, "Time").number, raw);  // the nearest microsecond
  }
  for (size_t index = 0; index < marked.size(); ++index) {
    const uint32_t k = marked[index];
    EXPECT_EQ(marksRead.Value(index, "Mark").number, static_cast<double>(k));
    // The marks' master reads back as seconds since the start, kept as a double rather than
    // rounded.
    EXPECT_EQ(marksRead.Value(index, "Time").number,
              static_cast<double>(markTime(k) - kStart) / 1e9);
  }
}

// Compressed data: HL -> DL -> DZ fields as laid out in the file.
struct DzFields {
  std::string original_type;
  // Zip type 0 is deflate, the value these tests expect.
  uint64_t zip_type = 0;
  uint64_t zip_parameter = 0;
  uint64_t original_length = 0;
};

DzFields ReadDz(const std::vector<uint8_t>& bytes, uint64_t position) {
  // A DZ block has no links, so its data starts at 24: original type in 2 bytes, zip type at 26,
  // parameter at 28 and original length at 32.
  DzFields fields;
  fields.original_type = std::string(bytes.begin() + static_cast<std::ptrdiff_t>(position) + 24,
                                     bytes.begin() + static_cast<std::ptrdiff_t>(position) + 26);
  fields.zip_type = GetLe(bytes, position + 26, 1);
  fields.zip_parameter = GetLe(bytes, position + 28, 4);
  fields.original_length = GetLe(bytes, position + 32, 8);
  return fields;
}

struct DlFields {
  uint64_t next = 0;
  std::vector<uint64_t> blocks;
  std::vector<uint64_t> offsets;
  uint64_t flags = 0;
};

DlFields ReadDl(const std::vector<uint8_t>& bytes, uint64_t position) {
  DlFields fields;
  // Link 0 is the next DL; links 1 onward are its data blocks.
  const uint64_t links = GetLe(bytes, position + 16, 8);
  fields.next = GetLe(bytes, position + 24, 8);
  for (uint64_t link = 1; link < links; ++link) {
    fields.blocks.push_back(GetLe(bytes, position + 24 + 8 * link, 8));
  }
  // The data section follows the links: a flags byte, the block count 4 bytes in, then one 8-byte
  // offset per block when the flags are 0.
  const uint64_t data = position + 24 + 8 * links;
  fields.flags = GetLe(bytes, data, 1);
  const uint64_t count = GetLe(bytes, data + 4, 4);
  // The stored count must match the number of data-block links.
  EXPECT_EQ(count, fields.blocks.size());
  for (uint64_t index = 0; index < count; ++index) {
    fields.offsets.push_back(GetLe(bytes, data + 8 + 8 * index, 8));
  }
  return fields;
}

/// The first DL of the data group's HL, after checking the HL fields.
uint64_t FirstList(const std::vector<uint8_t>& bytes, uint64_t dg) {
  // The data group must link an HL block with flags 0 and zip type 0. Its link 0 is the first DL.
  const uint64_t hl = DataLink(bytes, dg);
  EXPECT_EQ(Id4(bytes, hl), "##HL");
  EXPECT_EQ(GetLe(bytes, hl + 32, 2), 0U);  // flags
  EXPECT_EQ(GetLe(bytes, hl + 34, 1), 0U);  // deflate
  return GetLe(bytes, hl + 24, 8);
}

TEST(Mdf4WriterTest, CompressedRecordsFillDeflatedBlocksOfOneList) {
  constexpr uint64_t kSamples = 10'000;
  // Time 8, index 4 and raw 988 make 1000-byte records, with no record id.
  constexpr size_t kRawSize = 988;  // records of 1000 bytes
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
  ASSERT_TRUE(writer->Init(buffer));
  writer->Compression(true);
  IChannelGroup* group = writer->CreateDataGroup()->CreateChannelGroup("Bulk");
  AddMaster(*group);
  IChannel* index = AddChannel(*group, "Index", ChannelDataType::UnsignedIntegerLe, 32);
  IChannel* raw = AddChannel(*group, "Raw", ChannelDataType::ByteArray, 8 * kRawSize);
  ASSERT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart);
  for (uint64_t i = 0; i < kSamples; ++i) {
    index->SetChannelValue(static_cast<uint32_t>(i));
    raw->SetChannelValue(Raw(i, kRawSize));
    writer->SaveSample(*group, kStart + i * kMs);
  }
  writer->StopMeasurement(kNoStop);
  ASSERT_TRUE(writer->FinalizeMeasurement());

  const std::vector<uint8_t>& bytes = buffer->Bytes();
  const auto blocks = test_support::WalkBlocks(bytes);
  const auto dgs = BlocksOfType(blocks, "##DG");
  ASSERT_EQ(dgs.size(), 1U);
  const uint64_t dl = FirstList(bytes, dgs[0]);
  ASSERT_EQ(Id4(bytes, dl), "##DL");
  const DlFields list = ReadDl(bytes, dl);
  EXPECT_EQ(list.next, 0U);
  EXPECT_EQ(list.flags, 0U);
  ASSERT_EQ(list.blocks.size(), 3U);
  // Each DZ holds 3999 whole records, 3,999,000 bytes; the last holds the remaining 2002.
  EXPECT_EQ(list.offsets, (std::vector<uint64_t>{0, 3'999'000, 7'998'000}));
  const uint64_t lengths[] = {3'999'000, 3'999'000, 2'002'000};
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(Id4(bytes, list.blocks[k]), "##DZ");
    const DzFields dz = ReadDz(bytes, list.blocks[k]);
    EXPECT_EQ(dz.original_type, "DT");
    EXPECT_EQ(dz.zip_type, 0U);
    EXPECT_EQ(dz.zip_parameter, 0U);
    EXPECT_EQ(dz.original_length, lengths[k]);
  }

  const test_support::ReadFile read = test_support::ReadBack(bytes);
  ASSERT_EQ(read.data_groups.size(), 1U);
  const auto& bulk = read.data_groups[0].groups.at(0);
  EXPECT_EQ(bulk.nof_samples, kSamples);
  ASSERT_EQ(bulk.samples.size(), kSamples);
  // Every 997th sample is spot-checked, the last being 9970, so the final sample is checked
  // separately below.
  for (uint64_t i = 0; i < kSamples; i += 997) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bulk.Value(i, "Index").number, static_cast<double>(i));
    EXPECT_EQ(bulk.Value(i, "Raw").bytes, Raw(i, kRawSize));
    EXPECT_NEAR(bulk.Value(i, "Time").number, 0.001 * static_cast<double>(i), 1e-12);
  }
  EXPECT_EQ(bulk.Value(kSamples - 1, "Index").number, static_cast<double>(kSamples - 1));
}

TEST(Mdf4WriterTest, EveryCompressedPassAddsOneListWithContinuedOffsets) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  QueueWriter writer;
  ASSERT_TRUE(writer.Init(buffer));
  writer.Compression(true);
  IChannelGroup* group = writer.CreateDataGroup()->CreateChannelGroup("Small");
  AddMaster(*group);
  IChannel* value = AddChannel(*group, "Value", ChannelDataType::UnsignedIntegerLe, 32);
  ASSERT_TRUE(writer.InitMeasurement());
  // Bytes written by the configuration; while measuring, nothing more may appear until a pass
  // writes.
  const size_t configuration = buffer->Bytes().size();
  writer.StartMeasurement(kStart);
  uint32_t next = 0;
  auto save = [&](int count) {
    for (int k = 0; k < count; ++k, ++next) {
      value->SetChannelValue(next);
      writer.SaveSample(*group, kStart + next * kMs);
    }
  };
  save(5);
  writer.Flush();  // less than a block queued: nothing written while measuring
  EXPECT_EQ(buffer->Bytes().size(), configuration);
  EXPECT_EQ(writer.NofQueuedSamples(), 5U);
  // A final pass writes even a small queue: five 12-byte records, 60 bytes.
  writer.Pass(true);
  save(20);
  // Twenty records, 240 bytes, go into a second DL linked from the first, continuing at offset 60.
  writer.Pass(true);
  writer.Pass(true);  // an empty queue adds nothing
  writer.StopMeasurement(kNoStop);
  ASSERT_TRUE(writer.FinalizeMeasurement());

  const std::vector<uint8_t>& bytes = buffer->Bytes();
  const auto blocks = test_support::WalkBlocks(bytes);
  const uint64_t dl1 = FirstList(bytes, BlocksOfType(blocks, "##DG").at(0));
  const DlFields first = ReadDl(bytes, dl1);
  ASSERT_EQ(first.blocks.size(), 1U);
  EXPECT_EQ(first.offsets, (std::vector<uint64_t>{0}));
  // 5 records of 12 bytes: a small tail stays a plain DT block.
  ASSERT_EQ(Id4(bytes, first.blocks[0]), "##DT");
  EXPECT_EQ(GetLe(bytes, first.blocks[0] + 8, 8), 24U + 60);
  ASSERT_NE(first.next, 0U);
  const DlFields second = ReadDl(bytes, first.next);
  EXPECT_EQ(second.next, 0U);
  ASSERT_EQ(second.blocks.size(), 1U);
  EXPECT_EQ(second.offsets, (std::vector<uint64_t>{60}));
  ASSERT_EQ(Id4(bytes, second.blocks[0]), "##DZ");
  EXPECT_EQ(ReadDz(bytes, second.blocks[0]).original_length, 240U);

  const test_support::ReadFile read = test_support::ReadBack(bytes);
  const auto& small = read.data_groups.at(0).groups.at(0);
  // Both passes' records read back as one run of 25 samples.
  EXPECT_EQ(small.nof_samples, 25U);
  ASSERT_EQ(small.samples.size(), 25U);
  for (uint32_t i = 0; i < 25; ++i) {
    EXPECT_EQ(small.Value(i, "Value").number, static_cast<double>(i));
  }
}

TEST(Mdf4WriterTest, SampleOfAWholeBlockNeverLeavesAnEmptyBlock) {
  // One record of 4,000,000 bytes with no master and no record id; each record fills a DZ block of
  // its own.
  constexpr size_t kHuge = 4'000'000;
  auto buffer = std::make_shared<MemoryStreamBuf>();
  Mdf4Writer writer;
  ASSERT_TRUE(writer.Init(buffer));
  writer.Compression(true);
  IChannelGroup* group = writer.CreateDataGroup()->CreateChannelGroup("Huge");
  IChannel* raw = AddChannel(*group, "Raw", ChannelDataType::ByteArray, 8 * kHuge);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  for (uint64_t i = 0; i < 2; ++i) {
    raw->SetChannelValue(Raw(i, kHuge));
    writer.SaveSample(*group, kStart + i);
  }
  writer.StopMeasurement(kNoStop);
  ASSERT_TRUE(writer.FinalizeMeasurement());

  const std::vector<uint8_t>& bytes = buffer->Bytes();
  const auto blocks = test_support::WalkBlocks(bytes);
  const DlFields list = ReadDl(bytes, FirstList(bytes, BlocksOfType(blocks, "##DG").at(0)));
  ASSERT_EQ(list.blocks.size(), 2U);
  // The second block starts at exactly one record's length.
  EXPECT_EQ(list.offsets, (std::vector<uint64_t>{0, kHuge}));
  for (const uint64_t block : list.blocks) {
    ASSERT_EQ(Id4(bytes, block), "##DZ");
    EXPECT_EQ(ReadDz(bytes, block).original_length, kHuge);
  }
  const test_support::ReadFile read = test_support::ReadBack(bytes);
  const auto& huge = read.data_groups.at(0).groups.at(0);
  ASSERT_EQ(huge.samples.size(), 2U);
  EXPECT_EQ(huge.Value(1, "Raw").bytes, Raw(1, kHuge));
}

}  // namespace

namespace {

// A disk that fills up under a compressed pass: the pass fails, takes back what it counted (the
// group's samples, the data-list offset, the list it began), and the measurement reports it.
TEST(Mdf4WriterTest, ACompressedPassThatFailsTakesBackWhatItCounted) {
  // A QueueWriter, so passes can be run and watched without the worker.
  auto buffer = std::make_shared<MemoryStreamBuf>();
  QueueWriter writer;
  ASSERT_TRUE(writer.Init(buffer));
  writer.Compression(true);
  IChannelGroup* group = writer.CreateDataGroup()->CreateChannelGroup("Full");
  AddMaster(*group);
  IChannel* value = AddChannel(*group, "Value", ChannelDataType::UnsignedIntegerLe, 32);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  for (uint32_t k = 0; k < 50; ++k) {
    value->SetChannelValue(k);
    writer.SaveSample(*group, kStart + k * kMs);
  }
  writer.Pass(false);  // the first list fits
  EXPECT_EQ(group->NofSamples(), 50U);
  const auto* dg = writer.LastDataGroup();
  ASSERT_NE(dg, nullptr);
  // The data group's last block is the HL the compressed pass created, holding one DL so far.
  const auto* header_list =
      dynamic_cast<const mdf::detail::Hl4Block*>(dg->DataBlocks().back().get());
  ASSERT_NE(header_list, nullptr);
  EXPECT_EQ(header_list->DataBlocks().size(), 1U);

  // MaxSize lets only 40 more bytes be written.
  buffer->MaxSize(buffer->Bytes().size() + 40);  // the disk is full
  for (uint32_t k = 50; k < 100; ++k) {
    value->SetChannelValue(k);
    writer.SaveSample(*group, kStart + k * kMs);
  }
  // The failing pass throws, and must leave the sample count and list count as they were before
  // it.
  EXPECT_THROW(writer.Pass(false), std::runtime_error);
  EXPECT_EQ(group->NofSamples(), 50U);
  EXPECT_EQ(header_list->DataBlocks().size(), 1U);

  // The worker meets the same full disk: the measurement fails and its queue is dropped.
  for (uint32_t k = 100; k < 150; ++k) {
    value->SetChannelValue(k);
    writer.SaveSample(*group, kStart + k * kMs);
  }
  writer.StopMeasurement(kNoStop);
  // The worker's pass at finalise meets the same limit: the measurement reports failure and the
  // queue is emptied.
  EXPECT_FALSE(writer.FinalizeMeasurement());
  EXPECT_TRUE(writer.IsSaveFailed());
  EXPECT_EQ(writer.NofQueuedSamples(), 0U);
}

// An attachment whose file is missing costs only itself in a new file: the
// samples, the other attachments and the links to them are written, the links
// to it dropped, and FinalizeMeasurement returns the failure. A file read from
// disk refuses such an attachment and keeps its bytes.
TEST(Mdf4WriterTest, AnAttachmentWhoseFileIsMissingCostsOnlyItself) {
  struct Case {
    const char* name;
    bool embedded;
    bool compressed;
  };
  // The missing file is tested as a referenced file, an embedded one and a compressed embedded
  // one.
  const std::vector<Case> cases = {
      {"referenced", false, false}, {"embedded", true, false}, {"compressed", true, true}};
  const std::string path = TempPath("leftout.mf4");
  const std::vector<std::string> files = {TempPath("first.dbc"), TempPath("missing.dbc"),
                                          TempPath("third.dbc")};
  const std::string& missing = files[1];
  // The first and third files exist with known text; the middle one is removed so it is missing.
  std::ofstream(files[0], std::ios::binary) << "first file";
  std::ofstream(files[2], std::ios::binary) << "third file";
  std::filesystem::remove(missing);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    // The log is fresh for each case so that its exact lines can be compared below.
    test_support::MdfErrorLog log;
    {
      auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
      ASSERT_TRUE(writer->Init(path));
      mdf::IHeader* header = writer->Header();
      mdf::IEvent* event = header->CreateEvent();
      event->Name("Marker");
      for (const std::string& file : files) {
        mdf::IAttachment* attachment = header->CreateAttachment();
        attachment->FileName(file);
        attachment->IsEmbedded(c.embedded);
        attachment->IsCompressed(c.compressed);
        // The event links all three attachments; the channel below links only the first and the
        // missing one.
        event->AddAttachment(attachment);
      }
      IChannelGroup* group = writer->CreateDataGroup()->CreateChannelGroup("G");
      AddMaster(*group);
      IChannel* value = AddChannel(*group, "V", ChannelDataType::UnsignedIntegerLe, 16);
      value->AddAttachmentReference(header->Attachments()[0]);
      value->AddAttachmentReference(header->Attachments()[1]);

      // Configuration still succeeds; the missing file surfaces only as a failed
      // FinalizeMeasurement.
      EXPECT_TRUE(writer->InitMeasurement());
      SaveFiveSamples(*writer, *group, *value);
      EXPECT_FALSE(writer->FinalizeMeasurement());
    }
    // Exactly three lines, in order: the attachment itself, then the event's link, then the
    // channel's link.
    EXPECT_EQ(
        log.lines,
        (std::vector<std::string>{
            "Attachment left out of the file. Error: No such file or directory, File: " + missing,
            "The EV block 'Marker' drops its link to an attachment left out of the file. "
            "File: " +
                missing,
            "The CN block 'V' drops its link to an attachment left out of the file. File: " +
                missing}));

    test_support::WalkBlocks(FileBytes(path));  // nothing written of the one left out
    const test_support::ReadFile read = test_support::ReadBack(path);
    ExpectFiveSamples(read);
    const std::vector<mdf::IAttachment*> attachments = read.Header().Attachments();
    // Only the two present files were written, in their original order.
    ASSERT_EQ(attachments.size(), 2U);
    EXPECT_EQ(attachments[0]->FileName(), files[0]);
    EXPECT_EQ(attachments[1]->FileName(), files[2]);
    if (c.embedded) {
      MemoryStreamBuf third;
      // For embedded storage, the third attachment's data must come back as the text written to
      // it.
      ASSERT_TRUE(read.reader->ExportAttachmentData(*attachments[1], third));
      EXPECT_EQ(std::string(third.Bytes().begin(), third.Bytes().end()), "third file");
    }
    ASSERT_EQ(read.Header().Events().size(), 1U);
    EXPECT_EQ(read.Header().Events()[0]->Attachments(),
              (std::vector<const mdf::IAttachment*>{attachments[0], attachments[1]}));
    const IChannel* channel = read.Header().DataGroups()[0]->ChannelGroups()[0]->FindChannel("V");
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->AttachmentList(), std::vector<const mdf::IAttachment*>{attachments[0]});
  }

  // The file stands now: an attachment whose file is missing is refused.
  const std::vector<uint8_t> before = FileBytes(path);
  {
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    ASSERT_TRUE(writer->Init(path));
    writer->Header()->CreateAttachment()->FileName(missing);
    test_support::MdfErrorLog log;
    EXPECT_FALSE(writer->InitMeasurement());
    EXPECT_FALSE(writer->FinalizeMeasurement());
    // The refusal is logged with the reason and the missing path, and the file is compared byte
    // for byte below.
    EXPECT_TRUE(log.Mentions("cannot take the change: "));
    EXPECT_TRUE(log.Mentions("No such file or directory, File: " + missing));
  }
  EXPECT_EQ(FileBytes(path), before);
  for (const std::string& file : {path, files[0], files[2]}) {
    std::filesystem::remove(file);
  }
}

// A hierarchy's element references, whether made before the measurement (its
// blocks then written before the data groups they name) or after it, are read
// back with the blocks they name; one to a block of another file cannot be
// written: said, and the measurement fails with its samples kept.
TEST(Mdf4WriterTest, AHierarchyIsWrittenWithItsReferences) {
  struct Case {
    const char* name;
    bool after_init;
    bool foreign;
  };
  const std::vector<Case> cases = {
      {"made before the measurement", false, false},
      {"made after its start", true, false},
      {"naming a channel of another file", false, true},
  };
  const std::string path = TempPath("hierarchy.mf4");
  mdf::detail::Mdf4File other;
  // A channel owned by a separate file object, so a reference to it cannot be written into this
  // file.
  IChannel* foreign = AddMaster(*other.Header()->CreateDataGroup()->CreateChannelGroup("Other"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    test_support::MdfErrorLog log;
    {
      auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
      ASSERT_TRUE(writer->Init(path));
      IDataGroup* dg = writer->CreateDataGroup();
      IChannelGroup* group = dg->CreateChannelGroup("G");
      AddMaster(*group);
      IChannel* value = AddChannel(*group, "V", ChannelDataType::UnsignedIntegerLe, 16);
      // The top element references a channel, or the foreign one; the child references only the
      // group, with a null channel.
      const auto make_tree = [&] {
        mdf::IChannelHierarchy* top = writer->Header()->CreateChannelHierarchy();
        top->Name("Engine");
        top->AddElementReference({dg, group, c.foreign ? foreign : value});
        mdf::IChannelHierarchy* child = top->CreateChannelHierarchy();
        child->Name("Group");
        child->AddElementReference({dg, group, nullptr});
      };
      if (!c.after_init) {
        make_tree();
      }
      ASSERT_TRUE(writer->InitMeasurement());
      if (c.after_init) {
        make_tree();
      }
      SaveFiveSamples(*writer, *group, *value);
      // Finalise fails only in the foreign case, and the samples are still written then.
      EXPECT_EQ(writer->FinalizeMeasurement(), !c.foreign);
    }
    const test_support::ReadFile read = test_support::ReadBack(path);
    ExpectFiveSamples(read);
    const IDataGroup* read_dg = read.Header().DataGroups()[0];
    const IChannelGroup* read_group = read_dg->ChannelGroups()[0];
    const std::vector<mdf::IChannelHierarchy*> tops = read.Header().ChannelHierarchies();
    ASSERT_EQ(tops.size(), 1U);
    // The expected log line names the top block by the hex index it has in the file read back.
    EXPECT_EQ(log.lines, c.foreign ? std::vector<std::string>{"The CH block 'Engine' at " +
                                                              mdf::ToHexString(tops[0]->Index()) +
                                                              " drops its reference to a channel "
                                                              "(element 0, link 6): the block is "
                                                              "not one of this file"}
                                   : std::vector<std::string>{});
    const IChannel* read_value = c.foreign ? nullptr : read_group->FindChannel("V");
    EXPECT_EQ(tops[0]->ElementReferences(),
              (std::vector<mdf::ElementReference>{{read_dg, read_group, read_value}}));
    ASSERT_EQ(tops[0]->ChannelHierarchies().size(), 1U);
    EXPECT_EQ(tops[0]->ChannelHierarchies()[0]->ElementReferences(),
              (std::vector<mdf::ElementReference>{{read_dg, read_group, nullptr}}));
  }
  std::filesystem::remove(path);
}

}  // namespace

namespace {

/// A memory file that keeps a copy of itself after every write: each copy is
/// what a kill at that moment leaves on disk.
class SnapshotBuf : public MemoryStreamBuf {
 public:
  // One full copy of the buffer per xsputn call, appended in write order.
  std::vector<std::vector<uint8_t>> snapshots;

 protected:
  std::streamsize xsputn(const char* src, std::streamsize count) override {
    // The write goes through first, so each snapshot already includes the bytes just written.
    const std::streamsize written = MemoryStreamBuf::xsputn(src, count);
    snapshots.push_back(Bytes());
    return written;
  }
};

/// Runs the save passes itself, between the worker's (which sleeps for 10 s
/// while the queue is short).
class PassWriter : public Mdf4Writer {
 public:
  void Pass() {
    // Staged records are flushed first. Then, with the lock held, a compressed final pass or a
    // plain SaveQueue runs, whichever the writer's compression setting selects.
    FlushStaged();
    std::unique_lock lock(locker_);
    if (Compression()) {
      WriteCompressedQueue(lock, true);
    } else {
      SaveQueue(lock);
    }
  }
};

// The texts of a Vlsd channel wait in memory for FinalizeMeasurement, while
// the records are written pass by pass: a kill at any moment must leave a file
// that counts only records whose texts it holds.
TEST(Mdf4WriterTest, AKillAtAnyMomentLeavesOnlyRecordsWithTheirTextsCounted) {
  constexpr uint32_t kPasses = 3;
  constexpr uint32_t kPerPass = 30;
  for (const bool compression : {false, true}) {
    SCOPED_TRACE(compression ? "compressed" : "plain");
    auto buffer = std::make_shared<SnapshotBuf>();
    PassWriter writer;
    ASSERT_TRUE(writer.Init(buffer));
    writer.Compression(compression);
    IDataGroup* dg = writer.CreateDataGroup();
    IChannelGroup* group = dg->CreateChannelGroup("Names");
    AddMaster(*group);
    IChannel* count = AddChannel(*group, "Count", ChannelDataType::UnsignedIntegerLe, 32);
    IChannel* name = AddChannel(*group, "Name", ChannelDataType::StringUtf8, 64, ChannelType::Vlsd);
    ASSERT_TRUE(writer.InitMeasurement());
    // Snapshots taken during configuration are skipped; the kill checks start at the first write
    // of the measurement.
    const size_t configured = buffer->snapshots.size();
    writer.StartMeasurement(kStart);
    uint32_t n = 0;
    for (uint32_t pass = 0; pass < kPasses; ++pass) {
      for (uint32_t k = 0; k < kPerPass; ++k, ++n) {
        count->SetChannelValue(n);
        name->SetChannelValue("name " + std::to_string(n));
        // Each sample has a distinct text, so a count that ran ahead of the written texts would
        // show as a mismatch.
        writer.SaveSample(*group, kStart + n * kMs);
      }
      writer.Pass();
    }
    writer.StopMeasurement(kNoStop);
    ASSERT_TRUE(writer.FinalizeMeasurement());
    ASSERT_GT(buffer->snapshots.size(), configured);

    for (size_t index = configured; index < buffer->snapshots.size(); ++index) {
      SCOPED_TRACE(testing::Message() << "killed after write " << index);
      const test_support::ReadFile read = test_support::ReadBack(buffer->snapshots[index]);
      ASSERT_EQ(read.data_groups.size(), 1U);
      const test_support::ReadChannelGroup& names = read.data_groups[0].groups.at(0);
      // The count stored in the snapshot must equal the records actually read, so no counted
      // record lacks its data.
      ASSERT_EQ(names.samples.size(), names.nof_samples);
      for (size_t sample = 0; sample < names.samples.size(); ++sample) {
        const test_support::ReadValue& text = names.Value(sample, "Name");
        ASSERT_TRUE(text.valid) << sample;
        // Every counted record's text must be present and belong to that record, in order.
        ASSERT_EQ(text.text, "name " + std::to_string(sample));
        ASSERT_EQ(names.Value(sample, "Count").number, static_cast<double>(sample));
      }
    }
    const test_support::ReadFile done = test_support::ReadBack(buffer->Bytes());
    // After finalising, all 90 samples are counted.
    EXPECT_EQ(done.data_groups.at(0).groups.at(0).nof_samples, kPasses * kPerPass);
  }
}

// While it measures, the file says that it is being written, with the flags that ask readers to
// count the records themselves: a kill in the middle of a commit leaves counts half written. The
// counts are committed pass by pass all the same, and the library reads every record saved
// before the pass; counts that wait for signal data count none until it is written. The
// finalised file carries none of it.
TEST(Mdf4WriterTest, AMeasurementMarksTheFileAsBeingWrittenUntilItIsFinalised) {
  enum class Kind { Numbers, Frames, Texts };
  struct Case {
    const char* name;
    Kind kind;
    bool compression;
    uint16_t flags;  ///< while measuring
  };
  const Case cases[] = {
      {"plain", Kind::Numbers, false, 0x01},
      {"compressed", Kind::Numbers, true, 0x01},
      {"payloads in a VLSD group", Kind::Frames, false, 0x21},
      {"texts in signal data", Kind::Texts, false, 0x01},
  };
  constexpr uint32_t kPerPass = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = std::make_shared<MemoryStreamBuf>();
    PassWriter writer;
    ASSERT_TRUE(writer.Init(buffer));
    writer.Compression(c.compression);
    IChannelGroup* group = nullptr;
    IChannel* value = nullptr;
    // A CAN bus log configuration with VLSD storage creates its own groups; the data-frame group
    // is then looked up by name.
    if (c.kind == Kind::Frames) {
      writer.BusType(mdf::MdfBusType::Can);
      writer.StorageType(mdf::MdfStorageType::Vlsd);
      ASSERT_TRUE(writer.CreateBusLogConfiguration());
      group = writer.Header()->LastDataGroup()->FindChannelGroup("CAN_DataFrame");
    } else {
      group = writer.CreateDataGroup()->CreateChannelGroup("Group");
      AddMaster(*group);
      value = c.kind == Kind::Texts
                  ? AddChannel(*group, "Value", ChannelDataType::StringUtf8, 64, ChannelType::Vlsd)
                  : AddChannel(*group, "Value", ChannelDataType::UnsignedIntegerLe, 32);
    }
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(writer.InitMeasurement());
    writer.StartMeasurement(kStart);
    const auto save = [&](uint32_t n) {
      if (c.kind == Kind::Frames) {
        mdf::CanMessage message;
        message.MessageId(0x100 + n);
        // Data lengths cycle 0 to 8 with n % 9.
        message.DataBytes(std::vector<uint8_t>(n % 9, static_cast<uint8_t>(n)));
        writer.SaveCanMessage(*group, kStart + n * kMs, message);
        return;
      }
      if (c.kind == Kind::Texts) {
        value->SetChannelValue("text " + std::to_string(n));
      } else {
        value->SetChannelValue(n);
      }
      writer.SaveSample(*group, kStart + n * kMs);
    };
    for (uint32_t n = 0; n < kPerPass; ++n) {
      save(n);
    }
    // After one pass, the file in memory is read back while the measurement is still running.
    writer.Pass();
    const std::vector<uint8_t> measuring = buffer->Bytes();
    // While measuring, the file id is "UnFinMF " and the flags at byte 60 take the case's value.
    EXPECT_EQ(std::string(measuring.begin(), measuring.begin() + 8), "UnFinMF ");
    EXPECT_EQ(GetLe(measuring, 60, 2), c.flags);
    // Text samples count as none until FinalizeMeasurement writes their signal data; the other
    // cases count the 30 saved before the pass.
    const uint64_t counted_while_measuring = c.kind == Kind::Texts ? 0 : kPerPass;
    EXPECT_EQ(test_support::ReadBack(measuring).data_groups.at(0).groups.at(0).nof_samples,
              counted_while_measuring);

    for (uint32_t n = kPerPass; n < 2 * kPerPass; ++n) {
      save(n);
    }
    writer.StopMeasurement(kNoStop);
    ASSERT_TRUE(writer.FinalizeMeasurement());
    const std::vector<uint8_t> done = buffer->Bytes();
    // Finalised: the file id is back to "MDF     ", the flags are cleared and all 60 samples are
    // counted.
    EXPECT_EQ(std::string(done.begin(), done.begin() + 8), "MDF     ");
    EXPECT_EQ(GetLe(done, 60, 4), 0U);
    EXPECT_EQ(test_support::ReadBack(done).data_groups.at(0).groups.at(0).nof_samples,
              2 * kPerPass);
  }
}

// A standing file that the reader takes for an MDF 3 file (by its version
// number, whatever its format text says) or for no MDF file at all is not
// taken by the MDF 4 writer: written over as MDF 4, it would be lost.
TEST(Mdf4WriterTest, AStandingFileTheReaderTakesForNoMdf4FileIsNotWritten) {
  struct Case {
    const char* name;
    size_t offset;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"version number 330 under the format text 4.11", 28, std::string("\x4A\x01", 2),
       "The existing file is not an MDF 4 file. Version: 4.11, Version number: 330"},
      {"file id MDX", 0, "MDX     ", "The existing file is not an MDF file"},
  };
  // A standing file of the shared test shape, damaged by each case at the given offset.
  test_support::SharedBlockFileShape shape;
  shape.nof_channels = 2;
  shape.nof_entries = 4;
  const std::string path = TempPath("not_mdf4.mf4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> standing = test_support::SharedBlockFile(shape);
    std::copy(c.bytes.begin(), c.bytes.end(),
              standing.begin() + static_cast<std::ptrdiff_t>(c.offset));
    test_support::WriteFileBytes(path, standing);
    // The refusal is checked both with and without an InitMeasurement after the failed Init.
    for (const bool measuring : {true, false}) {
      const test_support::MdfErrorLog log;
      Mdf4Writer writer;
      EXPECT_FALSE(writer.Init(path));
      EXPECT_TRUE(log.Mentions(c.reason)) << (log.lines.empty() ? "" : log.lines.front());
      // A refused Init leaves no header for the caller to build on.
      EXPECT_EQ(writer.Header(), nullptr);
      if (measuring) {
        EXPECT_FALSE(writer.InitMeasurement());
      }
      EXPECT_FALSE(writer.FinalizeMeasurement());
    }
    // The standing file must be byte for byte as it was.
    EXPECT_EQ(FileBytes(path), standing);
  }
  std::filesystem::remove(path);
}

// A group configured into a standing file and finalised without a
// measurement is written with its record laid out as a measurement lays it
// out: no reader meets a group whose record is shorter than its channels
// (asammdf does not open such a file at all). Into a file marked as being
// written, the file finished is the one a finished file gets.
TEST(Mdf4WriterTest, AGroupFinalisedWithoutAMeasurementHasItsRecordLaidOut) {
  test_support::SharedBlockFileShape shape;
  shape.nof_channels = 3;
  shape.nof_entries = 4;
  shape.conversion = test_support::SharedConversionKind::Linear;
  const std::vector<uint8_t> finished = test_support::SharedBlockFile(shape);
  shape.unfinalized = true;  // counts and the data block's length left to readers
  const std::vector<uint8_t> marked = test_support::SharedBlockFile(shape);
  const std::string path = TempPath("finalised_only.mf4");
  std::vector<std::vector<uint8_t>> results;
  // The same group is added to a finished copy and to a copy marked as being written, each
  // finalised with no measurement.
  for (const std::vector<uint8_t>* original : {&finished, &marked}) {
    test_support::WriteFileBytes(path, *original);
    {
      Mdf4Writer writer;
      ASSERT_TRUE(writer.Init(path));
      IChannelGroup* group = writer.CreateDataGroup()->CreateChannelGroup("Added");
      AddMaster(*group);
      AddChannel(*group, "Count", ChannelDataType::UnsignedIntegerLe, 16);
      AddChannel(*group, "Level", ChannelDataType::FloatLe, 32);
      ASSERT_TRUE(writer.FinalizeMeasurement());
    }
    results.push_back(FileBytes(path));
  }
  std::filesystem::remove(path);
  // Both runs must produce identical files.
  EXPECT_EQ(results[1], results[0]) << "the marked file is finished otherwise";

  const test_support::ReadFile before = test_support::ReadBack(finished);
  const test_support::ReadFile read = test_support::ReadBack(results[0]);
  EXPECT_EQ(std::string(results[0].begin(), results[0].begin() + 8), "MDF     ");
  ASSERT_EQ(read.data_groups.size(), 2U);
  const auto& old_group = read.data_groups[0].groups.at(0);
  const auto& old_before = before.data_groups.at(0).groups.at(0);
  ASSERT_EQ(old_group.samples.size(), old_before.samples.size());
  // The standing group's values must survive unchanged beside the added group.
  for (size_t sample = 0; sample < old_group.samples.size(); ++sample) {
    for (const std::string& channel : old_before.channels) {
      EXPECT_EQ(old_group.Value(sample, channel).number, old_before.Value(sample, channel).number)
          << channel << " of record " << sample;
    }
  }
  const auto* added = dynamic_cast<const mdf::detail::Cg4Block*>(
      read.Header().DataGroups()[1]->ChannelGroups().at(0));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->NofSamples(), 0U);
  // The added group's record is laid out as a measurement would lay it out: time 8, Count 2 and
  // Level 4 bytes, at offsets 0, 8 and 10.
  EXPECT_EQ(added->NofDataBytes(), 8U + 2U + 4U);
  std::vector<uint32_t> offsets;
  for (const IChannel* channel : added->Channels()) {
    offsets.push_back(channel->ByteOffset());
  }
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 8, 10}));
}

}  // namespace

namespace {

/// A memory file whose next seek to its end fails, as a failed lseek does.
class SeekFailingBuf : public MemoryStreamBuf {
 public:
  bool fail_end_seek = false;

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    // The failure happens once: the flag is cleared, so later end seeks succeed.
    if (fail_end_seek && dir == std::ios_base::end) {
      fail_end_seek = false;
      // An offset of -1 is the streambuf convention for a failed seek.
      return pos_type(off_type(-1));
    }
    return MemoryStreamBuf::seekoff(offset, dir, which);
  }
};

// A compressed pass that fails takes back, in memory, every link it made that
// the file does not hold: the data list it began and the data group's link to
// it, or the link from the list before to its new list. Kept, a later write
// would link blocks that are not there, or append where such a link leads.
TEST(Mdf4WriterTest, ACompressedPassThatFailsKeepsNoLinkTheFileLacks) {
  auto buffer = std::make_shared<SeekFailingBuf>();
  QueueWriter writer;
  ASSERT_TRUE(writer.Init(buffer));
  writer.Compression(true);
  IChannelGroup* group = writer.CreateDataGroup()->CreateChannelGroup("Lists");
  AddMaster(*group);
  IChannel* value = AddChannel(*group, "Value", ChannelDataType::UnsignedIntegerLe, 32);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  const auto save = [&](uint32_t from) {
    for (uint32_t k = from; k < from + 20; ++k) {
      value->SetChannelValue(k);
      writer.SaveSample(*group, kStart + k * kMs);
    }
  };
  const auto* dg = writer.LastDataGroup();
  ASSERT_NE(dg, nullptr);

  save(0);
  buffer->fail_end_seek = true;  // before the pass writes anything
  EXPECT_THROW(writer.Pass(false), std::runtime_error);
  // The failed pass leaves no block in memory, and the data link stays zero.
  EXPECT_TRUE(dg->DataBlocks().empty());
  EXPECT_EQ(dg->Link(2), 0);

  save(20);
  writer.Pass(false);
  ASSERT_EQ(dg->DataBlocks().size(), 1U);
  const auto* header_list = dynamic_cast<const mdf::detail::Hl4Block*>(dg->DataBlocks()[0].get());
  ASSERT_NE(header_list, nullptr);
  // The next pass succeeds and links the data group to the new HL's index.
  EXPECT_EQ(dg->Link(2), header_list->Index());
  ASSERT_EQ(header_list->DataBlocks().size(), 1U);
  const mdf::detail::MdfBlock& first_list = *header_list->DataBlocks()[0];

  save(40);
  buffer->MaxSize(buffer->Bytes().size() + 16);  // the new list's blocks do not fit
  EXPECT_THROW(writer.Pass(false), std::runtime_error);
  EXPECT_EQ(header_list->DataBlocks().size(), 1U);
  // The failed pass removes the new list and the first list's next link, both in memory and in the
  // file bytes at Index + 24.
  EXPECT_EQ(first_list.Link(0), 0);
  EXPECT_EQ(GetLe(buffer->Bytes(), static_cast<size_t>(first_list.Index()) + 24, 8), 0U);
}

}  // namespace
