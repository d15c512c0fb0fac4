#include "ld4block.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mdf/datablockenums.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::Ld4Block;
using test_support::AppendBlock;
using test_support::AppendDataBlock;
using test_support::CountingBytes;
using test_support::MemoryStreamBuf;
using test_support::PutLe;

namespace Flag = mdf::DataListFlag;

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
  const uint32_t flags = Flag::EqualLength | Flag::TimeValues | Flag::InvalidationData;
  const int64_t position =
      AppendBlock(bytes, "##LD", {0, dv1, dv2, di1, di2}, LdData(flags, 2, {3, 100, 200}));
  MemoryStreamBuf file(bytes);
  Ld4Block list;
  file.pubseekpos(position);
  EXPECT_EQ(list.Read(file), 24U + 40 + 8 + 8 + 16);
  EXPECT_EQ(list.EqualSampleCount(), 3U);
  EXPECT_EQ(list.TimeValues(), (std::vector<uint64_t>{100, 200}));
  ASSERT_EQ(list.DataBlocks().size(), 2U);
  EXPECT_EQ(list.DataBlocks()[0]->BlockType(), "DV");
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
  };
  const Case cases[] = {
      {"invalidation links missing", 3, Flag::InvalidationData | Flag::EqualLength, 2, 1},
      {"data links missing", 2, Flag::EqualLength, 2, 1},
      {"offsets beyond the block", 3, 0, 2, 1},
      {"time values beyond the block", 3, Flag::TimeValues, 2, 3},
      {"huge count", 3, 0, 0xFFFFFFFF, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(8, 0);
    const int64_t position = AppendBlock(bytes, "##LD", std::vector<int64_t>(c.links, 0),
                                         LdData(c.flags, c.count, std::vector<uint64_t>(c.values)));
    bytes.resize(bytes.size() + 64, 0);
    MemoryStreamBuf file(bytes);
    Ld4Block list;
    file.pubseekpos(position);
    EXPECT_THROW(list.Read(file), std::runtime_error);
  }
}

}  // namespace
