/*
 * Tests the reader for LD list blocks and how blocks that are only read behave when written again.
 * LdData builds an LD data section. Cases appended into byte vectors and read from MemoryStreamBuf
 * check the links, flags, value lists and length checks. LdListFile builds a whole MDF 4.20 file
 * whose records sit in two DV blocks listed by an LD block. That file is read, edited through the
 * MDF 4 writer, and compared byte for byte, to show that existing blocks stay put and only three
 * links change. The last test writes each read-only block back and expects it to stay where it is,
 * except RD, which refuses.
 */
#include "ld4block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "di4block.h"
#include "dv4block.h"
#include "filebytes.h"
#include "mdf/datablockenums.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfreader.h"
#include "mdf/mdfwriter.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"
#include "ownerviews.h"
#include "rd4block.h"
#include "ri4block.h"
#include "rv4block.h"

namespace {

using mdf::detail::Ld4Block;
using test_support::AppendBlock;
using test_support::AppendDataBlock;
using test_support::CountingBytes;
using test_support::GetLe;
using test_support::MemoryStreamBuf;
using test_support::PutLe;
using test_support::SetLink;

namespace Flag = mdf::DataListFlag;

// Lays out an LD data section: 32-bit flags, 32-bit block count, then each value as a 64-bit
// little-endian number, in the order given.
std::vector<uint8_t> LdData(uint32_t flags, uint32_t count, const std::vector<uint64_t>& values) {
  std::vector<uint8_t> data;
  PutLe(data, flags, 4);
  PutLe(data, count, 4);
  for (const uint64_t value : values) {
    PutLe(data, value, 8);
  }
  return data;
}

TEST(Ld4Block, ReadsDataBlocksButNotInvalidationData) {
  std::vector<uint8_t> bytes(8, 0);
  const int64_t dv1 = AppendDataBlock(bytes, "##DV", CountingBytes(6));
  const int64_t dv2 = AppendDataBlock(bytes, "##DV", CountingBytes(4, 6));
  const int64_t di1 = AppendDataBlock(bytes, "##DI", CountingBytes(1));
  const int64_t di2 = AppendDataBlock(bytes, "##DI", CountingBytes(1));
  // With EqualLength the first value is the shared sample count; TimeValues adds one value per
  // data block; InvalidationData adds one DI link per data block.
  const uint32_t flags = Flag::EqualLength | Flag::TimeValues | Flag::InvalidationData;
  // Link 0 is the next LD (none), then the two data links, then the two invalidation links. The
  // values are 3 for the equal sample count, then the times 100 and 200.
  const int64_t position =
      AppendBlock(bytes, "##LD", {0, dv1, dv2, di1, di2}, LdData(flags, 2, {3, 100, 200}));
  MemoryStreamBuf file(bytes);
  Ld4Block list;
  file.pubseekpos(position);
  // The result is the block length: a 24-byte header, 5 links of 8 bytes (40), flags and count
  // (8), the equal sample count (8) and two time values (16), 96 bytes in all.
  EXPECT_EQ(list.Read(file), 24U + 40 + 8 + 8 + 16);
  EXPECT_EQ(list.EqualSampleCount(), 3U);
  EXPECT_EQ(list.TimeValues(), (std::vector<uint64_t>{100, 200}));
  ASSERT_EQ(list.DataBlocks().size(), 2U);
  EXPECT_EQ(list.DataBlocks()[0]->BlockType(), "DV");
  // DataBlocks holds only the DV blocks, so DataSize is their payloads 6 + 4 = 10; the DI blocks
  // appear only as links.
  EXPECT_EQ(list.DataSize(), 10U);

  mdf::BlockPropertyList rows;
  list.GetBlockProperty(rows);
  std::vector<std::string> links;
  std::string flag_text;
  for (const auto& row : rows) {
    if (row.Label() == "Data Block" || row.Label() == "Invalid Block") {
      links.push_back(row.Label() + " " + row.Value());
    } else if (row.Label() == "Flags") {
      flag_text = row.Value();
    }
  }
  EXPECT_EQ(flag_text, "Equal,Time,Invalid");
  EXPECT_EQ(links, (std::vector<std::string>{"Data Block " + mdf::ToHexString(dv1),
                                             "Data Block " + mdf::ToHexString(dv2),
                                             "Invalid Block " + mdf::ToHexString(di1),
                                             "Invalid Block " + mdf::ToHexString(di2)}));
}

TEST(Ld4Block, ReadsSampleOffsetsAndEveryValueList) {
  std::vector<uint8_t> bytes(8, 0);
  const int64_t dt = AppendDataBlock(bytes, "##DT", CountingBytes(6));
  const uint32_t flags = Flag::TimeValues | Flag::AngleValues | Flag::DistanceValues;
  // Without EqualLength, each data block has one sample offset before the value lists. With one
  // block, the values 0, 1, 2 and 3 become the offset, time, angle and distance.
  const int64_t position = AppendBlock(bytes, "##LD", {0, dt}, LdData(flags, 1, {0, 1, 2, 3}));
  MemoryStreamBuf file(bytes);
  Ld4Block list;
  file.pubseekpos(position);
  list.Read(file);
  EXPECT_EQ(list.SampleOffsets(), std::vector<uint64_t>{0});
  EXPECT_EQ(list.TimeValues(), std::vector<uint64_t>{1});
  EXPECT_EQ(list.AngleValues(), std::vector<uint64_t>{2});
  EXPECT_EQ(list.DistanceValues(), std::vector<uint64_t>{3});
  mdf::BlockPropertyList rows;
  list.GetBlockProperty(rows);
  // The sample offsets are the last property rows.
  EXPECT_EQ(rows.back().Label(), "Offset");
  EXPECT_EQ(rows.back().Value(), "0");
}

TEST(Ld4Block, CountsMustFitLinksAndLength) {
  struct Case {
    const char* name;
    size_t links;
    uint32_t flags;
    uint32_t count;
    size_t values;
    // The text expected inside the thrown message for the block placed right after the 8 leading
    // bytes.
    const char* reason = "";  // what the error says of the list at 0x8
  };
  // Link counts: 1 next-LD link + 2 data links + 2 invalidation links = 5 are needed. Lengths: 24
  // header + 24 links + 16 data = 64 bytes, which cannot hold flags, count and 2 offsets (24
  // bytes); with time values 80 bytes cannot hold 8 + 32.
  const Case cases[] = {
      {"invalidation links missing", 3, Flag::InvalidationData | Flag::EqualLength, 2, 1,
       "Invalid number of data blocks in LD block: the LD block at 0x8 counts 2 data blocks, for "
       "which it needs 5 links, but holds 3"},
      {"data links missing", 2, Flag::EqualLength, 2, 1,
       "the LD block at 0x8 counts 2 data blocks, for which it needs 3 links, but holds 2"},
      {"offsets beyond the block", 3, 0, 2, 1,
       "Invalid block length of LD block: the LD block at 0x8 of length 64 has no room for the "
       "fields of its 2 data blocks"},
      {"time values beyond the block", 3, Flag::TimeValues, 2, 3,
       "the LD block at 0x8 of length 80 has no room for the fields of its 2 data blocks"},
      {"huge count", 3, 0, 0xFFFFFFFF, 2,
       "Invalid number of data blocks in LD block: the LD block at 0x8 counts 4294967295 data "
       "blocks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(8, 0);
    // Every link is 0 and the value list holds c.values zeros, so only the counts and the length
    // decide the outcome.
    const int64_t position = AppendBlock(bytes, "##LD", std::vector<int64_t>(c.links, 0),
                                         LdData(c.flags, c.count, std::vector<uint64_t>(c.values)));
    // 64 extra zero bytes after the block make sure the error comes from the block's own length
    // and link checks, not from reaching the end of the file.
    bytes.resize(bytes.size() + 64, 0);
    MemoryStreamBuf file(bytes);
    Ld4Block list;
    file.pubseekpos(position);
    try {
      list.Read(file);
      // Read must throw a runtime_error; returning normally counts as a failure.
      ADD_FAILURE() << "read without error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

/// Where the blocks of LdListFile stand.
struct LdListLayout {
  int64_t header = 0;
  int64_t data_group = 0;
  int64_t channel_group = 0;
};

/// An MDF 4.20 file as column-storing writers make it: one data group whose records (a float
/// master "Time" and a u16 "Value", 0.5 i and 100 + i for five samples) lie in two "##DV" blocks
/// listed by an "##LD" block with sample offsets.
std::vector<uint8_t> LdListFile(LdListLayout& layout) {
  // The 24-byte ID text, then 4 zero bytes and the version number 420 as a 16-bit value, padded to
  // 64 bytes where the HD block starts.
  const std::string ids = "MDF     4.20    LdList  ";
  std::vector<uint8_t> file(ids.begin(), ids.end());
  PutLe(file, 0, 4);
  PutLe(file, 420, 2);
  file.resize(64, 0);
  layout.header =
      AppendBlock(file, "##HD", std::vector<int64_t>(6, 0), std::vector<uint8_t>(32, 0));
  // Appends a TX block holding the text with a terminating NUL and returns its position.
  const auto text = [&file](const std::string& value) {
    std::vector<uint8_t> data(value.begin(), value.end());
    data.push_back(0);
    return AppendBlock(file, "##TX", {}, data);
  };
  // Channel data in field order: type, sync type, data type, bit offset, byte offset and bit
  // count, zero-padded to 72 bytes. Of the eight links only the name (index 2) is set.
  const auto channel = [&](const std::string& name, uint8_t type, uint8_t sync, uint8_t data_type,
                           uint32_t byte_offset, uint32_t bits) {
    std::vector<uint8_t> data = {type, sync, data_type, 0};
    PutLe(data, byte_offset, 4);
    PutLe(data, bits, 4);
    data.resize(72, 0);
    return AppendBlock(file, "##CN", {0, 0, text(name), 0, 0, 0, 0, 0}, data);
  };
  const int64_t time = channel("Time", 2, 1, 4, 0, 64);  // master, time, FloatLe
  // Value is an unsigned 16-bit channel at byte 8, right after the 8-byte time.
  const int64_t value = channel("Value", 0, 0, 0, 8, 16);
  // Chains Time's next-channel link to Value, so the group lists Time first.
  SetLink(file, time, 0, value);
  std::vector<uint8_t> group_data;
  PutLe(group_data, 0, 8);   // record id
  PutLe(group_data, 5, 8);   // cycle count
  PutLe(group_data, 0, 8);   // flags, path separator, reserved
  // Each record is 10 bytes: 8 for the time and 2 for the value.
  PutLe(group_data, 10, 4);  // data bytes
  PutLe(group_data, 0, 4);   // invalidation bytes
  layout.channel_group = AppendBlock(file, "##CG", {0, time, text("Rows"), 0, 0, 0}, group_data);
  layout.data_group =
      AppendBlock(file, "##DG", {0, layout.channel_group, 0, 0}, std::vector<uint8_t>(8, 0));
  // Link 0 of the header leads to the only data group.
  SetLink(file, layout.header, 0, layout.data_group);

  const auto records = [](uint64_t first, uint64_t count) {
    std::vector<uint8_t> bytes;
    for (uint64_t i = first; i < first + count; ++i) {
      // Sample i holds the time 0.5 * i as a little-endian double and the value 100 + i, giving
      // values 100 to 104 for five samples.
      PutLe(bytes, std::bit_cast<uint64_t>(0.5 * static_cast<double>(i)), 8);
      PutLe(bytes, 100 + i, 2);
    }
    return bytes;
  };
  const int64_t first = AppendDataBlock(file, "##DV", records(0, 3));
  const int64_t second = AppendDataBlock(file, "##DV", records(3, 2));
  // Flags 0, so each block carries a sample offset: 0 for the first DV and 3 for the second, which
  // starts at sample 3. Link 2 of the data group then leads to this list.
  const int64_t list = AppendBlock(file, "##LD", {0, first, second}, LdData(0, 2, {0, 3}));
  SetLink(file, layout.data_group, 2, list);
  return file;
}

std::vector<std::vector<std::string>> GroupValues(mdf::MdfReader& reader, size_t index) {
  // Reads one data group's engineering values, one list per channel, through the test helper.
  return test_support::EngineeringValues(reader, *reader.Header()->DataGroups().at(index));
}

TEST(Ld4Block, AFileWithAnLdListTakesChangesAndKeepsWhatStands) {
  LdListLayout layout;
  const std::vector<uint8_t> original = LdListFile(layout);
  const std::string path = (std::filesystem::path(testing::TempDir()) /
                            ("ld4block_" + std::to_string(getpid()) + ".mf4"))
                               .string();
  test_support::WriteFileBytes(path, original);
  std::vector<std::vector<std::string>> values;
  {
    mdf::MdfReader reader(path);
    ASSERT_TRUE(reader.ReadEverythingButData());
    values = GroupValues(reader, 0);
    ASSERT_EQ(values.size(), 2U);
    ASSERT_EQ(values[1], (std::vector<std::string>{"100", "101", "102", "103", "104"}));
  }
  {
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    // Init on an existing file opens it so that changes and new groups are added after the
    // existing bytes.
    ASSERT_TRUE(writer->Init(path));
    writer->Header()->Description("Changed");
    writer->Header()->DataGroups().at(0)->ChannelGroups().at(0)->Name("Renamed");
    // The new group's single 16-bit channel gets one sample with value 7 during the measurement.
    mdf::IChannelGroup* group = writer->CreateDataGroup()->CreateChannelGroup("New");
    mdf::IChannel* added = group->CreateChannel("Added");
    added->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
    added->BitCount(16);
    constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
    ASSERT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    added->SetChannelValue(uint16_t{7});
    writer->SaveSample(*group, kStart + 1'000'000);
    writer->StopMeasurement(kStart + 2'000'000);
    ASSERT_TRUE(writer->FinalizeMeasurement());
  }

  // What stands keeps its place and bytes; only the links to what changed
  // (the header's comment, the group's name, the next data group) lead to new
  // blocks behind it.
  const std::vector<uint8_t> written = test_support::ReadFileBytes(path);
  // Changes are only appended, so the file can only grow.
  ASSERT_GT(written.size(), original.size());
  std::vector<uint8_t> expected = original;
  const std::pair<int64_t, size_t> changed_links[] = {
      {layout.header, 5}, {layout.channel_group, 2}, {layout.data_group, 0}};
  for (const auto& [block, index] : changed_links) {
    // A link sits after the 24-byte block header, 8 bytes per index. Each changed link must point
    // at or past the old end of the file.
    const uint64_t link = GetLe(written, static_cast<size_t>(block) + 24 + 8 * index, 8);
    EXPECT_GE(link, original.size()) << "link " << index << " of the block at " << block;
    SetLink(expected, block, index, static_cast<int64_t>(link));
  }
  // After patching the three links, the old bytes must match the start of the written file
  // exactly; everything else stayed in place.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin()));

  mdf::MdfReader reader(path);
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(reader.Header()->Description(), "Changed");
  ASSERT_EQ(reader.Header()->DataGroups().size(), 2U);
  EXPECT_EQ(reader.Header()->DataGroups()[0]->ChannelGroups().at(0)->Name(), "Renamed");
  // The original group still reads the same values from its LD list, and the new group reads its
  // single sample 7.
  EXPECT_EQ(GroupValues(reader, 0), values);
  EXPECT_EQ(GroupValues(reader, 1), std::vector<std::vector<std::string>>{{"7"}});
  std::filesystem::remove(path);
}

/// A block of each kind the library reads and never makes, read from the file.
template <typename Block>
std::unique_ptr<mdf::detail::MdfBlock> ReadOnly(MemoryStreamBuf& file, int64_t position) {
  // Reads a block of type Block at position and returns it as a base-class pointer, so different
  // block types can share one container.
  auto block = std::make_unique<Block>();
  file.pubseekpos(position);
  block->Read(file);
  return block;
}

TEST(Ld4Block, BlocksThatAreOnlyReadStandWhereTheyAreAndOthersRefuseToWriteAgain) {
  std::vector<uint8_t> bytes(8, 0);
  const int64_t dv = AppendDataBlock(bytes, "##DV", CountingBytes(6));
  const int64_t di = AppendDataBlock(bytes, "##DI", CountingBytes(1));
  const int64_t rv = AppendDataBlock(bytes, "##RV", CountingBytes(4));
  const int64_t ri = AppendDataBlock(bytes, "##RI", CountingBytes(1));
  const int64_t ld = AppendBlock(bytes, "##LD", {0, dv}, LdData(0, 1, {0}));
  const int64_t rd = AppendDataBlock(bytes, "##RD", CountingBytes(3));
  MemoryStreamBuf file(bytes);
  std::vector<std::unique_ptr<mdf::detail::MdfBlock>> standing;
  standing.push_back(ReadOnly<mdf::detail::Dv4Block>(file, dv));
  standing.push_back(ReadOnly<mdf::detail::Di4Block>(file, di));
  standing.push_back(ReadOnly<mdf::detail::Rv4Block>(file, rv));
  standing.push_back(ReadOnly<mdf::detail::Ri4Block>(file, ri));
  standing.push_back(ReadOnly<Ld4Block>(file, ld));
  for (const auto& block : standing) {
    SCOPED_TRACE(block->BlockId());
    // Writing a block that was read returns its length and appends nothing, as the byte check
    // below confirms.
    EXPECT_EQ(block->Write(file), block->BlockLength());
  }
  EXPECT_EQ(file.Bytes(), bytes);

  // A class without a write of its own refuses a block that stands, by its
  // id and place, rather than append a second header for it.
  const auto reduction = ReadOnly<mdf::detail::Rd4Block>(file, rd);
  try {
    // The RD block must throw instead of writing; the message names its id and its position in
    // hex.
    reduction->Write(file);
    ADD_FAILURE() << "a standing RD block was written again";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("##RD block at " + mdf::ToHexString(rd)),
              std::string::npos)
        << error.what();
  }
  // The refused write left the bytes unchanged.
  EXPECT_EQ(file.Bytes(), bytes);
  Ld4Block unread;
  // An LD block that was never read has nothing in place, and writing it throws.
  EXPECT_THROW(unread.Write(file), std::runtime_error);
}

}  // namespace
