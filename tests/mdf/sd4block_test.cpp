/*
 * Tests the signal data block. AppendData gives each value's byte offset, stores the value behind
 * a 4-byte little-endian length, and reuses the offset of an identical earlier value. Replacing or
 * clearing the data drops those offsets, and Write places the block once, so later calls write
 * nothing.
 */
#include "sd4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::Sd4Block;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

// Offsets traced: 3 bytes take 0..6 and 2 bytes take 7..12. The repeat returns 0 without growing.
// 'abc' is stored with a terminating zero as 4 bytes at 13..20, and the empty value is a bare zero
// length at 21.
TEST(Sd4Block, AppendDataStoresEachValueOnce) {
  Sd4Block block;
  EXPECT_EQ(block.AppendData(std::vector<uint8_t>{1, 2, 3}), 0U);
  EXPECT_EQ(block.AppendData(std::vector<uint8_t>{4, 5}), 7U);
  EXPECT_EQ(block.AppendData(std::vector<uint8_t>{1, 2, 3}), 0U);
  EXPECT_EQ(block.AppendData(std::string("abc")), 13U);
  EXPECT_EQ(block.AppendData(std::vector<uint8_t>{}), 21U);
  EXPECT_EQ(block.Data(), (std::vector<uint8_t>{3, 0, 0, 0, 1,   2,   3,       //
                                                2, 0, 0, 0, 4,   5,            //
                                                4, 0, 0, 0, 'a', 'b', 'c', 0,  //
                                                0, 0, 0, 0}));
}

TEST(Sd4Block, ReplacedDataForgetsOldOffsets) {
  Sd4Block block;
  block.AppendData(std::vector<uint8_t>{9, 9});
  block.Data(std::vector<uint8_t>{});
  // The old offset would point at nothing now.
  EXPECT_EQ(block.AppendData(std::vector<uint8_t>{7}), 0U);
  block.AppendData(std::vector<uint8_t>{9, 9});
  block.ClearData();
  EXPECT_EQ(block.AppendData(std::vector<uint8_t>{9, 9}), 0U);
  EXPECT_EQ(block.Data().size(), 6U);
}

TEST(Sd4Block, WrittenOnceAndReadBack) {
  // Thirteen bytes are already in the file, so the block is expected at offset 16, not at the
  // start.
  MemoryStreamBuf file(std::vector<uint8_t>(13, 0));
  Sd4Block block;
  block.AppendData(std::string("hello"));
  EXPECT_EQ(block.Write(file), 34U);
  EXPECT_EQ(block.Index(), 16);
  EXPECT_EQ(block.BlockId(), "##SD");
  const auto& bytes = file.Bytes();
  EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 20), "##SD");
  // The length 34 is the 24-byte header plus the 4-byte prefix and hello with its terminating
  // zero.
  EXPECT_EQ(GetLe(bytes, 24, 8), 34U);
  EXPECT_EQ(GetLe(bytes, 32, 8), 0U);
  EXPECT_EQ(GetLe(bytes, 40, 4), 6U);

  file.ResetWriteCount();
  const auto position = file.Position();
  EXPECT_EQ(block.Write(file), 34U);
  EXPECT_EQ(file.WriteCount(), 0U);
  EXPECT_EQ(file.Position(), position);

  Sd4Block read;
  file.pubseekpos(16);
  read.Read(file);
  // Ten data bytes, starting right after the 24-byte header at 16 + 24 = 40.
  EXPECT_EQ(read.DataSize(), 10U);
  EXPECT_EQ(read.DataPosition(), 40);
  read.ReadData(file);
  EXPECT_EQ(read.Data(), block.Data());
}

}  // namespace
