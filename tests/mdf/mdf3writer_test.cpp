// The MDF 3 writer: files written through the factory's writer type 0 and read
// back through the reader and the observers, value by value; existing files
// extended; and the limits of the format refused instead of wrapped.

#include "mdf3writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cc3block.h"
#include "cg3block.h"
#include "cn3block.h"
#include "dg3block.h"
#include "filebytes.h"
#include "hd3block.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf3block.h"
#include "mdf3file.h"
#include "mdf3fixtures.h"
#include "mdferrorlog.h"
#include "memorystreambuf.h"
#include "observedfile.h"
#include "pr3block.h"
#include "tr3block.h"
#include "tx3block.h"

namespace {

using mdf::ChannelDataType;
using mdf::ConversionType;
using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::IDataGroup;
using mdf::MdfFactory;
using mdf::MdfWriter;
using mdf::MdfWriterType;
using mdf::detail::Cc3Block;
using mdf::detail::Dg3Block;
using mdf::detail::Mdf3File;
using test_support::MemoryStreamBuf;

// The start of every measurement, in nanoseconds like every time handed to the writer; kMs is one
// millisecond in that unit, so kStart + 3 * kMs is a sample three milliseconds after the start.
constexpr uint64_t kStart = 1'700'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;

using ErrorLog = test_support::MdfErrorLog;

// Creates a channel in the group and sets its name, its data type (the enum stored as one byte)
// and its width in bytes; the channels' creation order is also their index in group.Channels(),
// which WriteEveryKind relies on.
IChannel* AddChannel(IChannelGroup& group, const std::string& name, ChannelDataType type,
                     uint64_t bytes) {
  IChannel* channel = group.CreateChannel();
  channel->Name(name);
  channel->DataType(static_cast<uint8_t>(type));
  channel->DataBytes(bytes);
  return channel;
}

// Asks the writer for a conversion on the channel, sets its type and hands back the MDF 3 block so
// the table-building calls of Cc3Block are reachable; the reference dynamic_cast throws
// std::bad_cast if the writer returns another kind of conversion.
Cc3Block& Conversion(MdfWriter& writer, IChannel& channel, ConversionType type) {
  mdf::IChannelConversion* conversion = writer.CreateChannelConversion(&channel);
  conversion->Type(static_cast<uint8_t>(type));
  return dynamic_cast<Cc3Block&>(*conversion);
}

/// The writer's file in a big-endian byte order: the header and everything
/// made below it afterwards follow the identification block.
void MakeBigEndian(MdfWriter& writer) {
  auto& file = dynamic_cast<Mdf3File&>(*writer.File());
  // Byte order 1 marks the file big-endian in the identification block; it must be set before the
  // header is initialised from that block, and before any data group is created, so that every
  // block made afterwards takes the new order.
  file.Id().ByteOrder(1);
  file.Hd3().Init(file.Id());
}

/// A file read back whole, with an observer on every channel.
struct ReadBack : test_support::ObservedFile {
  // EXPECT rather than ASSERT: a partial read is reported, yet the test still goes on to compare
  // whatever values were read.
  explicit ReadBack(const std::vector<uint8_t>& bytes) : ObservedFile(bytes) {
    EXPECT_TRUE(ReadAll());
  }
};

// The number of samples WriteEveryKind saves and CheckEveryKind reads back; kLongName is used
// whole as an observer key, so a shortened name would not be found.
constexpr int kSamples = 5;
const std::string kLongName = "A channel name longer than thirty-one characters";

/// One data group of one channel group with a channel of every kind and a
/// conversion of every type, five samples.
void WriteEveryKind(MdfWriter& writer) {
  mdf::IHeader* header = writer.Header();
  header->Author("Author");
  header->Department("Department");
  header->Project("Project");
  header->Subject("Subject");
  header->Description("File comment");
  // Program data lives only on the MDF 3 header block, hence the downcast; CheckEveryKind reads it
  // back through hd.Pr3().
  dynamic_cast<mdf::detail::Hd3Block&>(*header).ProgramData("tool 1.0");
  writer.File()->ProgramId("Tavrion");

  IDataGroup* data_group = writer.CreateDataGroup();
  // The trigger event's third value is read back as post_time, so 2.0 is the value checked there.
  mdf::detail::Tr3Block* trigger = dynamic_cast<Dg3Block&>(*data_group).CreateTrigger();
  trigger->Comment("Triggered");
  trigger->AddEvent({1.0, 0.5, 2.0});
  // One channel group in this data group, so the file needs no record ids; CheckEveryKind expects
  // NofRecordId() to be 0.
  IChannelGroup* group = MdfWriter::CreateChannelGroup(data_group);
  group->Description("Engine");

  IChannel* time = AddChannel(*group, "Time", ChannelDataType::FloatLe, 8);
  time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
  IChannel* gear = AddChannel(*group, "Gear", ChannelDataType::UnsignedIntegerLe, 1);
  // Only raw values 1 and 2 get a text, so samples with gear 0 (i = 0 and 3) have no engineering
  // text.
  Cc3Block& gears = Conversion(writer, *gear, ConversionType::ValueToText);
  gears.AddTextConversion(1, "First");
  gears.AddTextConversion(2, "Second");
  IChannel* torque = AddChannel(*group, "Torque", ChannelDataType::SignedIntegerLe, 2);
  Cc3Block& rational = Conversion(writer, *torque, ConversionType::Rational);
  // Each parameter goes to the index equal to the current count, which appends them in order; as
  // (0x² + 2x + 1) / (0x² + 0x + 1) a raw -100 gives -199.
  for (const double p : {0.0, 2.0, 1.0, 0.0, 0.0, 1.0}) {
    rational.Parameter(static_cast<uint16_t>(rational.Parameters().size()), p);  // 2x + 1
  }
  // Counter is Channels()[3] in the sample loop: it follows Time, Gear and Torque.
  AddChannel(*group, "Counter", ChannelDataType::UnsignedIntegerBe, 4);
  IChannel* voltage = AddChannel(*group, "Voltage", ChannelDataType::FloatLe, 4);
  Cc3Block& ranges = Conversion(writer, *voltage, ConversionType::ValueRangeToText);
  // The (0, 0) entry is the default text: by the expected values, 0 and 5 read "Low", 10 and 15
  // read "High" and 20, in no range, reads "Normal".
  ranges.AddTextRangeConversion(0, 0, "Normal");
  ranges.AddTextRangeConversion(0, 10, "Low");
  ranges.AddTextRangeConversion(10, 20, "High");
  IChannel* pressure = AddChannel(*group, "Pressure", ChannelDataType::FloatBe, 8);
  Cc3Block& linear = Conversion(writer, *pressure, ConversionType::Linear);
  // Parameter 0 is the offset and parameter 1 the factor: raw 1e6 + 0.25 reads as 1 + 0.5 * (1e6 +
  // 0.25) = 500001.125.
  linear.Parameter(0, 1.0);
  linear.Parameter(1, 0.5);
  linear.Unit("bar");
  IChannel* rpm = AddChannel(*group, "Rpm", ChannelDataType::UnsignedIntegerLe, 2);
  Cc3Block& interpolation = Conversion(writer, *rpm, ConversionType::ValueToValueInterpolation);
  // Key/value pairs (0, 0) and (100, 1000) interpolate linearly: a raw 50 reads as 500, and 25 * i
  // reads as 250 * i.
  for (const double p : {0.0, 0.0, 100.0, 1000.0}) {
    interpolation.Parameter(static_cast<uint16_t>(interpolation.Parameters().size()), p);
  }
  IChannel* step = AddChannel(*group, "Step", ChannelDataType::UnsignedIntegerLe, 2);
  Cc3Block& table = Conversion(writer, *step, ConversionType::ValueToValue);
  // Pairs 0 to 10, 5 to 20 and 10 to 30 without interpolation: raw 3 and 6 take the nearest key 5
  // (20), while 9 and 12 take key 10 (30).
  for (const double p : {0.0, 10.0, 5.0, 20.0, 10.0, 30.0}) {
    table.Parameter(static_cast<uint16_t>(table.Parameters().size()), p);
  }
  IChannel* formula = AddChannel(*group, "Formula", ChannelDataType::SignedIntegerLe, 4);
  // Only the formula text is checked on read-back; the samples are compared as raw values.
  Conversion(writer, *formula, ConversionType::Algebraic).Formula("X*2+1");
  // Eight bytes hold the six-character strings "text 0" to "text 4".
  IChannel* label = AddChannel(*group, "Label", ChannelDataType::StringAscii, 8);
  label->Description("A fixed-width text");
  label->DisplayName("Shown label");
  // Three bytes are stored per sample into four, and CheckEveryKind expects a trailing zero byte.
  AddChannel(*group, "Payload", ChannelDataType::ByteArray, 4);
  // Made without AddChannel, so no byte width is set; the data type alone decides it.
  IChannel* date = group->CreateChannel();
  date->Name("Date");
  date->DataType(static_cast<uint8_t>(ChannelDataType::CanOpenDate));
  IChannel* named = AddChannel(*group, kLongName, ChannelDataType::UnsignedIntegerLe, 1);
  named->Unit("%");

  // ASSERT inside a void helper returns from the helper only; the calling test still runs its
  // checks and fails on them.
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  for (int i = 0; i < kSamples; ++i) {
    time->SetChannelValue(0.001 * i);
    gear->SetChannelValue(static_cast<uint8_t>(i % 3));
    torque->SetChannelValue(static_cast<int16_t>(-100 * i));
    // Index 3 is Counter, which has no local variable of its own.
    group->Channels()[3]->SetChannelValue(static_cast<uint32_t>(0xA0B0C0D0U + i));
    voltage->SetChannelValue(5.0F * static_cast<float>(i));
    // A fractional part and values up to 4e6 check that the big-endian 8-byte float keeps every
    // bit.
    pressure->SetChannelValue(1e6 * i + 0.25);
    rpm->SetChannelValue(static_cast<uint16_t>(25 * i));
    step->SetChannelValue(static_cast<uint16_t>(3 * i));
    formula->SetChannelValue(static_cast<int32_t>(i - 2));
    label->SetChannelValue(std::string("text ") + std::to_string(i));
    // Index 10 is Payload: Time, Gear, Torque, Counter, Voltage, Pressure, Rpm, Step, Formula,
    // Label, then Payload.
    group->Channels()[10]->SetChannelValue(std::vector<uint8_t>{1, 2, static_cast<uint8_t>(i)});
    // Each sample is one day later: 86,400,000 ms times kMs nanoseconds.
    date->SetChannelValue(kStart + static_cast<uint64_t>(i) * 86'400'000 * kMs);
    named->SetChannelValue(static_cast<uint8_t>(200 + i));
    // Samples 1 ms apart; the writer stamps these times into the master channel Time itself.
    writer.SaveSample(*group, kStart + static_cast<uint64_t>(i) * kMs);
  }
  writer.StopMeasurement(kStart + kSamples * kMs);
  ASSERT_TRUE(writer.FinalizeMeasurement());
}

// Verifies what WriteEveryKind stored, from the header texts down to every channel's raw and
// engineering values, for the five samples in order.
void CheckEveryKind(const ReadBack& file) {
  const mdf::IHeader& header = *file.reader.Header();
  EXPECT_EQ(header.Author(), "Author");
  EXPECT_EQ(header.Department(), "Department");
  EXPECT_EQ(header.Project(), "Project");
  EXPECT_EQ(header.Subject(), "Subject");
  EXPECT_EQ(header.Description(), "File comment");
  // MDF 3 keeps local time and its offset from UTC.
  EXPECT_EQ(header.StartTime() -
                static_cast<uint64_t>(header.StartTimestamp()->TzOffsetMin()) * 60'000'000'000ULL,
            kStart);
  EXPECT_EQ(file.reader.File()->ProgramId(), "Tavrion");
  const auto& hd = dynamic_cast<const mdf::detail::Hd3Block&>(header);
  // Pr3 holds the program data written through ProgramData; it must exist before it is
  // dereferenced.
  ASSERT_NE(hd.Pr3(), nullptr);
  EXPECT_EQ(hd.Pr3()->Data(), "tool 1.0");
  const auto& dg = dynamic_cast<const Dg3Block&>(*header.DataGroups().at(0));
  EXPECT_EQ(dg.NofRecordId(), 0);
  ASSERT_NE(dg.Tr3(), nullptr);
  EXPECT_EQ(dg.Tr3()->Comment(), "Triggered");
  ASSERT_EQ(dg.Tr3()->Events().size(), 1U);
  EXPECT_EQ(dg.Tr3()->Events()[0].post_time, 2.0);
  const IChannelGroup& group = *dg.ChannelGroups().at(0);
  EXPECT_EQ(group.Description(), "Engine");
  EXPECT_EQ(group.NofSamples(), static_cast<uint64_t>(kSamples));

  // Channels are looked up through their observers by name, so every channel name in the file must
  // be unique.
  const IChannel& label = file.Observer("Label").Channel();
  EXPECT_EQ(label.Description(), "A fixed-width text");
  EXPECT_EQ(label.DisplayName(), "Shown label");
  EXPECT_EQ(file.Observer("Pressure").Channel().Unit(), "bar");
  EXPECT_EQ(file.Observer(kLongName).Channel().Unit(), "%");
  EXPECT_EQ(file.Observer("Formula").Channel().ChannelConversion()->Formula(), "X*2+1");
  EXPECT_EQ(file.Observer("Time").Channel().Type(), static_cast<uint8_t>(mdf::ChannelType::Master));
  EXPECT_EQ(file.Observer("Date").Channel().DataType(),
            static_cast<uint8_t>(ChannelDataType::CanOpenDate));

  for (int i = 0; i < kSamples; ++i) {
    SCOPED_TRACE(i);
    // Exact comparison holds because Time is an 8-byte float and the value comes back as written.
    EXPECT_EQ(file.Value<double>("Time", i), 0.001 * i);
    EXPECT_EQ(file.Value<uint64_t>("Gear", i), static_cast<uint64_t>(i % 3));
    std::string gear;
    // GetEngValue returns false when the raw value has no text entry, which is the case for gear
    // 0.
    const bool has_text = file.Observer("Gear").GetEngValue(i, gear);
    EXPECT_EQ(has_text, i % 3 != 0);
    if (has_text) {
      EXPECT_EQ(gear, i % 3 == 1 ? "First" : "Second");
    }
    EXPECT_EQ(file.Value<int64_t>("Torque", i), -100 * i);
    EXPECT_EQ(file.Eng<double>("Torque", i), -200.0 * i + 1.0);
    EXPECT_EQ(file.Value<uint64_t>("Counter", i), 0xA0B0C0D0U + static_cast<uint64_t>(i));
    // 5 * i is exactly representable as a 4-byte float, so the narrowing in the writer loses
    // nothing.
    EXPECT_EQ(file.Value<double>("Voltage", i), 5.0 * i);
    // A floating-point channel: 10 belongs to [10, 20], 20 to none.
    const char* voltages[] = {"Low", "Low", "High", "High", "Normal"};
    EXPECT_EQ(file.Eng<std::string>("Voltage", i), voltages[i]);
    EXPECT_EQ(file.Value<double>("Pressure", i), 1e6 * i + 0.25);
    EXPECT_EQ(file.Eng<double>("Pressure", i), 1.0 + 0.5 * (1e6 * i + 0.25));
    EXPECT_EQ(file.Eng<double>("Rpm", i), 250.0 * i);
    const double steps[] = {10.0, 20.0, 20.0, 30.0, 30.0};  // 0, 3, 6, 9, 12: nearest key
    EXPECT_EQ(file.Eng<double>("Step", i), steps[i]);
    EXPECT_EQ(file.Value<int64_t>("Formula", i), i - 2);
    EXPECT_EQ(file.Value<std::string>("Label", i), "text " + std::to_string(i));
    // The fourth byte is the zero padding of the four-byte field.
    EXPECT_EQ(file.Value<std::vector<uint8_t>>("Payload", i),
              (std::vector<uint8_t>{1, 2, static_cast<uint8_t>(i), 0}));
    // Both sides are divided by kMs, so only whole milliseconds are compared; the date type keeps
    // no finer resolution than that.
    EXPECT_EQ(file.Value<uint64_t>("Date", i) / kMs,
              (kStart + static_cast<uint64_t>(i) * 86'400'000 * kMs) / kMs);
    EXPECT_EQ(file.Value<uint64_t>(kLongName, i), 200U + i);
  }
}

TEST(Mdf3Writer, RoundTripOfEveryKindInBothByteOrders) {
  // Each byte order gets a fresh buffer and writer; the big-endian pass differs only in
  // MakeBigEndian, called before any block is made.
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big endian" : "little endian");
    auto buffer = std::make_shared<MemoryStreamBuf>();
    auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->Init(buffer));
    if (big_endian) {
      MakeBigEndian(*writer);
    }
    WriteEveryKind(*writer);
    const ReadBack file(buffer->Bytes());
    // The MDF 3 writer produces version "3.30" files.
    EXPECT_EQ(file.reader.File()->Version(), "3.30");
    CheckEveryKind(file);
    const auto& id = dynamic_cast<const Mdf3File&>(*file.reader.File()).Id();
    // The identification block that was read back must report the byte order the file was written
    // in.
    EXPECT_EQ(id.IsBigEndian(), big_endian);
  }
}

/// Adds a data group of two channel groups whose samples interleave.
void WriteTwoGroups(MdfWriter& writer, uint16_t nof_record_ids, int offset) {
  // Channel names carry the offset so that the groups of two calls stay unique for name lookups in
  // ReadBack.
  IDataGroup* data_group = writer.CreateDataGroup();
  IChannelGroup* first = MdfWriter::CreateChannelGroup(data_group);
  IChannelGroup* second = MdfWriter::CreateChannelGroup(data_group);
  // The record-id count is set after the groups exist; with 1 or 2 every record carries its
  // group's id once in front, or both in front and behind.
  dynamic_cast<Dg3Block&>(*data_group).NofRecordId(nof_record_ids);
  IChannel* a =
      AddChannel(*first, "A" + std::to_string(offset), ChannelDataType::UnsignedIntegerLe, 2);
  IChannel* b =
      AddChannel(*second, "B" + std::to_string(offset), ChannelDataType::SignedIntegerLe, 1);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  // The first group saves at i = 0, 1 and 2 and the second only at 0 and 2, so the records
  // interleave A, B, A, A, B and the counts come out as 3 and 2.
  for (int i = 0; i < 3; ++i) {
    a->SetChannelValue(static_cast<uint16_t>(offset + i));
    writer.SaveSample(*first, kStart + static_cast<uint64_t>(i) * kMs);
    if (i != 1) {
      b->SetChannelValue(static_cast<int8_t>(-offset - i));
      writer.SaveSample(*second, kStart + static_cast<uint64_t>(i) * kMs);
    }
  }
  writer.StopMeasurement(kStart + 10 * kMs);
  ASSERT_TRUE(writer.FinalizeMeasurement());
}

// The writer stamps every sample's time into the master channel of its group, relative to the
// measurement's start, in every data group: the caller never sets it.
TEST(Mdf3Writer, MasterChannelsCarryTheSampleTimes) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
  ASSERT_TRUE(writer->Init(buffer));
  for (int dg = 0; dg < 2; ++dg) {
    IDataGroup* data_group = writer->CreateDataGroup();
    // Two channel groups share a data group, so records need ids to be told apart.
    dynamic_cast<Dg3Block&>(*data_group).NofRecordId(1);
    std::vector<std::pair<IChannelGroup*, IChannel*>> groups;
    for (int cg = 0; cg < 2; ++cg) {
      IChannelGroup* group = MdfWriter::CreateChannelGroup(data_group);
      const std::string suffix = std::to_string(dg) + std::to_string(cg);
      IChannel* time = AddChannel(*group, "Time" + suffix, ChannelDataType::FloatLe, 8);
      time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
      groups.emplace_back(group,
                          AddChannel(*group, "V" + suffix, ChannelDataType::UnsignedIntegerLe, 2));
    }
    ASSERT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    for (int i = 0; i < 4; ++i) {
      for (int cg = 0; cg < 2; ++cg) {
        groups[cg].second->SetChannelValue(static_cast<uint16_t>(100 * dg + 10 * cg + i));
        // Each group gets its own times: for dg 1, cg 1 and i 2 the sample lies at 7 * 2 + 1 + 3 =
        // 18 ms.
        writer->SaveSample(*groups[cg].first,
                           kStart + static_cast<uint64_t>(7 * i + cg + 3 * dg) * kMs);
      }
    }
    writer->StopMeasurement(kStart + 100 * kMs);
    ASSERT_TRUE(writer->FinalizeMeasurement());
  }

  const ReadBack file(buffer->Bytes());
  for (int dg = 0; dg < 2; ++dg) {
    for (int cg = 0; cg < 2; ++cg) {
      const std::string suffix = std::to_string(dg) + std::to_string(cg);
      SCOPED_TRACE(suffix);
      // A master channel is read back with time synchronisation.
      EXPECT_EQ(file.Observer("Time" + suffix).Channel().Sync(),
                static_cast<uint8_t>(mdf::SyncType::Time));
      for (int i = 0; i < 4; ++i) {
        // Nanoseconds divided by 1e9 give seconds: 18 ms becomes 0.018; the comparison is exact,
        // so the writer must store the same quotient.
        const auto ns = static_cast<double>((7 * i + cg + 3 * dg) * kMs);
        EXPECT_EQ(file.Value<double>("Time" + suffix, i), ns / 1e9);
        EXPECT_EQ(file.Value<uint64_t>("V" + suffix, i),
                  static_cast<uint64_t>(100 * dg + 10 * cg + i));
      }
    }
  }
}

// Three measurements in one file: the data group of every kind, then two data groups with one and
// with two record ids; the first must still read back unchanged.
TEST(Mdf3Writer, DataGroupsOneMeasurementAfterAnother) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
  ASSERT_TRUE(writer->Init(buffer));
  WriteEveryKind(*writer);
  WriteTwoGroups(*writer, 1, 10);
  WriteTwoGroups(*writer, 2, 20);

  const ReadBack file(buffer->Bytes());
  CheckEveryKind(file);
  const auto data_groups = file.reader.Header()->DataGroups();
  ASSERT_EQ(data_groups.size(), 3U);
  for (const auto& [index, offset, ids] : {std::tuple{1, 10, 1}, std::tuple{2, 20, 2}}) {
    const auto& dg = dynamic_cast<const Dg3Block&>(*data_groups[index]);
    // The record ids come out as 1 and 2 in the order the channel groups were created.
    EXPECT_EQ(dg.NofRecordId(), ids);
    ASSERT_EQ(dg.ChannelGroups().size(), 2U);
    EXPECT_EQ(dg.ChannelGroups()[0]->RecordId(), 1U);
    EXPECT_EQ(dg.ChannelGroups()[1]->RecordId(), 2U);
    EXPECT_EQ(dg.ChannelGroups()[0]->NofSamples(), 3U);
    EXPECT_EQ(dg.ChannelGroups()[1]->NofSamples(), 2U);
    const std::string a = "A" + std::to_string(offset);
    const std::string b = "B" + std::to_string(offset);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(file.Value<uint64_t>(a, i), static_cast<uint64_t>(offset + i));
    }
    // The second group saved only at i = 0 and i = 2, so its samples are -offset and -offset - 2.
    EXPECT_EQ(file.Value<int64_t>(b, 0), -offset);
    EXPECT_EQ(file.Value<int64_t>(b, 1), -offset - 2);
  }
  // The records of the last group: id, record, id again.
  const auto& last = dynamic_cast<const Dg3Block&>(*data_groups[2]);
  // Link 3 of the data group is the file offset of its first record.
  const auto data = static_cast<size_t>(last.Link(3));
  const std::vector<uint8_t>& bytes = buffer->Bytes();
  ASSERT_LE(data + 4, bytes.size());
  // With two record ids, the first record is id 1, A20 as two little-endian bytes (20, 0) and id 1
  // again; the byte after it, 2, starts the second group's record saved next.
  EXPECT_EQ(bytes[data], 1);
  EXPECT_EQ(bytes[data + 1], 20);
  EXPECT_EQ(bytes[data + 2], 0);
  EXPECT_EQ(bytes[data + 3], 1);
  EXPECT_EQ(bytes[data + 4], 2);
}

// A measurement with no samples leaves the data link at zero and no data block, and the group's
// sample count at zero.
TEST(Mdf3Writer, AnEmptyMeasurementKeepsNoDataLink) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
  ASSERT_TRUE(writer->Init(buffer));
  IDataGroup* data_group = writer->CreateDataGroup();
  AddChannel(*MdfWriter::CreateChannelGroup(data_group), "Unused",
             ChannelDataType::UnsignedIntegerLe, 4);
  ASSERT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart);
  writer->StopMeasurement(kStart + kMs);
  ASSERT_TRUE(writer->FinalizeMeasurement());

  const ReadBack file(buffer->Bytes());
  const auto& dg = dynamic_cast<const Dg3Block&>(*file.reader.DataGroup(0));
  EXPECT_EQ(dg.Link(3), 0);
  EXPECT_TRUE(dg.DataBlocks().empty());
  EXPECT_EQ(dg.ChannelGroups().at(0)->NofSamples(), 0U);
}

TEST(Mdf3Writer, FactoryAndWriterBasics) {
  // A new MDF 3 file from the factory already has a header whose start time is set.
  auto file = MdfFactory::CreateMdfFile(mdf::MdfFileType::Mdf3);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->IsMdf4());
  EXPECT_EQ(file->Version(), "3.30");
  ASSERT_NE(file->Header(), nullptr);
  EXPECT_NE(file->Header()->StartTime(), 0U);

  auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
  ASSERT_NE(writer, nullptr);
  // A conversion needs a channel; without one the writer returns none.
  EXPECT_EQ(writer->CreateChannelConversion(nullptr), nullptr);
  {
    // The log collects what the writer reports while it lives; the braces end it before Init.
    ErrorLog log;
    // InitMeasurement before Init has no file to lay out, so it fails and logs the misuse.
    EXPECT_FALSE(writer->InitMeasurement());
    EXPECT_TRUE(log.Mentions("The MDF file is not created. Invalid use of the function."));
  }
  ASSERT_TRUE(writer->Init(std::make_shared<MemoryStreamBuf>()));
  // Without data groups there is nothing to lay out; the header is written.
  EXPECT_TRUE(writer->InitMeasurement());
  EXPECT_TRUE(writer->FinalizeMeasurement());
}

// Faults of the format's limits: each is refused with a log line instead of a
// number that wraps in the file.

TEST(Mdf3Writer, ARecordBeyondTheSixteenBitSizeFailsTheMeasurement) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
  ASSERT_TRUE(writer->Init(buffer));
  IChannelGroup* group = MdfWriter::CreateChannelGroup(writer->CreateDataGroup());
  // 60000 + 6000 = 66000 bytes per record is more than the 65535 that the record size allows.
  AddChannel(*group, "Big", ChannelDataType::ByteArray, 60000);
  AddChannel(*group, "More", ChannelDataType::ByteArray, 6000);
  ErrorLog log;
  EXPECT_FALSE(writer->InitMeasurement());
  EXPECT_TRUE(log.Mentions("at most 65535 bytes"));
  // The refusal comes before anything is written to the stream.
  EXPECT_TRUE(buffer->Bytes().empty());
}

TEST(Mdf3Writer, ABlockBeyondSixtyFourKilobytesFailsTheMeasurement) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
  ASSERT_TRUE(writer->Init(buffer));
  IChannelGroup* group = MdfWriter::CreateChannelGroup(writer->CreateDataGroup());
  IChannel* channel = AddChannel(*group, "Code", ChannelDataType::UnsignedIntegerLe, 2);
  Cc3Block& texts = Conversion(*writer, *channel, ConversionType::ValueToText);
  // The table is too big for one MDF 3 block, whose size is limited to 65535 bytes.
  for (int i = 0; i < 2000; ++i) {  // 40 bytes each: 80046 bytes in all
    texts.AddTextConversion(i, "text");
  }
  ErrorLog log;
  EXPECT_FALSE(writer->InitMeasurement());
  EXPECT_TRUE(log.Mentions("The conversion table does not fit in an MDF 3 block"));
  // After the failed InitMeasurement, the rest of the measurement calls must still be callable,
  // and the finalize then reports failure.
  writer->StartMeasurement(kStart);
  channel->SetChannelValue(uint16_t{1});
  writer->SaveSample(*group, kStart);
  writer->StopMeasurement(kStart + kMs);
  EXPECT_FALSE(writer->FinalizeMeasurement());
}

/// A stream whose end lies at 5 GiB; it counts the bytes written.
class FarEndBuffer : public std::streambuf {
 public:
  [[nodiscard]] std::streamsize Written() const { return written_; }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    // The end lies at 5 GiB, the current position is the one tracked, and the beginning is 0; the
    // new position is that base plus the offset.
    const off_type base = dir == std::ios_base::end   ? off_type{5} << 30
                          : dir == std::ios_base::cur ? position_
                                                      : 0;
    position_ = base + offset;
    return pos_type(position_);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    // An absolute position is a seek from the beginning.
    return seekoff(off_type(position), std::ios_base::beg, which);
  }
  // Bytes are counted and the position moved without storing anything; the data pointer is never
  // read.
  std::streamsize xsputn(const char*, std::streamsize count) override {
    written_ += count;
    position_ += count;
    return count;
  }
  int_type overflow(int_type c) override {
    // A single character going through overflow is counted as one byte written.
    xsputn(nullptr, 1);
    return traits_type::not_eof(c);
  }

 private:
  off_type position_ = 0;
  std::streamsize written_ = 0;
};

TEST(Mdf3Writer, CountsAndPositionsBeyondTheirFieldsThrow) {
  // A record count beyond 32 bits.
  mdf::detail::Mdf3File file;
  auto* data_group = dynamic_cast<Dg3Block*>(file.CreateDataGroup());
  auto* group = dynamic_cast<mdf::detail::Cg3Block*>(data_group->CreateChannelGroup());
  group->PrepareForWriting();
  group->NofSamples(uint64_t{1} << 32);
  MemoryStreamBuf buffer;
  EXPECT_FALSE(file.Write(buffer));
  // At the largest 32-bit count, one more sample would wrap, so WriteSample throws.
  group->NofSamples(std::numeric_limits<uint32_t>::max());
  EXPECT_THROW(data_group->WriteSample(buffer, 0, {}), std::runtime_error);

  // A link beyond 32 bits, and a block whose place would need one.
  mdf::detail::Tr3Block block;
  // A link value of 2^32 does not fit a 32-bit link field.
  EXPECT_THROW(mdf::detail::UpdateLink3(block, buffer, 0, int64_t{1} << 32), std::runtime_error);
  FarEndBuffer far;
  mdf::detail::Tx3Block text{std::string("text")};
  // Placed at the 5 GiB end, the block's position needs such a link; it throws before writing, so
  // nothing is counted.
  EXPECT_THROW(text.Write(far), std::runtime_error);
  EXPECT_EQ(far.Written(), 0);
  // More channel groups than one-byte record ids tell apart.
  Dg3Block many;
  // Record ids are one byte and start at 1, so the last group still allowed holds 255.
  for (size_t i = 0; i < Dg3Block::kMaxChannelGroups; ++i) {
    ASSERT_NE(many.CreateChannelGroup(), nullptr);
  }
  ErrorLog log;
  EXPECT_EQ(many.CreateChannelGroup(), nullptr);
  EXPECT_EQ(many.Cg3().back()->RecordId(), 255U);
}

std::string TempPath(const std::string& name) {
  // The process id in the name keeps test processes running side by side from sharing a file.
  return (std::filesystem::temp_directory_path() /
          ("mdf3writer_" + std::to_string(getpid()) + "_" + name))
      .string();
}

using test_support::ReadFileBytes;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  test_support::WriteFileBytes(path, bytes);
}

// Opens the fixture file on disk, adds a data group with four samples and checks that the old
// bytes stay the same except where the new group must be linked in.
TEST(Mdf3Writer, ExtendingAnExistingFileLeavesItsBlocksIntact) {
  const std::string path = TempPath("extend.mdf");
  const std::vector<uint8_t> original = test_support::Mdf3OldLayoutFile();
  WriteFile(path, original);
  {
    auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
    ASSERT_TRUE(writer->Init(path));
    // An existing file opens in the Finalize state, ready for a new measurement to be appended.
    EXPECT_EQ(writer->State(), mdf::WriteState::Finalize);
    writer->Header()->Author("New author");  // beyond the old block: not written
    IChannelGroup* group = MdfWriter::CreateChannelGroup(writer->CreateDataGroup());
    IChannel* channel = AddChannel(*group, "New", ChannelDataType::UnsignedIntegerLe, 2);
    ASSERT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    for (uint16_t i = 0; i < 4; ++i) {
      channel->SetChannelValue(static_cast<uint16_t>(1000 + i));
      writer->SaveSample(*group, kStart + i * kMs);
    }
    writer->StopMeasurement(kStart + 10 * kMs);
    ASSERT_TRUE(writer->FinalizeMeasurement());
  }
  const std::vector<uint8_t> extended = ReadFileBytes(path);
  std::filesystem::remove(path);
  // The new data group and its records are appended behind the old content.
  ASSERT_GT(extended.size(), original.size());
  // Only the header's data-group count, its author (inside the old block) and
  // the old data group's next link changed.
  const size_t dg = 64 + 164;
  for (size_t i = 0; i < original.size(); ++i) {
    // Bytes 80 and 81 hold the header's data-group count; byte 80 must then read 2.
    const bool count = i == 80 || i == 81;
    const bool author = i >= 100 && i < 132;
    const bool next_link = i >= dg + 4 && i < dg + 8;
    if (!count && !author && !next_link) {
      ASSERT_EQ(extended[i], original[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(extended[80], 2);

  const ReadBack file(extended);
  EXPECT_EQ(file.reader.Header()->Author(), "New author");
  // The fixture's channel "Old" must still read its second sample after the extension.
  EXPECT_EQ(file.Value<uint64_t>("Old", 1), 0x22U);
  for (uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(file.Value<uint64_t>("New", i), 1000 + i);
  }
}

TEST(Mdf3Writer, ExtensionsThatWouldCorruptAFileAreRefused) {
  const std::string path = TempPath("refuse.mdf");
  // No new data group: the records would land behind blocks the old data
  // link does not lead to. The measurement writes what changed and refuses
  // its samples.
  WriteFile(path, test_support::Mdf3OldLayoutFile());
  {
    auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
    ASSERT_TRUE(writer->Init(path));
    ErrorLog log;
    EXPECT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    writer->SaveSample(*writer->Header()->DataGroups().at(0)->ChannelGroups().at(0), kStart);
    writer->StopMeasurement(kStart + kMs);
    EXPECT_FALSE(writer->FinalizeMeasurement());
    EXPECT_TRUE(log.Mentions("Samples need a new data group"));
  }
  EXPECT_EQ(ReadFileBytes(path), test_support::Mdf3OldLayoutFile());

  // An MDF 4 file is no MDF 3 file to extend.
  std::vector<uint8_t> mdf4 = test_support::Mdf3OldLayoutFile();
  // The version text begins at byte 8 of the identification block and the version number sits at
  // bytes 28 and 29, little-endian.
  mdf4[8] = '4';
  mdf4[28] = 0x9A;  // 410
  mdf4[29] = 0x01;
  WriteFile(path, mdf4);
  {
    auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
    ErrorLog log;
    EXPECT_FALSE(writer->Init(path));
    EXPECT_TRUE(log.Mentions("The existing file is not an MDF 3 file"));
    // After the failed Init the writer has no file, so it creates no data group and lays out no
    // measurement.
    EXPECT_EQ(writer->CreateDataGroup(), nullptr);
    EXPECT_FALSE(writer->InitMeasurement());
  }
  EXPECT_EQ(ReadFileBytes(path), mdf4);

  // A damaged file that reads only in part.
  std::vector<uint8_t> damaged = test_support::Mdf3OldLayoutFile();
  // Byte 8 of the data group is the low byte of its channel-group link.
  damaged[64 + 164 + 8] = 0xF0;  // the channel-group link leads past the end
  WriteFile(path, damaged);
  {
    auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3);
    ErrorLog log;
    EXPECT_FALSE(writer->Init(path));
    // A new data group with a channel group is still not enough to write a file that was read only
    // in part.
    MdfWriter::CreateChannelGroup(writer->CreateDataGroup());
    EXPECT_FALSE(writer->InitMeasurement());
    EXPECT_TRUE(log.Mentions("The file was not read completely"));
  }
  // None of the refused extensions changed the bytes on disk.
  EXPECT_EQ(ReadFileBytes(path), damaged);
  std::filesystem::remove(path);
}

}  // namespace
