#include "sr4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "channeltreedoubles.h"
#include "cn4block.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelFlag;
using mdf::ReducedValue;
using mdf::detail::Cn4Block;
using mdf::detail::Sr4Block;
using test_support::AppendBlock;
using test_support::MemoryStreamBuf;
using test_support::PutLe;
using test_support::TestGroup;

std::vector<uint8_t> SrData(uint64_t cycles, double interval, uint8_t sync, uint8_t flags) {
  std::vector<uint8_t> data;
  PutLe(data, cycles, 8);
  uint64_t bits = 0;
  std::memcpy(&bits, &interval, 8);
  PutLe(data, bits, 8);
  PutLe(data, sync, 1);
  PutLe(data, flags, 1);
  data.resize(24, 0);
  return data;
}

/// A file with one "##SR" block over one data block; returns the SR position.
int64_t BuildReduction(std::vector<uint8_t>& file, const std::string& data_id,
                       const std::vector<uint8_t>& data, uint64_t cycles,
                       uint64_t data_length = 0) {
  const int64_t block = AppendBlock(file, data_id, {}, data, data_length);
  return AppendBlock(file, "##SR", {0, block}, SrData(cycles, 0.5, 1, 1));
}

/// The last row of that label (the base rows come first and have a "Length" too).
std::string Row(const mdf::BlockPropertyList& rows, const std::string& label) {
  std::string value = "(none)";
  for (const auto& row : rows) {
    if (row.Label() == label) value = row.Value();
  }
  return value;
}

/// A group with an 8-bit value at byte 0 and its invalidation bit 0 in the
/// byte after the data bytes.
struct Fixture {
  explicit Fixture(uint32_t data_bytes, uint32_t invalid_bytes) : group(data_bytes, invalid_bytes) {
    channel.Init(group);
    channel.DataType(static_cast<uint8_t>(ChannelDataType::UnsignedIntegerLe));
    channel.BitCount(8);
    channel.Flags(static_cast<uint32_t>(ChannelFlag::InvalidBitValid));
    reduction.Init(group);
  }
  void Load(const std::vector<uint8_t>& file, int64_t position) {
    buffer.Bytes(file);
    mdf::detail::SetFilePosition(buffer, position);
    reduction.Read(buffer);
    reduction.ReadData(buffer);
  }
  TestGroup group;
  Cn4Block channel;
  Sr4Block reduction;
  MemoryStreamBuf buffer;
};

TEST(Sr4Block, ReadsTheBlockAndListsIt) {
  std::vector<uint8_t> file(64, 0);
  const int64_t position = BuildReduction(file, "##RD", std::vector<uint8_t>(36, 0), 1);
  MemoryStreamBuf buffer(file);
  Sr4Block reduction;
  mdf::detail::SetFilePosition(buffer, position);
  EXPECT_EQ(reduction.Read(buffer), 64u);
  EXPECT_EQ(reduction.NofSamples(), 1u);
  EXPECT_EQ(reduction.Interval(), 0.5);
  EXPECT_EQ(reduction.SyncType(), mdf::SyncType::Time);
  EXPECT_EQ(reduction.Flags(), 1);
  EXPECT_EQ(reduction.ChannelGroup(), nullptr);
  EXPECT_EQ(reduction.DataBlocks().size(), 1u);

  mdf::BlockPropertyList rows;
  reduction.GetBlockProperty(rows);
  EXPECT_EQ(Row(rows, "Samples"), "1");
  EXPECT_EQ(Row(rows, "Length"), "0.5");
  EXPECT_EQ(Row(rows, "Sync Type"), "Timer");
  EXPECT_EQ(Row(rows, "Flags"), "Invalid");
  reduction.SyncType(mdf::SyncType::None);
  reduction.Flags(0);
  rows.clear();
  reduction.GetBlockProperty(rows);
  EXPECT_EQ(Row(rows, "Sync Type"), "");
  EXPECT_EQ(Row(rows, "Flags"), "");
}

TEST(Sr4Block, DecodesMeanMinAndMaxFromReductionRecords) {
  // Ten reduced samples of three 12-byte records; record r holds r in its
  // first byte, and the minimum records are marked invalid.
  std::vector<uint8_t> data(10 * 3 * 12, 0);
  for (size_t record = 0; record < 30; ++record) {
    data[record * 12] = static_cast<uint8_t>(record);
    data[record * 12 + 11] = record % 3 == 1 ? 0x01 : 0x00;
  }
  std::vector<uint8_t> file(64, 0);
  const int64_t position = BuildReduction(file, "##RD", data, 10);
  Fixture fixture(11, 1);
  fixture.Load(file, position);
  EXPECT_EQ(fixture.reduction.ReductionData().size(), 360u);
  EXPECT_EQ(fixture.reduction.DataFault(), "");
  EXPECT_EQ(fixture.reduction.CgRecordSize(), 12u);

  ReducedValue<uint64_t> value;
  fixture.reduction.GetChannelValue(fixture.channel, 9, 0, value);
  EXPECT_EQ(value.mean, 27u);  // record at 324
  EXPECT_EQ(value.min, 28u);   // at 336
  EXPECT_EQ(value.max, 29u);   // at 348
  EXPECT_TRUE(value.mean_valid);
  EXPECT_FALSE(value.min_valid);
  EXPECT_TRUE(value.max_valid);

  ReducedValue<double> as_double;
  fixture.reduction.GetChannelValue(fixture.channel, 1, 0, as_double);
  EXPECT_EQ(as_double.mean, 3.0);
  EXPECT_EQ(as_double.max, 5.0);

  // Past the end nothing is delivered: no part is valid, none keeps a value.
  for (const uint64_t sample : {uint64_t{10}, std::numeric_limits<uint64_t>::max() / 3,
                                std::numeric_limits<uint64_t>::max()}) {
    ReducedValue<int64_t> outside{7, 7, 7, true, true, true};
    fixture.reduction.GetChannelValue(fixture.channel, sample, 0, outside);
    EXPECT_EQ(outside.mean, 0);
    EXPECT_EQ(outside.min, 0);
    EXPECT_EQ(outside.max, 0);
    EXPECT_FALSE(outside.mean_valid || outside.min_valid || outside.max_valid);
  }

  fixture.reduction.ClearData();
  EXPECT_TRUE(fixture.reduction.ReductionData().empty());
  ReducedValue<uint64_t> untouched{5, 5, 5, false, false, false};
  fixture.reduction.GetChannelValue(fixture.channel, 0, 0, untouched);
  EXPECT_EQ(untouched.mean, 5u);
  EXPECT_FALSE(untouched.mean_valid);
}

TEST(Sr4Block, DecodesDataAndInvalidationBytesStoredApart) {
  // D = 8, I = 1, N = 4: data bytes of all 12 records, then their 12
  // invalidation bytes.
  std::vector<uint8_t> data(4 * 3 * 8 + 4 * 3, 0);
  data[48] = 42;  // mean of sample 2
  data[56] = 41;  // its minimum
  data[102] = 1;  // mean of sample 2 invalid
  std::vector<uint8_t> file(64, 0);
  const int64_t position = BuildReduction(file, "##RV", data, 4);
  Fixture fixture(8, 1);
  fixture.Load(file, position);

  ReducedValue<uint64_t> value;
  fixture.reduction.GetChannelValue(fixture.channel, 2, 0, value);
  EXPECT_EQ(value.mean, 42u);
  EXPECT_FALSE(value.mean_valid);
  EXPECT_EQ(value.min, 41u);
  EXPECT_TRUE(value.min_valid);
}

TEST(Sr4Block, WithoutGroupOrDataTheValueStaysUntouched) {
  std::vector<uint8_t> file(64, 0);
  const int64_t position = BuildReduction(file, "##RD", std::vector<uint8_t>(36, 1), 1);
  MemoryStreamBuf buffer(file);
  Sr4Block loose;
  mdf::detail::SetFilePosition(buffer, position);
  loose.Read(buffer);
  loose.ReadData(buffer);
  Cn4Block channel;
  channel.DataType(static_cast<uint8_t>(ChannelDataType::UnsignedIntegerLe));
  ReducedValue<uint64_t> value{9, 9, 9, false, false, false};
  loose.GetChannelValue(channel, 0, 0, value);
  EXPECT_EQ(value.mean, 9u);

  Fixture unread(11, 1);  // a group, but no data loaded
  unread.reduction.GetChannelValue(unread.channel, 0, 0, value);
  EXPECT_EQ(value.mean, 9u);

  // A group whose record is larger than all the data: nothing is delivered.
  Fixture large(4000, 0);
  large.Load(file, position);
  large.reduction.GetChannelValue(large.channel, 0, 0, value);
  EXPECT_EQ(value.mean, 0u);
  EXPECT_FALSE(value.mean_valid || value.min_valid || value.max_valid);
}

TEST(Sr4Block, DataLargerThanTheFileCanHoldIsRefused) {
  std::vector<uint8_t> file(64, 0);
  const int64_t position =
      BuildReduction(file, "##RD", std::vector<uint8_t>(8, 0), 1, uint64_t{1} << 40);
  Fixture fixture(1, 0);
  fixture.buffer.Bytes(file);
  mdf::detail::SetFilePosition(fixture.buffer, position);
  fixture.reduction.Read(fixture.buffer);
  // Kept, not thrown: a data group that loads it with its records keeps them.
  EXPECT_NO_THROW(fixture.reduction.ReadData(fixture.buffer));
  // The block whose claim the file does not hold, and its reduction.
  const std::string named = "Reduction data larger than the file can hold: the RD block at " +
                            mdf::ToHexString(fixture.reduction.Link(1)) + " of the SR block at " +
                            mdf::ToHexString(position) + " claims ";
  EXPECT_EQ(fixture.reduction.DataFault().rfind(named, 0), 0U) << fixture.reduction.DataFault();
  EXPECT_TRUE(fixture.reduction.ReductionData().empty());
}

// Data shorter than the cycles take, or cycles beyond the data: the fault
// names the SR block and its data, and the parts outside the data are
// delivered as nothing, never as the bytes of another part or as zeros.
TEST(Sr4Block, DataShorterThanItsCyclesDeliverOnlyWhatTheyHold) {
  struct Case {
    const char* name;
    const char* data_id;  // RD records of 12 bytes, or RV values of 11
    size_t size;
    uint64_t cycles;
    const char* counts;  // what the fault says of the cycles, after the SR block
    uint64_t sample;     // its parts as far as the data hold them
    int whole_parts;
  };
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {"an RD block one byte short", "##RD", 71, 2, " counts 2 reduced samples of 3 records of 12 bytes each", 1, 2},
      {"an RD block two records short", "##RD", 48, 2, " counts 2 reduced samples of 3 records of 12 bytes each", 1, 1},
      {"a cycle beyond the data", "##RD", 72, 3, " counts 3 reduced samples of 3 records of 12 bytes each", 2, 0},
      {"3220 cycles", "##RD", 72, 3220, " counts 3220 reduced samples of 3 records of 12 bytes each", 1, 3},
      {"2^64-1 cycles", "##RD", 72, kMax, " counts 18446744073709551615 reduced samples of 3 records of 12 bytes each", 2, 0},
      {"values stored apart, one byte short", "##RV", 65, 2, " counts 2 reduced samples of 3 values of 11 bytes each", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Part p of every record holds 100 + p in its first byte.
    const bool apart = std::string(c.data_id) == "##RV";
    const size_t part_size = apart ? 11 : 12;
    std::vector<uint8_t> data(c.size, 0);
    for (size_t part = 0; (part + 1) * part_size <= c.size; ++part) {
      data[part * part_size] = static_cast<uint8_t>(100 + part);
    }
    std::vector<uint8_t> file(64, 0);
    const int64_t position = BuildReduction(file, c.data_id, data, c.cycles);
    Fixture fixture(11, 1);
    fixture.Load(file, position);
    EXPECT_EQ(fixture.reduction.DataFault(),
              "The SR block at " + mdf::ToHexString(position) + c.counts +
                  ", more than its data, the " + std::string(c.data_id).substr(2) +
                  " block at " + mdf::ToHexString(fixture.reduction.Link(1)) + ", hold " +
                  std::to_string(c.size));
    EXPECT_EQ(fixture.reduction.ReductionData().size(), c.size);

    ReducedValue<uint64_t> value{7, 7, 7, true, true, true};
    fixture.reduction.GetChannelValue(fixture.channel, c.sample, 0, value);
    const uint64_t got[3] = {value.mean, value.min, value.max};
    const bool valid[3] = {value.mean_valid, value.min_valid, value.max_valid};
    for (int part = 0; part < 3; ++part) {
      SCOPED_TRACE(part);
      const bool whole = part < c.whole_parts;
      EXPECT_EQ(got[part], whole ? 100 + 3 * c.sample + static_cast<uint64_t>(part) : 0U);
      EXPECT_EQ(valid[part], whole);
    }
  }

  // Cycles counted over no data block at all.
  std::vector<uint8_t> file(64, 0);
  const int64_t position = AppendBlock(file, "##SR", {0, 0}, SrData(1, 0.5, 1, 0));
  Fixture fixture(11, 1);
  fixture.Load(file, position);
  EXPECT_EQ(fixture.reduction.DataFault(),
            "The SR block at " + mdf::ToHexString(position) +
                " counts 1 reduced sample, and links no data");
}

}  // namespace
