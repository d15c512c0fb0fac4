// MDF 3 files of other writers, built byte by byte, read through the reader
// and the typed channel observers: both byte orders, sorted and unsorted data,
// every data type and bit layout, conversions, partial reads, and the file
// object's own operations.

#include "mdf3file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cg3block.h"
#include "dg3block.h"
#include "hd3block.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf3fixtures.h"
#include "mdferrorlog.h"
#include "memorystreambuf.h"
#include "observedfile.h"
#include "pr3block.h"
#include "tr3block.h"

namespace {

using mdf::MdfReader;
using test_support::MemoryStreamBuf;

using ReadFile = test_support::ObservedFile;
using ErrorLog = test_support::MdfErrorLog;

TEST(Mdf3File, SortedFileInBothByteOrders) {
  using V = test_support::Mdf3SortedValues;
  // Both passes read the same fixture values, so each expectation must hold whatever the byte
  // order; the SCOPED_TRACE label shows which pass failed.
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big endian" : "little endian");
    ReadFile file(test_support::Mdf3SortedFile(big_endian));
    ASSERT_NE(file.reader.File(), nullptr);
    EXPECT_FALSE(file.reader.File()->IsMdf4());
    EXPECT_EQ(file.reader.File()->Version(), "3.30");
    EXPECT_EQ(file.reader.File()->ProgramId(), "OTHER");
    ASSERT_TRUE(file.ReadAll());
    // Stops the pass before the per-record checks when the number of observers differs from the
    // ten channels the fixture defines.
    ASSERT_EQ(file.observers.size(), 10U);

    for (size_t r = 0; r < V::kRecords; ++r) {
      SCOPED_TRACE(r);
      EXPECT_EQ(file.Value<double>("Time", r), V::kTime[r]);
      uint64_t speed = 0;
      // Speed is checked twice: first the raw unsigned sample, then the engineering value, which
      // must equal 1.5 + 2.0 * raw; a raw 10 would give 21.5.
      EXPECT_TRUE(file.Observer("Speed").GetSampleUnsigned(r, speed, 0));
      EXPECT_EQ(speed, V::kSpeedRaw[r]);
      double physical = 0.0;
      EXPECT_TRUE(file.Observer("Speed").GetEngValue(r, physical));
      // An exact comparison is used because a small integer raw value times 2.0 plus 1.5 is
      // representable without rounding.
      EXPECT_EQ(physical, 1.5 + 2.0 * V::kSpeedRaw[r]);
      EXPECT_EQ(file.Value<double>("Temp", r), V::kTemp[r]);
      EXPECT_EQ(file.Value<double>("Flag", r), V::kFlag[r]);
      EXPECT_EQ(file.Value<double>("Voltage", r), V::kVoltage[r]);
      std::string name;
      EXPECT_TRUE(file.Observer("Name").GetSampleText(r, name, 0));
      EXPECT_EQ(name, V::kName[r]);
      std::vector<uint8_t> raw;
      EXPECT_TRUE(file.Observer("Raw").GetSampleByteArray(r, raw));
      EXPECT_EQ(raw, V::kRaw[r]);
      EXPECT_EQ(file.Value<double>("Level", r), V::kLevel[r]);
      EXPECT_EQ(file.Value<double>("FixedLe", r), V::kFixedLe[r]);
    }
    // Text tables give their texts; a value the table lacks gives none.
    EXPECT_EQ(file.Eng<std::string>("Mode", 0), "Off");
    EXPECT_EQ(file.Eng<std::string>("Mode", 1), "On");
    std::string missing;
    // GetEngValue returns false for record 2 because its raw value has no entry in Mode's text
    // table; the output string is not checked.
    EXPECT_FALSE(file.Observer("Mode").GetEngValue(2, missing));
    // An integer channel: the upper bound of a range belongs to it.
    EXPECT_EQ(file.Eng<std::string>("Level", 0), "Low");
    EXPECT_EQ(file.Eng<std::string>("Level", 1), "Low");
    // Records 0 and 1 both give Low, record 1 sitting on the range's upper bound; record 2 falls
    // outside the listed ranges and gives Unknown.
    EXPECT_EQ(file.Eng<std::string>("Level", 2), "Unknown");

    // The file's own byte order for types 0-6, the fixed order for the others.
    const auto& time = file.Observer("Time").Channel();
    // Time's data type follows the file's byte order, FloatBe in the big-endian pass and FloatLe
    // otherwise, while FixedLe reports UnsignedIntegerLe in both passes.
    EXPECT_EQ(time.DataType(), static_cast<uint8_t>(big_endian ? mdf::ChannelDataType::FloatBe
                                                               : mdf::ChannelDataType::FloatLe));
    EXPECT_EQ(time.Type(), static_cast<uint8_t>(mdf::ChannelType::Master));
    EXPECT_EQ(time.Unit(), "s");
    EXPECT_EQ(file.Observer("FixedLe").Channel().DataType(),
              static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
    EXPECT_EQ(file.Observer("Speed").Channel().Unit(), "km/h");
  }
}

TEST(Mdf3File, HeaderTriggerAndTextsOfTheSortedFile) {
  ReadFile file(test_support::Mdf3SortedFile(true));
  // ReadEverythingButData builds the block tree without reading samples, which is all the header,
  // trigger and group checks need.
  ASSERT_TRUE(file.reader.ReadEverythingButData());
  const mdf::IHeader* header = file.reader.Header();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->Author(), "Ada");
  EXPECT_EQ(header->Department(), "Organisation");
  EXPECT_EQ(header->Project(), "Project");
  EXPECT_EQ(header->Subject(), "Subject");
  EXPECT_EQ(header->Description(), "File comment");
  EXPECT_EQ(header->StartTime(), 1'577'212'205'000'000'000ULL);
  EXPECT_EQ(header->StartTimestamp()->TzOffsetMin(), 60);
  EXPECT_TRUE(header->FileHistories().empty());
  EXPECT_EQ(header->MetaData(), nullptr);

  // A dynamic_cast to a reference throws std::bad_cast if the header is not an Hd3Block, so a
  // wrong block type fails the test.
  const auto& hd = dynamic_cast<const mdf::detail::Hd3Block&>(*header);
  ASSERT_NE(hd.Pr3(), nullptr);
  EXPECT_EQ(hd.Pr3()->Data(), "program data");
  EXPECT_EQ(hd.Timestamp().Date(), "24:12:2019");
  EXPECT_EQ(hd.Timestamp().TimeQuality(), 10);
  EXPECT_EQ(hd.Timestamp().TimerId(), "Timer");

  const auto& dg = dynamic_cast<const mdf::detail::Dg3Block&>(*file.reader.DataGroup(0));
  ASSERT_NE(dg.Tr3(), nullptr);
  EXPECT_EQ(dg.Tr3()->Comment(), "Trigger comment");
  ASSERT_EQ(dg.Tr3()->Events().size(), 2U);
  EXPECT_EQ(dg.Tr3()->Events()[1].time, 2.0);
  EXPECT_EQ(dg.Tr3()->Events()[1].post_time, 0.125);
  // The group is sorted, so records carry no record id and the id size is 0.
  EXPECT_EQ(dg.RecordIdSize(), 0);
  const mdf::IChannelGroup& group = *dg.ChannelGroups().at(0);
  EXPECT_EQ(group.Description(), "Group comment");
  // The channel group's text is reported as Description; Name stays empty.
  EXPECT_EQ(group.Name(), "");
  EXPECT_EQ(group.NofSamples(), 3U);
  // FindXChannel on the last channel must lead back to the master channel Time.
  EXPECT_EQ(group.FindXChannel(*group.Channels().back())->Name(), "Time");

  // Every channel of the tree is found again by its position.
  const mdf::IChannel* level = group.FindChannel("Level");
  ASSERT_NE(level, nullptr);
  // Both lookups are compared by address, so they must return the very objects the reader built,
  // not copies.
  EXPECT_EQ(file.reader.File()->FindParentDataGroup(*level), &dg);
  EXPECT_EQ(dg.FindParentChannelGroup(*level), &group);
}

TEST(Mdf3File, UnsortedRecordsGoToTheirGroups) {
  using V = test_support::Mdf3UnsortedValues;
  // The unsorted fixture is built with one and with two record ids; both must route each record to
  // the same group values.
  for (const uint16_t nof_record_ids : {1, 2}) {
    SCOPED_TRACE(nof_record_ids);
    ReadFile file(test_support::Mdf3UnsortedFile(nof_record_ids));
    ASSERT_TRUE(file.ReadAll());
    ASSERT_EQ(file.observers.size(), 4U);
    // The two groups have different sample counts, so each is checked in its own loop sized by its
    // expected array.
    for (size_t i = 0; i < V::kTime1.size(); ++i) {
      EXPECT_EQ(file.Value<double>("Time1", i), V::kTime1[i]);
      EXPECT_EQ(file.Value<double>("Counter", i), V::kCounter[i]);
    }
    for (size_t i = 0; i < V::kTime2Ms.size(); ++i) {
      EXPECT_EQ(file.Value<double>("Time2", i), V::kTime2Ms[i]);
      double seconds = 0.0;
      EXPECT_TRUE(file.Observer("Time2").GetEngValue(i, seconds));
      // Time2 is stored in milliseconds and its conversion divides by 1000, e.g. 250 becomes 0.25;
      // EXPECT_DOUBLE_EQ allows for rounding in that division.
      EXPECT_DOUBLE_EQ(seconds, V::kTime2Ms[i] / 1000.0);
      EXPECT_EQ(file.Value<double>("Value", i), V::kValue[i]);
    }
  }
}

TEST(Mdf3File, PartialReadsOverARange) {
  using V = test_support::Mdf3UnsortedValues;
  ReadFile file(test_support::Mdf3UnsortedFile(1));
  ASSERT_TRUE(file.reader.ReadEverythingButData());
  mdf::IDataGroup& dg = *file.reader.DataGroup(0);
  // Observers are attached before the partial read, since the read only fills observers that
  // already exist.
  mdf::CreateChannelObserversForDataGroup(dg, file.observers);
  // Sample 2 of each group: group 2 has it, group 1's third record ends its part.
  ASSERT_TRUE(file.reader.ReadPartialData(dg, 2, 2));
  // After this read only index 1 of each observer holds a value; indices 0 and 2 must report no
  // sample.
  EXPECT_EQ(file.Value<double>("Counter", 1), V::kCounter[1]);
  EXPECT_EQ(file.Value<double>("Value", 1), V::kValue[1]);
  double value = 0.0;
  EXPECT_FALSE(file.Observer("Counter").GetSampleFloat(0, value, 0));
  EXPECT_FALSE(file.Observer("Counter").GetSampleFloat(2, value, 0));
  EXPECT_FALSE(file.Observer("Value").GetSampleFloat(0, value, 0));

  // A maximum below the minimum asks for the minimum only.
  ReadFile again(test_support::Mdf3UnsortedFile(2));
  ASSERT_TRUE(again.reader.ReadEverythingButData());
  mdf::IDataGroup& dg2 = *again.reader.DataGroup(0);
  mdf::CreateChannelObserversForDataGroup(dg2, again.observers);
  // Asked with minimum 3 and maximum 1, only index 2 gets filled and index 1 of both channels
  // stays empty.
  ASSERT_TRUE(again.reader.ReadPartialData(dg2, 3, 1));
  EXPECT_EQ(again.Value<double>("Counter", 2), V::kCounter[2]);
  EXPECT_FALSE(again.Observer("Counter").GetSampleFloat(1, value, 0));
  EXPECT_FALSE(again.Observer("Value").GetSampleFloat(1, value, 0));
}

TEST(Mdf3File, ReadStagesAndTheFileObject) {
  const std::vector<uint8_t> bytes = test_support::Mdf3UnsortedFile(1);
  // The reader works on a shared stream buffer over the in-memory bytes, so the stages below need
  // no file on disk.
  MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
  // Each stage adds to the tree: ReadHeader gives the header without groups, ReadMeasurementInfo
  // adds data and channel groups, ReadEverythingButData adds their channels.
  ASSERT_TRUE(reader.ReadHeader());
  EXPECT_EQ(reader.Header()->Author(), "Bob");
  EXPECT_EQ(reader.Header()->DataGroups().size(), 0U);
  ASSERT_TRUE(reader.ReadMeasurementInfo());
  ASSERT_NE(reader.DataGroup(0), nullptr);
  EXPECT_EQ(reader.DataGroup(1), nullptr);
  const auto groups = reader.DataGroup(0)->ChannelGroups();
  ASSERT_EQ(groups.size(), 2U);
  // In the unsorted file the first channel group carries record id 1.
  EXPECT_EQ(groups[0]->RecordId(), 1U);
  EXPECT_TRUE(groups[0]->Channels().empty());  // channels come with the last stage
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(reader.DataGroup(0)->ChannelGroups()[1]->Channels().size(), 2U);
  EXPECT_TRUE(reader.IsFinalized());

  // The file object on its own.
  auto& file = dynamic_cast<mdf::detail::Mdf3File&>(*reader.File());
  // The header block sits at offset 64, right after the identification block at offset 0, and Find
  // maps both offsets back to the same objects.
  EXPECT_EQ(file.Hd3().Index(), 64);
  mdf::AttachmentList attachments;
  file.Attachments(attachments);
  EXPECT_TRUE(attachments.empty());
  EXPECT_EQ(file.CreateAttachment(), nullptr);
  EXPECT_EQ(file.MainVersion(), 3);
  // This fixture writes version 3.20, unlike the 3.30 of the sorted file.
  EXPECT_EQ(file.MinorVersion(), 20);
  EXPECT_EQ(file.Find(64), &file.Hd3());
  EXPECT_EQ(file.Find(0), &file.Id());

  // A file built from an empty identification pointer has neither an ID nor a header block.
  mdf::detail::Mdf3File empty{std::unique_ptr<mdf::detail::IdBlock>()};
  uint16_t standard = 1;
  uint16_t custom = 1;
  EXPECT_TRUE(empty.IsFinalized(standard, custom));
  // The sum of two unsigned 16-bit values can only be 0 if IsFinalized set both to 0.
  EXPECT_EQ(standard + custom, 0);
  EXPECT_EQ(empty.Header(), nullptr);
  EXPECT_EQ(empty.CreateDataGroup(), nullptr);
  // Unlike Header, which returns null, Hd3 and Id throw std::domain_error when their block is
  // missing.
  EXPECT_THROW(static_cast<void>(empty.Hd3()), std::domain_error);
  EXPECT_THROW(static_cast<void>(empty.Id()), std::domain_error);
  {
    // The log lives only in this scope, so it captures just the messages from the failing Write.
    ErrorLog log;
    MemoryStreamBuf out;
    EXPECT_FALSE(empty.Write(out));
    EXPECT_TRUE(log.Mentions("No ID or HD block defined. Invalid use of function."));
  }
}

TEST(Mdf3File, AnMdf4HeaderBehindAnMdf3IdentificationFails) {
  // The identification block says 3.30, the block at 64 is an MDF 4 one.
  test_support::Mdf3FileBytes bytes;
  // The MDF 4 header tag is written where the reader expects the MDF 3 header, followed by 100
  // zero bytes so the read does not run off the end.
  bytes.Text("##HD", 4);
  bytes.Raw(std::vector<uint8_t>(100, 0));
  ErrorLog log;
  MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes.Bytes()));
  EXPECT_FALSE(reader.ReadHeader());
  EXPECT_TRUE(log.Mentions("MDF 4 header detected. This is not an MDF 3 file."));
}

TEST(Mdf3File, OlderShorterBlocksKeepTheirDefaults) {
  // A header of 164 bytes (no time stamp fields), a 26-byte channel group and
  // a 218-byte channel.
  ReadFile read(test_support::Mdf3OldLayoutFile());
  // The short blocks must still read completely; fields missing from them keep the defaults
  // checked below.
  ASSERT_TRUE(read.ReadAll());
  EXPECT_EQ(read.Value<double>("Old", 1), 0x22);
  const auto& header = dynamic_cast<const mdf::detail::Hd3Block&>(*read.reader.Header());
  EXPECT_EQ(header.Author(), "Old");
  EXPECT_EQ(header.Timestamp().TimerId(), "Local PC Reference Time");
  EXPECT_EQ(header.Timestamp().TimeQuality(), 0);
  // With no time stamp fields in the short header, the start time is the time the block object was
  // made, so only nonzero can be asserted.
  EXPECT_NE(header.StartTime(), 0U);  // the time the block object was made
  const auto& group =
      dynamic_cast<const mdf::detail::Cg3Block&>(*read.reader.DataGroup(0)->ChannelGroups().at(0));
  EXPECT_EQ(group.Links().size(), 3U);
  EXPECT_TRUE(group.Sr3().empty());
  const mdf::IChannel& channel = *group.Channels().at(0);
  EXPECT_EQ(channel.DisplayName(), "");
  // The channel's missing later fields leave DisplayName empty and ByteOffset at 0.
  EXPECT_EQ(channel.ByteOffset(), 0U);
}

}  // namespace
