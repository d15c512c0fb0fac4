// Bus logger: the CAN bus-logging layout that CreateBusLogConfiguration
// builds, and files written from CAN messages read back through the reader
// and the channel observers, for each storage type, classic and FD payloads,
// uncompressed and compressed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mdf/canmessage.h"
#include "mdf/channelgroupflag.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfwriter.h"
#include "mdf4writer.h"
#include "mdfbuslogger.h"
#include "mdfreadback.h"
#include "memorystreambuf.h"

namespace {

using mdf::CanMessage;
using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::IDataGroup;
using mdf::MdfStorageType;
using mdf::MdfWriter;
using test_support::MemoryStreamBuf;

// Times are absolute nanoseconds. Read-back times are seconds since kStart, and kNoStop is the
// largest stop time.
constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();

/// Collects the library's log lines of severity Warning and above while alive.
struct LibraryLog {
  std::vector<std::string> lines;
  // The callback captures this, so the object must not be copied or outlive its registration. Only
  // Warning and higher severities are kept.
  LibraryLog() {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation&, mdf::MdfLogSeverity severity, const std::string& text) {
          if (severity >= mdf::MdfLogSeverity::Warning) {
            lines.push_back(text);
          }
        });
  }
  // Clearing the callback on destruction stops later library logs from writing into a destroyed
  // object.
  ~LibraryLog() { mdf::MdfLogStream::SetLogFunction1({}); }
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;
};

// Builds a bus-logger writer on the buffer for CAN with the given storage type and maximum
// payload, defaulting to classic 8 bytes. Init comes first because CreateBusLogConfiguration needs
// the header it creates.
std::unique_ptr<MdfWriter> NewBusLogger(const std::shared_ptr<MemoryStreamBuf>& buffer,
                                        MdfStorageType storage, uint32_t max_length = 8) {
  auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::MdfBusLogger);
  EXPECT_NE(dynamic_cast<mdf::detail::MdfBusLogger*>(writer.get()), nullptr);
  writer->Init(buffer);
  writer->BusType(mdf::MdfBusType::Can);
  writer->StorageType(storage);
  writer->MaxDataLength(max_length);
  return writer;
}

// Channel-group names in file order; VLSD payload groups show up as empty names.
std::vector<std::string> GroupNames(const IDataGroup& data_group) {
  std::vector<std::string> names;
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    names.push_back(group->Name());
  }
  return names;
}

// Channel names in the group's order, the master time channel first.
std::vector<std::string> ChannelNames(const IChannelGroup& group) {
  std::vector<std::string> names;
  for (const IChannel* channel : group.Channels()) {
    names.push_back(channel->Name());
  }
  return names;
}

// Three refusals, each logged once. Before Init there is no header. After Init a new writer's bus
// type prints as an empty name. LIN is named but still refused.
TEST(MdfBusLoggerTest, RefusesWithoutHeaderOrCanBus) {
  LibraryLog log;
  auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::MdfBusLogger);
  EXPECT_FALSE(writer->CreateBusLogConfiguration());
  writer->Init(std::make_shared<MemoryStreamBuf>());
  EXPECT_FALSE(writer->CreateBusLogConfiguration());  // a new writer has no bus type
  writer->BusType(mdf::MdfBusType::Lin);
  EXPECT_FALSE(writer->CreateBusLogConfiguration());
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "File/Header haven't been created yet. Improper use of function",
                "Bus type not supported. Bus Type: ", "Bus type not supported. Bus Type: LIN"}));
  EXPECT_TRUE(writer->Header()->DataGroups().empty());  // a refusal creates nothing
}

// With signal-data storage, four frame groups are made. Each starts with a master time channel "t"
// stored as an 8-byte little-endian float in seconds.
TEST(MdfBusLoggerTest, SignalDataLayout) {
  auto writer = NewBusLogger(std::make_shared<MemoryStreamBuf>(), MdfStorageType::SignalData);
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  const IDataGroup* data_group = writer->Header()->LastDataGroup();
  ASSERT_NE(data_group, nullptr);
  ASSERT_EQ(GroupNames(*data_group),
            (std::vector<std::string>{"CAN_DataFrame", "CAN_RemoteFrame", "CAN_ErrorFrame",
                                      "CAN_OverloadFrame"}));
  for (const IChannelGroup* group : data_group->ChannelGroups()) {
    EXPECT_EQ(group->Flags(), 6);
    EXPECT_EQ(group->PathSeparator(), u'.');
    const IChannel* time = group->Channels().front();
    EXPECT_EQ(time->Name(), "t");
    EXPECT_EQ(time->Type(), static_cast<uint8_t>(mdf::ChannelType::Master));
    EXPECT_EQ(time->Sync(), static_cast<uint8_t>(mdf::SyncType::Time));
    EXPECT_EQ(time->DataType(), static_cast<uint8_t>(mdf::ChannelDataType::FloatLe));
    EXPECT_EQ(time->DataBytes(), 8U);
    EXPECT_EQ(time->Unit(), "s");
  }

  const IChannelGroup& frames = *data_group->ChannelGroups()[0];
  EXPECT_EQ(
      ChannelNames(frames),
      (std::vector<std::string>{
          "t", "CAN_DataFrame", "CAN_DataFrame.BusChannel", "CAN_DataFrame.ID", "CAN_DataFrame.IDE",
          "CAN_DataFrame.DLC", "CAN_DataFrame.DataLength", "CAN_DataFrame.DataBytes",
          "CAN_DataFrame.Dir", "CAN_DataFrame.SRR", "CAN_DataFrame.EDL", "CAN_DataFrame.BRS",
          "CAN_DataFrame.ESI", "CAN_DataFrame.WakeUp", "CAN_DataFrame.SingleWire"}));
  struct Place {
    const char* name;
    uint32_t byte;
    uint16_t bit;
    uint32_t bits;
    uint32_t flags;
  };
  // Byte offset, bit offset, bit count and flags of each member within the record. ID takes 29
  // bits from byte 8 and IDE is bit 7 of byte 11, the top bit of that 32-bit field. BusChannel is
  // the high nibble and DLC the low nibble of byte 12. DataLength reads the same 4 bits as DLC.
  // DataBytes is a 64-bit field at byte 14.
  const Place places[] = {
      {"CAN_DataFrame.BusChannel", 12, 4, 4, 0x408}, {"CAN_DataFrame.ID", 8, 0, 29, 0x400},
      {"CAN_DataFrame.IDE", 11, 7, 1, 0x400},        {"CAN_DataFrame.DLC", 12, 0, 4, 0x400},
      {"CAN_DataFrame.DataLength", 12, 0, 4, 0x400}, {"CAN_DataFrame.DataBytes", 14, 0, 64, 0x400},
      {"CAN_DataFrame.SingleWire", 13, 6, 1, 0x400}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    const IChannel* channel = frames.FindChannel(place.name);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->ByteOffset(), place.byte);
    EXPECT_EQ(channel->BitOffset(), place.bit);
    EXPECT_EQ(channel->BitCount(), place.bits);
    EXPECT_EQ(channel->Flags(), place.flags);
  }
  const IChannel* frame = frames.FindChannel("CAN_DataFrame");
  EXPECT_EQ(frame->DataType(), static_cast<uint8_t>(mdf::ChannelDataType::ByteArray));
  EXPECT_EQ(frame->DataBytes(), 14U);
  EXPECT_EQ(frame->Flags(), 0x400U);
  // The 4-bit BusChannel field gives a range ending at 2^4 - 1 = 15.
  const auto range = frames.FindChannel("CAN_DataFrame.BusChannel")->Range();
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->second, 15.0);
  const IChannel* payload = frames.FindChannel("CAN_DataFrame.DataBytes");
  EXPECT_EQ(payload->Type(), static_cast<uint8_t>(mdf::ChannelType::Vlsd));
  EXPECT_EQ(payload->VlsdRecordId(), 0U);

  // DataLength turns the DLC into a byte count with a value-to-value table of 16 key/value pairs,
  // 32 parameters in all. Pair 13 sits at parameters 26 and 27 and maps DLC 13 to 32 bytes.
  const mdf::IChannelConversion* length =
      frames.FindChannel("CAN_DataFrame.DataLength")->ChannelConversion();
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->Type(), static_cast<uint8_t>(mdf::ConversionType::ValueToValue));
  ASSERT_EQ(length->Parameters().size(), 32U);
  EXPECT_EQ(length->Parameter(uint16_t{26}), 13.0);
  EXPECT_EQ(length->Parameter(uint16_t{27}), 32.0);
  // Error frames hold at most 8 bytes here: their DLC is their length.
  EXPECT_EQ(data_group->ChannelGroups()[2]->FindChannel(".DataLength")->ChannelConversion(),
            nullptr);
  // Overload frames carry no identifier or payload, only the bus channel and direction.
  EXPECT_EQ(ChannelNames(*data_group->ChannelGroups()[3]),
            (std::vector<std::string>{"t", "CAN_OverloadFrame", "CAN_OverloadFrame.BusChannel",
                                      "CAN_OverloadFrame.Dir"}));
}

// With VLSD storage, each group that carries a payload (data and error frames) is followed by an
// unnamed payload group. That group's record id is one above its frame group's, and DataBytes'
// VlsdRecordId points to it.
TEST(MdfBusLoggerTest, VlsdGroupsFollowTheirFrameGroups) {
  auto writer = NewBusLogger(std::make_shared<MemoryStreamBuf>(), MdfStorageType::Vlsd);
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  // Made again on the same empty data group: found by name, nothing doubled.
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  ASSERT_EQ(writer->Header()->DataGroups().size(), 1U);
  const IDataGroup& data_group = *writer->Header()->LastDataGroup();
  const std::vector<IChannelGroup*> groups = data_group.ChannelGroups();
  ASSERT_EQ(GroupNames(data_group),
            (std::vector<std::string>{"CAN_DataFrame", "", "CAN_RemoteFrame", "CAN_ErrorFrame", "",
                                      "CAN_OverloadFrame"}));
  for (const size_t frame : {size_t{0}, size_t{3}}) {
    const IChannelGroup& vlsd = *groups[frame + 1];
    EXPECT_EQ(vlsd.Flags(), static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd));
    EXPECT_EQ(vlsd.RecordId(), groups[frame]->RecordId() + 1);
    EXPECT_EQ(groups[frame]->FindChannel(".DataBytes")->VlsdRecordId(), vlsd.RecordId());
  }
  // Error frames carry 18 channels, counting t and the frame itself.
  EXPECT_EQ(ChannelNames(*groups[3]).size(), 18U);
}

// With MLSD storage, the payload sits inside each data and error record, so record size follows
// the maximum data length. A 64-byte maximum gives 14 + 64 = 78 bytes for a data frame and 80 for
// an error frame. A 3-byte maximum still gives 14 + 8 = 22. Remote records stay at 14 bytes and
// overload records at 9.
TEST(MdfBusLoggerTest, MlsdRecordsHoldTheMaximumDataLength) {
  struct Case {
    uint32_t max_length;
    uint64_t data_record;
    uint64_t error_record;
    bool error_length_converted;
  };
  // Below 8 bytes the layout keeps the 8-byte field that every record gets.
  const Case cases[] = {{64, 78, 80, true}, {8, 22, 24, false}, {3, 22, 24, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.max_length);
    auto buffer = std::make_shared<MemoryStreamBuf>();
    auto writer = NewBusLogger(buffer, MdfStorageType::Mlsd, test.max_length);
    ASSERT_TRUE(writer->CreateBusLogConfiguration());
    ASSERT_TRUE(writer->InitMeasurement());  // lays the records out
    const std::vector<IChannelGroup*> groups = writer->Header()->LastDataGroup()->ChannelGroups();
    ASSERT_EQ(groups.size(), 4U);
    EXPECT_EQ(groups[0]->SampleBuffer().size(), test.data_record);
    EXPECT_EQ(groups[1]->SampleBuffer().size(), 14U);
    EXPECT_EQ(groups[2]->SampleBuffer().size(), test.error_record);
    EXPECT_EQ(groups[3]->SampleBuffer().size(), 9U);
    const IChannel* payload = groups[0]->FindChannel(".DataBytes");
    EXPECT_EQ(payload->Type(), static_cast<uint8_t>(mdf::ChannelType::Mlsd));
    // The payload field covers the record past its first 14 bytes; with 64 bytes that is 8 × 64 =
    // 512 bits.
    EXPECT_EQ(payload->BitCount(), 8 * (test.data_record - 14));
    EXPECT_EQ(groups[2]->FindChannel(".DataLength")->ChannelConversion() != nullptr,
              test.error_length_converted);

    CanMessage message;
    message.MessageId(0x123);
    message.DataBytes({1, 2, 3});
    writer->StartMeasurement(kStart);
    // The same 3-byte payload goes into a data and an error record, and both must read back whole.
    writer->SaveCanMessage(*groups[0], kStart, message);
    writer->SaveCanMessage(*groups[2], kStart, message);
    writer->StopMeasurement(kNoStop);
    ASSERT_TRUE(writer->FinalizeMeasurement());
    const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
    const auto& data = read.data_groups.at(0).groups;
    EXPECT_EQ(data.at(0).Value(0, "CAN_DataFrame.DataBytes").bytes,
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(data.at(2).Value(0, "CAN_ErrorFrame.DataBytes").bytes,
              (std::vector<uint8_t>{1, 2, 3}));
  }
}

// CreateBusLogConfiguration fills the last data group while it holds no measurement. After data
// has been written to it, the next call adds a second data group.
TEST(MdfBusLoggerTest, LastDataGroupIsUsedOnlyWhileEmpty) {
  auto writer = NewBusLogger(std::make_shared<MemoryStreamBuf>(), MdfStorageType::SignalData);
  IDataGroup* empty = writer->CreateDataGroup();
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  EXPECT_EQ(writer->Header()->LastDataGroup(), empty);

  ASSERT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart);
  IChannelGroup* remote = empty->FindChannelGroup("CAN_RemoteFrame");
  writer->SaveCanMessage(*remote, kStart, CanMessage());
  writer->StopMeasurement(kNoStop);
  ASSERT_TRUE(writer->FinalizeMeasurement());
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  EXPECT_EQ(writer->Header()->DataGroups().size(), 2U);
  EXPECT_NE(writer->Header()->LastDataGroup(), empty);
}

/// A frame saved and what must be read back.
struct Frame {
  // Channel-group name the frame is saved to and must be read from.
  std::string group;
  // Absolute time in nanoseconds.
  uint64_t time = 0;
  CanMessage message;
};

/// Every kind of frame, classic and FD, on both bus channels, with every flag
/// in turn; FD payloads only when the records can hold them.
std::vector<Frame> Frames(bool fd) {
  std::vector<Frame> frames;
  // Forty frames, 3 ms apart. Every third frame has a 29-bit extended id and the rest 11-bit ids,
  // and the bus channel alternates between 1 and 2.
  for (uint32_t k = 0; k < 40; ++k) {
    Frame frame;
    frame.time = kStart + k * 3 * kMs;
    CanMessage& message = frame.message;
    message.MessageId(k % 3 == 0 ? 0x18FEF100 + k : 0x100 + k);
    message.BusChannel(static_cast<uint8_t>(1 + k % 2));
    // One flag bit per frame, rotating over the seven flags: for k = 13, 13 % 7 = 6 sets only
    // SingleWire.
    const uint8_t flag = static_cast<uint8_t>(1U << (k % 7));
    message.Dir((flag & 0x01) != 0);
    message.Srr((flag & 0x02) != 0);
    message.Edl((flag & 0x04) != 0);
    message.Brs((flag & 0x08) != 0);
    message.Esi((flag & 0x10) != 0);
    message.WakeUp((flag & 0x20) != 0);
    message.SingleWire((flag & 0x40) != 0);
    // FD frames use DLCs 0 to 15, classic ones 0 to 8. The payload has the length that
    // DlcToDataLength gives, and its bytes are k × 13 + index cut to 8 bits.
    const uint8_t dlc = fd ? static_cast<uint8_t>(k % 16) : static_cast<uint8_t>(k % 9);
    std::vector<uint8_t> payload(CanMessage::DlcToDataLength(dlc));
    for (size_t index = 0; index < payload.size(); ++index) {
      payload[index] = static_cast<uint8_t>(k * 13 + index);
    }
    message.DataBytes(payload);
    // Frames go to groups by k % 5: two in five are data frames, then remote, error and overload.
    // For k = 13, 13 % 5 = 3 makes it an error frame.
    switch (k % 5) {
      case 0:
      case 1:
        frame.group = "CAN_DataFrame";
        break;
      case 2:
        frame.group = "CAN_RemoteFrame";
        // Remote frames get their DLC set again after the payload, to k % 9.
        message.Dlc(static_cast<uint8_t>(k % 9));
        break;
      case 3:
        frame.group = "CAN_ErrorFrame";
        message.Rtr(k % 2 == 0);
        // k is below 40, so k + 100 stays within a byte.
        message.BitPosition(static_cast<uint8_t>(k + 100));
        message.ErrorType(static_cast<uint8_t>(k % 6));
        break;
      default:
        frame.group = "CAN_OverloadFrame";
        break;
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

/// The members of each frame group and the message's value for them.
double Field(const CanMessage& message, const std::string& member) {
  // Maps a member name to the message value it must read back as. An unknown member fails the test
  // and gives -1.
  if (member == "BusChannel") return message.BusChannel();
  if (member == "ID") return message.CanId();
  if (member == "IDE") return message.ExtendedId();
  if (member == "DLC") return message.Dlc();
  if (member == "Dir") return message.Dir();
  if (member == "SRR") return message.Srr();
  if (member == "EDL") return message.Edl();
  if (member == "BRS") return message.Brs();
  if (member == "ESI") return message.Esi();
  if (member == "WakeUp") return message.WakeUp();
  if (member == "SingleWire") return message.SingleWire();
  if (member == "RTR") return message.Rtr();
  if (member == "BitPosition") return message.BitPosition();
  if (member == "ErrorType") return message.ErrorType();
  ADD_FAILURE() << member;
  return -1.0;
}

/// Writes the frames with a bus logger and checks every field read back.
void RoundTrip(MdfStorageType storage, bool compression, bool fd, const std::string& path = {}) {
  // Writes every frame of Frames(fd) with the given storage and compression, into memory or into a
  // named file removed beforehand, then checks each named group sample by sample.
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::MdfBusLogger);
  if (path.empty()) {
    ASSERT_TRUE(writer->Init(buffer));
  } else {
    std::filesystem::remove(path);
    ASSERT_TRUE(writer->Init(path));
  }
  writer->BusType(mdf::MdfBusType::Can);
  writer->StorageType(storage);
  // FD payloads need records or payload storage for 64 bytes; classic ones fit in 8.
  writer->MaxDataLength(fd ? 64 : 8);
  writer->Compression(compression);
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  IDataGroup* data_group = writer->Header()->LastDataGroup();
  ASSERT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart);
  const std::vector<Frame> frames = Frames(fd);
  for (const Frame& frame : frames) {
    writer->SaveCanMessage(*data_group->FindChannelGroup(frame.group), frame.time, frame.message);
  }
  writer->StopMeasurement(kNoStop);
  ASSERT_TRUE(writer->FinalizeMeasurement());

  const test_support::ReadFile read =
      path.empty() ? test_support::ReadBack(buffer->Bytes()) : test_support::ReadBack(path);
  ASSERT_EQ(read.data_groups.size(), 1U);
  for (const test_support::ReadChannelGroup& group : read.data_groups[0].groups) {
    // Unnamed groups hold only VLSD payloads and have no frames of their own.
    if (group.name.empty()) {
      continue;  // the payloads' own group
    }
    SCOPED_TRACE(group.name);
    std::vector<const Frame*> expected;
    for (const Frame& frame : frames) {
      if (frame.group == group.name) {
        expected.push_back(&frame);
      }
    }
    ASSERT_EQ(group.nof_samples, expected.size());
    ASSERT_EQ(group.samples.size(), expected.size());
    const mdf::IChannel* length_channel = nullptr;
    // The DataLength channel is taken from the reader's own group of the same name, so its
    // conversion comes from the file.
    for (const mdf::IChannelGroup* cg : read.reader->Header()->LastDataGroup()->ChannelGroups()) {
      if (cg->Name() == group.name) {
        length_channel = cg->FindChannel(".DataLength");
      }
    }
    for (size_t sample = 0; sample < expected.size(); ++sample) {
      SCOPED_TRACE(sample);
      const CanMessage& message = expected[sample]->message;
      // Times read back as seconds from kStart: the frame saved at k = 1 is at 3 ms, which is
      // 0.003 s.
      EXPECT_DOUBLE_EQ(group.Value(sample, "t").number,
                       static_cast<double>(expected[sample]->time - kStart) / 1e9);
      for (const std::string& channel : group.channels) {
        const size_t dot = channel.find('.');
        // Only dotted names are frame members; "t" and the frame's byte array are skipped.
        if (dot == std::string::npos) {
          continue;
        }
        const std::string member = channel.substr(dot + 1);
        const test_support::ReadValue& value = group.Value(sample, channel);
        EXPECT_TRUE(value.valid) << channel;
        if (member == "DataBytes") {
          EXPECT_EQ(value.bytes, message.DataBytes()) << channel;
        } else if (member == "DataLength") {
          ASSERT_NE(length_channel, nullptr);
          double length = value.number;
          // The stored DataLength value is the DLC. Where the group has a conversion it is turned
          // into bytes first. Error frames have none and their DLC already equals their length.
          if (const auto* conversion = length_channel->ChannelConversion()) {
            EXPECT_TRUE(conversion->Convert(value.number, length));
          }
          EXPECT_EQ(length, static_cast<double>(message.DataLength())) << channel;
        } else {
          EXPECT_EQ(value.number, Field(message, member)) << channel;
        }
      }
    }
  }
}

// Every storage type with and without compression, for classic and FD payloads: twelve round
// trips.
TEST(MdfBusLoggerTest, FramesReadBackEqualForEveryStorage) {
  for (const MdfStorageType storage :
       {MdfStorageType::SignalData, MdfStorageType::Vlsd, MdfStorageType::Mlsd}) {
    for (const bool compression : {false, true}) {
      for (const bool fd : {false, true}) {
        SCOPED_TRACE(testing::Message() << "storage " << static_cast<int>(storage)
                                        << (compression ? " compressed" : "") << (fd ? " FD" : ""));
        RoundTrip(storage, compression, fd);
      }
    }
  }
}

TEST(MdfBusLoggerTest, FramesReadBackEqualFromANamedFile) {
  // The process id keeps parallel test runs from sharing a file, and the file is removed
  // afterwards.
  const std::string path = (std::filesystem::path(testing::TempDir()) /
                            ("mdfbuslogger_" + std::to_string(getpid()) + ".mf4"))
                               .string();
  RoundTrip(MdfStorageType::Vlsd, true, true, path);
  std::filesystem::remove(path);
}

// A 64-byte payload in 8-byte MLSD records is cut to 8 bytes. The warning appears once for both
// such frames.
TEST(MdfBusLoggerTest, PayloadBeyondTheRecordIsCutAndLoggedOnce) {
  LibraryLog log;
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = NewBusLogger(buffer, MdfStorageType::Mlsd, 8);
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  ASSERT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart);
  IChannelGroup* frames = writer->Header()->LastDataGroup()->ChannelGroups()[0];
  CanMessage message;
  message.MessageId(0x10);
  std::vector<uint8_t> payload(64);
  for (size_t index = 0; index < payload.size(); ++index) {
    payload[index] = static_cast<uint8_t>(index + 1);
  }
  message.DataBytes(payload);
  writer->SaveCanMessage(*frames, kStart, message);
  writer->SaveCanMessage(*frames, kStart + kMs, message);
  message.DataBytes({9, 9});
  writer->SaveCanMessage(*frames, kStart + 2 * kMs, message);
  writer->StopMeasurement(kNoStop);
  ASSERT_TRUE(writer->FinalizeMeasurement());
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_NE(log.lines[0].find("cut"), std::string::npos);

  // Records of the group's length: the frame after the cut ones reads back.
  // A cut payload is not a valid value: its DLC promises more than the field.
  test_support::WalkBlocks(buffer->Bytes());
  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  const auto& group = read.data_groups.at(0).groups.at(0);
  ASSERT_EQ(group.samples.size(), 3U);
  // The DLC still records the whole 64 bytes, 15.
  EXPECT_EQ(group.Value(0, "CAN_DataFrame.DLC").number, 15.0);
  EXPECT_FALSE(group.Value(1, "CAN_DataFrame.DataBytes").valid);
  const std::vector<uint8_t>& bytes = buffer->Bytes();
  // The full 64-byte payload is nowhere in the file, though its first 8 bytes are.
  const auto first = std::search(bytes.begin(), bytes.end(), payload.begin(), payload.end());
  EXPECT_EQ(first, bytes.end());  // never more than the field in the file
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), payload.begin(), payload.begin() + 8),
            bytes.end());
  EXPECT_EQ(group.Value(2, "CAN_DataFrame.DataBytes").bytes, (std::vector<uint8_t>{9, 9}));
  // Record id 0x10 reads back as 16, so the record after the cut ones is aligned.
  EXPECT_EQ(group.Value(2, "CAN_DataFrame.ID").number, 16.0);
}

TEST(MdfBusLoggerTest, RecordsKeepTheLengthOfTheirGroup) {
  LibraryLog log;
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = NewBusLogger(buffer, MdfStorageType::Mlsd, 8);
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  ASSERT_TRUE(writer->InitMeasurement());
  // Records were sized for 8 bytes when InitMeasurement ran, so the 64-byte message is still cut
  // and logged.
  writer->MaxDataLength(64);  // too late: the groups are laid out for 8 bytes
  writer->StartMeasurement(kStart);
  IChannelGroup* frames = writer->Header()->LastDataGroup()->ChannelGroups()[0];
  for (uint32_t k = 0; k < 3; ++k) {
    CanMessage message;
    message.MessageId(0x700 + k);
    message.DataBytes(std::vector<uint8_t>(k == 1 ? 64 : 4, static_cast<uint8_t>(k)));
    writer->SaveCanMessage(*frames, kStart + k * kMs, message);
  }
  writer->StopMeasurement(kNoStop);
  ASSERT_TRUE(writer->FinalizeMeasurement());
  EXPECT_EQ(log.lines.size(), 1U);

  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  const auto& group = read.data_groups.at(0).groups.at(0);
  ASSERT_EQ(group.samples.size(), 3U);
  // Every id reads back in order, which shows each record kept the group's 22-byte length.
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(group.Value(k, "CAN_DataFrame.ID").number, 0x700 + k);
  }
  EXPECT_FALSE(group.Value(1, "CAN_DataFrame.DataBytes").valid);  // cut to 8 bytes
  EXPECT_EQ(group.Value(2, "CAN_DataFrame.DataBytes").bytes, std::vector<uint8_t>(4, 2));
}

TEST(MdfBusLoggerTest, CanMessagesOfAnEarlierDataGroupAreRefused) {
  // Only the last data group takes records: a CAN record of the first one
  // would otherwise be written as a record of "Other", which shares its id.
  LibraryLog log;
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = NewBusLogger(buffer, MdfStorageType::SignalData);
  // The CAN groups live in the first data group and "Other" in a later one, which becomes the
  // last.
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  IChannelGroup* frames = writer->Header()->LastDataGroup()->FindChannelGroup("CAN_DataFrame");
  IDataGroup* second = writer->CreateDataGroup();
  IChannelGroup* other = second->CreateChannelGroup("Other");
  IChannel* value = other->CreateChannel("Value");
  value->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
  value->BitCount(32);
  ASSERT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart);
  CanMessage message;
  message.MessageId(0x100);
  message.DataBytes({1, 2, 3});
  for (uint64_t k = 0; k < 3; ++k) {
    writer->SaveCanMessage(*frames, kStart + k * kMs, message);
  }
  writer->StopMeasurement(kNoStop);
  // Finalizing reports failure, and the refusal is logged once although three messages were saved.
  EXPECT_FALSE(writer->FinalizeMeasurement());
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& line) {
                            return line.find("'CAN_DataFrame'") != std::string::npos;
                          }),
            1);

  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  ASSERT_EQ(read.data_groups.size(), 2U);
  ASSERT_EQ(read.data_groups[1].groups.size(), 1U);
  // No stray records were counted under "Other".
  EXPECT_EQ(read.data_groups[1].groups[0].nof_samples, 0U);
  EXPECT_TRUE(read.data_groups[1].groups[0].samples.empty());
}

/// Reads the bytes back; every record a group counts must be whole: the
/// counted records of a group are the first of its frames, in order, with
/// their identifiers and payloads.
void ExpectCountedFramesWhole(const std::vector<uint8_t>& bytes, const std::vector<Frame>& frames) {
  const test_support::ReadFile read = test_support::ReadBack(bytes);
  ASSERT_EQ(read.data_groups.size(), 1U);
  for (const test_support::ReadChannelGroup& group : read.data_groups[0].groups) {
    if (group.name.empty()) {
      continue;
    }
    SCOPED_TRACE(group.name);
    std::vector<const CanMessage*> expected;
    for (const Frame& frame : frames) {
      if (frame.group == group.name) {
        expected.push_back(&frame.message);
      }
    }
    ASSERT_LE(group.nof_samples, expected.size());
    ASSERT_EQ(group.samples.size(), group.nof_samples);
    for (size_t sample = 0; sample < group.samples.size(); ++sample) {
      // Overload frames carry no ID member to compare.
      if (group.name == "CAN_OverloadFrame") {
        continue;
      }
      EXPECT_EQ(group.Value(sample, group.name + ".ID").number, expected[sample]->CanId());
      // A negative index means the group has no DataBytes member, so only groups that have one
      // check payloads.
      if (group.Channel(group.name + ".DataBytes") >= 0) {
        const test_support::ReadValue& value = group.Value(sample, group.name + ".DataBytes");
        EXPECT_TRUE(value.valid) << sample;
        EXPECT_EQ(value.bytes, expected[sample]->DataBytes()) << sample;
      }
    }
  }
}

TEST(MdfBusLoggerTest, AFullDiskLeavesEveryCountedPayloadReadable) {
  // The payloads wait in memory for FinalizeMeasurement: a disk that fills
  // before they are written must leave their records uncounted, not counted
  // with the payloads missing.
  const std::vector<Frame> frames = Frames(true);
  for (const bool compression : {false, true}) {
    SCOPED_TRACE(compression ? "compressed" : "plain");
    // Writes all FD frames into a buffer capped at max_size bytes. It returns whether
    // InitMeasurement and FinalizeMeasurement succeeded and hands back the bytes.
    const auto write = [&](size_t max_size, std::vector<uint8_t>& bytes) {
      auto buffer = std::make_shared<MemoryStreamBuf>();
      buffer->MaxSize(max_size);
      auto writer = NewBusLogger(buffer, MdfStorageType::SignalData, 64);
      writer->Compression(compression);
      EXPECT_TRUE(writer->CreateBusLogConfiguration());
      IDataGroup* data_group = writer->Header()->LastDataGroup();
      const bool initialised = writer->InitMeasurement();
      writer->StartMeasurement(kStart);
      for (const Frame& frame : frames) {
        writer->SaveCanMessage(*data_group->FindChannelGroup(frame.group), frame.time,
                               frame.message);
      }
      writer->StopMeasurement(kNoStop);
      const bool finalized = writer->FinalizeMeasurement();
      bytes = buffer->Bytes();
      return std::make_pair(initialised, finalized);
    };
    std::vector<uint8_t> full;
    ASSERT_EQ(write(std::numeric_limits<size_t>::max(), full), std::make_pair(true, true));
    ExpectCountedFramesWhole(full, frames);
    // From a byte short of the whole file down to a disk that takes only the
    // configuration.
    size_t cut = 8;
    // Shrinks the limit 56 bytes at a time. The loop ends when the disk cannot even take the
    // configuration, where InitMeasurement fails, or when the cut reaches the file's size.
    for (; cut < full.size(); cut += 56) {
      SCOPED_TRACE(testing::Message() << cut << " bytes short");
      std::vector<uint8_t> bytes;
      const auto [initialised, finalized] = write(full.size() - cut, bytes);
      if (!initialised) {
        break;
      }
      EXPECT_FALSE(finalized);
      ExpectCountedFramesWhole(bytes, frames);
    }
    // 40 frames × 16 = 640 bytes.
    EXPECT_GT(cut, 40 * 16U);  // the records and payloads were all cut into
  }
}

// QueuedBytes counts what waits to be written. A 5-byte CAN message in signal-data storage counts
// its 22-byte record plus the 5 payload bytes, 27 in all. The 16-bit "Other" record then raises
// the count to 29.
TEST(MdfBusLoggerTest, CanMessagesCountAsQueuedBytes) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = NewBusLogger(buffer, MdfStorageType::SignalData);
  writer->Compression(true);
  ASSERT_TRUE(writer->CreateBusLogConfiguration());
  IDataGroup* data_group = writer->Header()->LastDataGroup();
  IChannelGroup* other = data_group->CreateChannelGroup("Other");
  IChannel* value = other->CreateChannel("Value");
  value->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
  value->BitCount(16);
  ASSERT_TRUE(writer->InitMeasurement());
  CanMessage message;
  message.DataBytes({1, 2, 3, 4, 5});
  // Messages are saved before StartMeasurement, so they stay queued and can be counted.
  writer->SaveCanMessage(*data_group->ChannelGroups()[0], kStart, message);
  EXPECT_EQ(writer->QueuedBytes(), 22U + 5U);
  // A group of another name is queued with its record as it is.
  value->SetChannelValue(uint16_t{0x1234});
  writer->SaveCanMessage(*other, kStart, message);
  EXPECT_EQ(writer->QueuedBytes(), 29U);
  writer->StartMeasurement(kStart);
  writer->StopMeasurement(kNoStop);
  ASSERT_TRUE(writer->FinalizeMeasurement());
  // The compressed passes took them out again, and the count did not wrap.
  EXPECT_EQ(writer->QueuedBytes(), 0U);

  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  const auto& groups = read.data_groups.at(0).groups;
  // Four CAN frame groups plus "Other"; 0x1234 reads back as 4660.
  ASSERT_EQ(groups.size(), 5U);
  EXPECT_EQ(groups[0].Value(0, "CAN_DataFrame.DataBytes").bytes,
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(groups[4].samples.size(), 1U);
  EXPECT_EQ(groups[4].Value(0, "Value").number, 4660.0);
}

}  // namespace
