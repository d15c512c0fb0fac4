/*
 * Checks the default bodies and helpers of mdf::IChannelGroup through FakeChannelGroup: no-op
 * setters, a per-group sample counter, sample records copied from the group's buffer, and channel
 * creation and lookup by name. The fake takes its data group, possibly null, as the first
 * constructor argument and its record id as the second.
 */
#include "mdf/ichannelgroup.h"

#include <gtest/gtest.h>

#include <vector>

#include "groupdoubles.h"
#include "mdf/mdfhelper.h"

namespace {

using test_support::FakeChannelGroup;
using test_support::FakeDataGroup;

TEST(IChannelGroup, DefaultBodies) {
  FakeDataGroup data_group;
  FakeChannelGroup group(&data_group, 0);
  mdf::IChannelGroup& channel_group = group;
  // The default Flags and PathSeparator setters discard their values, so the getters keep
  // reporting their defaults.
  channel_group.Flags(0x0002);
  channel_group.PathSeparator(u'.');
  EXPECT_EQ(channel_group.Flags(), 0);
  EXPECT_EQ(channel_group.PathSeparator(), 47);
  EXPECT_EQ(channel_group.CreateSourceInformation(), nullptr);
  EXPECT_EQ(channel_group.SourceInformation(), nullptr);
  EXPECT_EQ(channel_group.CreateMetaData(), nullptr);
  EXPECT_EQ(channel_group.MetaData(), nullptr);
  EXPECT_EQ(channel_group.DataGroup(), &data_group);
}

TEST(IChannelGroup, SampleCounter) {
  FakeChannelGroup group(nullptr, 0);
  EXPECT_EQ(group.Sample(), 0U);
  group.IncrementSample();
  group.IncrementSample();
  EXPECT_EQ(group.Sample(), 2U);
  // ClearData resets the counter that IncrementSample advances.
  group.ClearData();
  EXPECT_EQ(group.Sample(), 0U);
}

TEST(IChannelGroup, SampleRecordIsAStampedCopyOfTheBuffer) {
  FakeChannelGroup group(nullptr, 5);

  // Never prepared: an empty record.
  const mdf::SampleRecord empty = group.GetSampleRecord();
  EXPECT_EQ(empty.record_id, 5U);
  EXPECT_TRUE(empty.record_buffer.empty());

  const mdf::IChannelGroup& const_group = group;
  // SampleBuffer hands out a writable buffer even through a const reference.
  const_group.SampleBuffer() = {0x11, 0x22, 0x33, 0x80};
  const uint64_t before = mdf::NowNs();
  // The record is stamped with NowNs while it is built, so its time must fall between the two
  // readings.
  const mdf::SampleRecord record = group.GetSampleRecord();
  const uint64_t after = mdf::NowNs();
  EXPECT_GE(record.timestamp, before);
  EXPECT_LE(record.timestamp, after);
  EXPECT_EQ(record.record_id, 5U);
  EXPECT_EQ(record.record_buffer, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x80}));
  EXPECT_FALSE(record.vlsd_data);
  EXPECT_TRUE(record.vlsd_buffer.empty());

  // Later values do not reach a queued record.
  group.SampleBuffer()[0] = 0xFF;
  EXPECT_EQ(record.record_buffer[0], 0x11);
}

}  // namespace

namespace {

TEST(IChannelGroup, CreateChannelByWholeNameFindChannelByPart) {
  FakeChannelGroup group(nullptr, 1);
  EXPECT_EQ(group.FindChannel(""), nullptr);  // no channels at all

  mdf::IChannel* time = group.CreateChannel("Timestamp");
  mdf::IChannel* id = group.CreateChannel("CAN_DataFrame.ID");
  mdf::IChannel* length = group.CreateChannel("CAN_DataFrame.DataLength");
  ASSERT_NE(time, nullptr);
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->Name(), "CAN_DataFrame.DataLength");
  EXPECT_EQ(group.CreateChannel("CAN_DataFrame.DataLength"), length);  // not made twice
  EXPECT_EQ(group.Channels().size(), 3U);

  // FindChannel matches any part of a name and checks channels in creation order, so the empty
  // string matches the first channel.
  EXPECT_EQ(group.FindChannel(".DataLength"), length);
  EXPECT_EQ(group.FindChannel("CAN_DataFrame"), id);  // the first that contains it
  EXPECT_EQ(group.FindChannel(""), time);
  EXPECT_EQ(group.FindChannel("LIN"), nullptr);

  // Whole-name match for creation: a part of a name makes a new channel, and
  // an empty name matches a channel with an empty name.
  mdf::IChannel* part = group.CreateChannel("CAN_DataFrame");
  ASSERT_NE(part, nullptr);
  EXPECT_NE(part, id);
  mdf::IChannel* unnamed = group.CreateChannel("");
  EXPECT_EQ(group.CreateChannel(""), unnamed);

  // With creation forced to fail, a new name yields nullptr.
  group.fail_creation_ = true;
  EXPECT_EQ(group.CreateChannel("LIN_Frame.ID"), nullptr);
}

}  // namespace
