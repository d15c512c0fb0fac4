/*
 * Checks how a channel group lays out and writes its records. PrepareForWriting gives each channel
 * a byte offset and size and gives invalidation bits to flagged channels. It then sizes the sample
 * buffer as the data bytes plus the invalidation bytes. WriteSample and WriteVlsdSample append one
 * record to a stream or byte vector, putting the record id first, and count a sample only when the
 * whole write succeeds. The last tests write records behind a data group's blocks and read them
 * back with ReadRecordId, FindCgRecordId, ReadRecord and sample observers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/isampleobserver.h"
#include "memorystreambuf.h"
#include "numberedname.h"

using mdf::ChannelDataType;
using mdf::ChannelFlag;
using mdf::ChannelGroupFlag;
using mdf::ChannelType;
using mdf::IChannel;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::Dg4Block;
using test_support::MemoryStreamBuf;

namespace {

// The channel flag that makes PrepareForWriting give a channel an invalidation bit.
constexpr auto kInvalid = static_cast<uint32_t>(ChannelFlag::InvalidBitValid);

// Creates a channel in the group and sets its data type, bit count and flags in one call.
IChannel* AddChannel(Cg4Block& group, const std::string& name, ChannelDataType type, uint32_t bits,
                     uint32_t flags = 0) {
  IChannel* channel = group.CreateChannel(name);
  channel->DataType(static_cast<uint8_t>(type));
  channel->BitCount(bits);
  channel->Flags(flags);
  return channel;
}

uint32_t InvalidBit(const IChannel* channel) {
  // The cast expects the channels made by Cg4Block::CreateChannel to be Cn4Block, which holds the
  // invalidation bit position.
  return dynamic_cast<const Cn4Block*>(channel)->InvalidBitPosition();
}

}  // namespace

TEST(Cg4Record, PrepareForWritingPacksChannelsAndInvalidationBits) {
  Cg4Block group;
  auto* a = AddChannel(group, "a", ChannelDataType::UnsignedIntegerLe, 8);
  auto* b = AddChannel(group, "b", ChannelDataType::SignedIntegerLe, 16, kInvalid);
  auto* c = AddChannel(group, "c", ChannelDataType::FloatLe, 64);
  group.PrepareForWriting();
  // Channels are packed in creation order: a takes 1 byte, b 2 and c 8. That gives offsets 0, 1
  // and 3 and 11 data bytes.
  EXPECT_EQ(a->ByteOffset(), 0U);
  EXPECT_EQ(b->ByteOffset(), 1U);
  EXPECT_EQ(c->ByteOffset(), 3U);
  EXPECT_EQ(group.NofDataBytes(), 11U);
  // Only b carries the flag, so it gets bit 0, and one invalidation byte follows the data for a
  // 12-byte buffer.
  EXPECT_EQ(InvalidBit(b), 0U);
  EXPECT_EQ(group.NofInvalidBytes(), 1U);
  EXPECT_EQ(group.SampleBuffer().size(), 12U);

  // Setting b invalid marks the first bit after the data bytes.
  b->SetValid(false, 0);
  // This is bit 0 of byte 11, the first byte after the 11 data bytes.
  EXPECT_EQ(group.SampleBuffer()[11], 0x01);
}

TEST(Cg4Record, PrepareForWritingGivesEachKindOfValueItsBytes) {
  struct Case {
    ChannelDataType type;
    uint32_t bits;
    uint64_t bytes;
  };
  // In these cases the 12-bit unsigned integer and the 16-bit float take 8 bytes, while the 32-bit
  // ones take 4. A UTF-8 text with 0 bits takes 8 as an offset, an 80-bit ASCII text takes 10, and
  // the CANopen date and time take 7 and 6.
  const Case cases[] = {
      {ChannelDataType::UnsignedIntegerLe, 12, 8}, {ChannelDataType::UnsignedIntegerBe, 32, 4},
      {ChannelDataType::FloatLe, 16, 8},           {ChannelDataType::FloatBe, 32, 4},
      {ChannelDataType::StringUtf8, 0, 8},         {ChannelDataType::StringAscii, 80, 10},
      {ChannelDataType::CanOpenDate, 0, 7},        {ChannelDataType::CanOpenTime, 0, 6},
  };
  Cg4Block group;
  std::vector<IChannel*> channels;
  for (const Case& test : cases) {
    channels.push_back(AddChannel(group, test_support::NumberedName("c", channels.size()), test.type, 0));
    channels.back()->BitCount(test.bits);
  }
  group.PrepareForWriting();
  // The offsets add up as 0, 8, 12, 20, 24, 32, 42 and 49, so the record holds 55 data bytes.
  uint64_t offset = 0;
  for (size_t index = 0; index < channels.size(); ++index) {
    EXPECT_EQ(channels[index]->ByteOffset(), offset) << index;
    EXPECT_EQ(channels[index]->DataBytes(), cases[index].bytes) << index;
    offset += cases[index].bytes;
  }
  EXPECT_EQ(group.NofDataBytes(), offset);
  EXPECT_EQ(group.NofInvalidBytes(), 0U);
  // A text without a fixed size is stored as an offset into signal data.
  EXPECT_EQ(channels[4]->Type(), static_cast<uint8_t>(ChannelType::Vlsd));
  EXPECT_EQ(channels[5]->Type(), static_cast<uint8_t>(ChannelType::Fixed));
}

TEST(Cg4Record, InvalidationBitsOfManyChannelsAndArrays) {
  Cg4Block nine;
  for (int index = 0; index < 9; ++index) {
    AddChannel(nine, test_support::NumberedName("c", index), ChannelDataType::UnsignedIntegerLe, 8,
               kInvalid);
  }
  nine.PrepareForWriting();
  // Nine invalidation bits need two bytes, and the ninth channel gets bit 8.
  EXPECT_EQ(nine.NofInvalidBytes(), 2U);
  EXPECT_EQ(InvalidBit(nine.Channels()[8]), 8U);

  Cg4Block arrays;
  auto* array = AddChannel(arrays, "array", ChannelDataType::UnsignedIntegerLe, 16, kInvalid);
  array->CreateChannelArray()->Shape({2, 5});
  auto* after = AddChannel(arrays, "after", ChannelDataType::UnsignedIntegerLe, 8, kInvalid);
  arrays.PrepareForWriting();
  // A 2 by 5 array of 16-bit values fills 20 bytes, so after starts at 20 and the record has 21
  // data bytes.
  EXPECT_EQ(after->ByteOffset(), 20U);
  EXPECT_EQ(arrays.NofDataBytes(), 21U);
  EXPECT_EQ(InvalidBit(array), 0U);
  // The array's 10 elements take bits 0 to 9, so after gets bit 10. Eleven bits need 2 bytes, and
  // the buffer holds 21 + 2 = 23 bytes.
  EXPECT_EQ(InvalidBit(after), 10U);
  EXPECT_EQ(arrays.NofInvalidBytes(), 2U);
  EXPECT_EQ(arrays.SampleBuffer().size(), 23U);
}

TEST(Cg4Record, PrepareForWritingRefusesARecordTooLargeForItsFields) {
  Cg4Block group;
  auto* array = AddChannel(group, "huge", ChannelDataType::FloatLe, 64);
  array->CreateChannelArray()->Shape({0x10000, 0x10000});
  // 0x10000 * 0x10000 elements of 8 bytes make 2^35 bytes, more than the record size fields hold.
  // PrepareForWriting throws and leaves no sample buffer.
  EXPECT_THROW(group.PrepareForWriting(), std::runtime_error);
  EXPECT_TRUE(group.SampleBuffer().empty());
}

TEST(Cg4Record, WriteSamplePrefixesTheRecordId) {
  struct Case {
    uint8_t id_size;
    std::vector<uint8_t> prefix;
  };
  // The record id 1 is written little-endian in id_size bytes, and a size of 0 writes no id.
  const Case cases[] = {
      {0, {}},
      {1, {0x01}},
      {2, {0x01, 0x00}},
      {4, {0x01, 0x00, 0x00, 0x00}},
      {8, {0x01, 0, 0, 0, 0, 0, 0, 0}},
  };
  const std::vector<uint8_t> record{0xA1, 0xA2, 0xA3};
  for (const Case& test : cases) {
    Cg4Block group;
    group.RecordId(1);
    MemoryStreamBuf file;
    group.WriteSample(file, test.id_size, record);
    std::vector<uint8_t> expected = test.prefix;
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(file.Bytes(), expected) << int{test.id_size};

    std::vector<uint8_t> block{0xFF};
    // The vector overload appends after the existing content, here after 0xFF.
    group.WriteSample(block, test.id_size, record);
    expected.insert(expected.begin(), 0xFF);
    EXPECT_EQ(block, expected) << int{test.id_size};
    // Both writes count as samples, so NofSamples and Sample each reach 2.
    EXPECT_EQ(group.NofSamples(), 2U);
    EXPECT_EQ(group.Sample(), 2U);
  }
}

TEST(Cg4Record, ShortWritesThrowAndAreNotCounted) {
  const std::vector<uint8_t> record(10, 0x55);
  Cg4Block group;
  group.RecordId(2);
  MemoryStreamBuf file;
  file.MaxSize(5);
  // One id byte and 10 data bytes do not fit in 5 bytes, so the write throws and neither counter
  // moves.
  EXPECT_THROW(group.WriteSample(file, 1, record), std::runtime_error);
  EXPECT_EQ(group.NofSamples(), 0U);
  EXPECT_EQ(group.Sample(), 0U);

  Cg4Block vlsd;
  vlsd.Flags(static_cast<uint16_t>(ChannelGroupFlag::Vlsd));
  vlsd.PrepareForWriting();
  MemoryStreamBuf full;
  full.MaxSize(8);
  // A VLSD record of 1 id byte, 4 length bytes and 10 data bytes exceeds 8 bytes, so the count,
  // size and offset all stay 0.
  EXPECT_THROW(vlsd.WriteVlsdSample(full, 0, record), std::runtime_error);
  EXPECT_EQ(vlsd.NofSamples(), 0U);
  EXPECT_EQ(vlsd.VlsdSize(), 0U);
  EXPECT_EQ(vlsd.VlsdOffset(), 0U);
}

TEST(Cg4Record, VlsdSamplesAdvanceOffsetAndSize) {
  Cg4Block group;
  group.Flags(static_cast<uint16_t>(ChannelGroupFlag::Vlsd));
  group.RecordId(3);
  group.PrepareForWriting();
  // A VLSD group has no fixed record, so PrepareForWriting leaves the sample buffer empty.
  EXPECT_TRUE(group.SampleBuffer().empty());

  MemoryStreamBuf file;
  // Each call returns the offset from before its value. The first value takes 4 length bytes plus
  // 5 data bytes, so the second starts at 9.
  EXPECT_EQ(group.WriteVlsdSample(file, 1, {1, 2, 3, 4, 5}), 0U);
  EXPECT_EQ(group.WriteVlsdSample(file, 1, {6, 7, 8, 9, 10}), 9U);
  EXPECT_EQ(group.NofSamples(), 2U);
  EXPECT_EQ(group.VlsdSize(), 18U);  // as the offsets count: each value with its length
  EXPECT_EQ(group.VlsdOffset(), 18U);
  // Each record is the id 3, then the length 5 as four little-endian bytes, then the value.
  const std::vector<uint8_t> expected{3, 5, 0, 0, 0, 1, 2, 3, 4, 5, 3, 5, 0, 0, 0, 6, 7, 8, 9, 10};
  EXPECT_EQ(file.Bytes(), expected);

  Cg4Block memory;
  memory.Flags(static_cast<uint16_t>(ChannelGroupFlag::Vlsd));
  memory.RecordId(3);
  std::vector<uint8_t> block;
  // Writing to a vector without PrepareForWriting gives the same bytes and offsets.
  EXPECT_EQ(memory.WriteVlsdSample(block, 1, {1, 2, 3, 4, 5}), 0U);
  EXPECT_EQ(memory.WriteVlsdSample(block, 1, {6, 7, 8, 9, 10}), 9U);
  EXPECT_EQ(block, expected);
  EXPECT_EQ(memory.VlsdSize(), 18U);

  memory.UpdateVlsdSize(14);
  // UpdateVlsdSize adds to the size: 18 + 14 = 32.
  EXPECT_EQ(memory.VlsdSize(), 32U);
  Cg4Block plain;
  plain.UpdateVlsdSize(14);
  // A non-VLSD group ignores UpdateVlsdSize, so its data byte count stays 0.
  EXPECT_EQ(plain.NofDataBytes(), 0U);
  mdf::detail::RepairJournal journal;
  plain.RepairSampleCount(3, journal);
  EXPECT_EQ(plain.NofSamples(), 3U);
}

TEST(Cg4Record, FindVlsdChannelMatchesTheVlsdRecordId) {
  Cg4Block group;
  group.CreateChannel("fixed");
  auto* separate = group.CreateChannel("separate");
  separate->Type(static_cast<uint8_t>(ChannelType::Vlsd));
  separate->VlsdRecordId(4);
  // A search with no id given does not match the channel whose record id is 4.
  EXPECT_EQ(group.FindVlsdChannel(), nullptr);
  auto* own = group.CreateChannel("own");
  own->Type(static_cast<uint8_t>(ChannelType::Vlsd));
  // own, which has no record id set, is the match for the search without an id.
  EXPECT_EQ(group.FindVlsdChannel(), own);
  EXPECT_EQ(group.FindVlsdChannel(4), separate);
  EXPECT_EQ(group.FindVlsdChannel(5), nullptr);

  // Member channels are searched too, after their parent.
  auto* member = own->CreateChannelComposition("member");
  member->Type(static_cast<uint8_t>(ChannelType::Vlsd));
  member->VlsdRecordId(5);
  EXPECT_EQ(group.FindVlsdChannel(5), member);
}

TEST(Cg4Record, RecordsRoundTripThroughAFile) {
  // Two groups with a written layout, their records behind the blocks, the
  // counters patched, then everything read back from the bytes alone.
  Dg4Block dg;
  auto* fast = dynamic_cast<Cg4Block*>(dg.CreateChannelGroup("fast"));
  auto* slow = dynamic_cast<Cg4Block*>(dg.CreateChannelGroup("slow"));
  auto* speed = AddChannel(*fast, "speed", ChannelDataType::UnsignedIntegerLe, 16, kInvalid);
  auto* temp = AddChannel(*slow, "temp", ChannelDataType::FloatLe, 64);
  fast->PrepareForWriting();
  slow->PrepareForWriting();

  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  dg.Write(file);
  // The records start where the blocks end.
  const int64_t data_start = mdf::detail::GetLastFilePosition(file);
  for (uint16_t value = 0; value < 3; ++value) {
    speed->SetChannelValue(value * 100U, value != 1);
    // The record ids of the groups are 1 and 2, as the records read back below show. Speed takes
    // the values 0, 100 and 200, and only the second sample is marked invalid.
    fast->WriteSample(file, dg.RecordIdSize(), fast->SampleBuffer());
  }
  temp->SetChannelValue(21.5);
  slow->WriteSample(file, dg.RecordIdSize(), slow->SampleBuffer());
  const int64_t data_end = mdf::detail::GetFilePosition(file);
  // Writing the data group again patches the counters of the blocks already in the file.
  dg.Write(file);

  Dg4Block copy;
  file.pubseekpos(dg.Index());
  // Reading calls Read, then ReadCgList, then ReadCnList for each group. Each step follows links
  // found by the step before it.
  copy.Read(file);
  copy.ReadCgList(file);
  for (const auto& group : copy.Cg4()) {
    group->ReadCnList(file);
  }
  ASSERT_EQ(copy.Cg4().size(), 2U);
  EXPECT_EQ(copy.Cg4()[0]->NofSamples(), 3U);
  EXPECT_EQ(copy.Cg4()[1]->NofSamples(), 1U);
  EXPECT_EQ(copy.Cg4()[0]->NofDataBytes(), 2U);
  EXPECT_EQ(copy.Cg4()[0]->NofInvalidBytes(), 1U);

  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> seen;
  mdf::ISampleObserver observer(copy);
  observer.DoOnSample = [&seen](uint64_t, uint64_t record_id, const std::vector<uint8_t>& record) {
    seen.emplace_back(record_id, record);
    return true;
  };
  // The observers are prepared before any record is read, so each record reaches DoOnSample.
  copy.PrepareSampleObservers();
  file.pubseekpos(data_start);
  while (mdf::detail::GetFilePosition(file) < data_end) {
    uint64_t id = 0;
    // Each record starts with its id, and the group with that id reads the rest.
    copy.ReadRecordId(file, id);
    Cg4Block* group = copy.FindCgRecordId(id);
    ASSERT_NE(group, nullptr);
    ASSERT_GT(group->ReadRecord(file, copy), 0U);
  }
  ASSERT_EQ(seen.size(), 4U);
  const IChannel* read_speed = copy.Cg4()[0]->Channels()[0];
  const IChannel* read_temp = copy.Cg4()[1]->Channels()[0];
  for (uint64_t index = 0; index < 3; ++index) {
    EXPECT_EQ(seen[index].first, 1U);
    uint64_t value = 0;
    // Values are decoded from the record bytes that the observer kept.
    const bool valid = read_speed->GetChannelValue(seen[index].second, value);
    EXPECT_EQ(value, index * 100) << index;
    EXPECT_EQ(valid, index != 1) << index;
  }
  double temperature = 0.0;
  EXPECT_EQ(seen[3].first, 2U);
  EXPECT_TRUE(read_temp->GetChannelValue(seen[3].second, temperature));
  EXPECT_DOUBLE_EQ(temperature, 21.5);
}

TEST(Cg4Record, ReadRecordBeyondTheCountSkipsTheObservers) {
  Dg4Block dg;
  auto* group = dynamic_cast<Cg4Block*>(dg.CreateChannelGroup());
  AddChannel(*group, "v", ChannelDataType::UnsignedIntegerLe, 32);
  group->PrepareForWriting();
  MemoryStreamBuf file;
  group->WriteSample(file, 0, {1, 2, 3, 4});
  group->WriteSample(file, 0, {5, 6, 7, 8});
  // Lowering the count to 1 leaves only the first record within it.
  group->NofSamples(1);
  group->ClearData();

  int calls = 0;
  mdf::ISampleObserver observer(dg);
  observer.DoOnSample = [&calls](uint64_t, uint64_t, const std::vector<uint8_t>&) {
    ++calls;
    return false;
  };
  dg.PrepareSampleObservers();
  file.pubseekpos(0);
  // The observer returns false, so ReadRecord returns 0, yet Sample still advances to 1.
  EXPECT_EQ(group->ReadRecord(file, dg), 0U);  // the observer stops the read
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(group->Sample(), 1U);
  // The second record lies beyond NofSamples. Its 4 bytes are read, but no observer runs and
  // Sample stays at 1.
  EXPECT_EQ(group->ReadRecord(file, dg), 4U);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(group->Sample(), 1U);
  // A record cut off by the end of the file is an error, not a short record.
  file.pubseekpos(6);
  // At offset 6 of the 8-byte stream only 2 bytes remain for a 4-byte record.
  EXPECT_THROW(group->ReadRecord(file, dg), std::runtime_error);
}
