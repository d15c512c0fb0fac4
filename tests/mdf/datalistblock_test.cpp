#include "datalistblock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dt4block.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"
#include "rd4block.h"

namespace {

using mdf::detail::DataBlock;
using mdf::detail::DataListBlock;
using mdf::detail::Dt4Block;
using test_support::AppendBlock;
using test_support::AppendDataBlock;
using test_support::CountingBytes;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

/// An owner with three links: 0 unused, 1 the data, 2 spare.
class Owner : public DataListBlock {
 public:
  Owner() {
    block_id_ = "##OW";
    link_list_.assign(3, 0);
  }
  uint64_t Read(std::streambuf& buffer) override {
    const uint64_t bytes = ReadHeader4(buffer);
    ReadBlockList(buffer, 1);
    return bytes;
  }
  uint64_t Write(std::streambuf& buffer) override {
    block_length_ = 24 + 8 * link_list_.size();
    return MdfBlock::Write(buffer);
  }
};

std::unique_ptr<Owner> ReadOwnerAt(MemoryStreamBuf& file, int64_t position) {
  auto owner = std::make_unique<Owner>();
  file.pubseekpos(position);
  owner->Read(file);
  return owner;
}

TEST(DataListBlock, ReadBlockListReadsOneDataBlockOnce) {
  std::vector<uint8_t> bytes(8, 0);
  const int64_t dt = AppendDataBlock(bytes, "##DT", CountingBytes(20));
  const int64_t owner_position = AppendBlock(bytes, "##OW", {0, dt, 0}, {});
  MemoryStreamBuf file(bytes);
  auto owner = ReadOwnerAt(file, owner_position);
  ASSERT_EQ(owner->DataBlocks().size(), 1U);
  EXPECT_NE(dynamic_cast<Dt4Block*>(owner->DataBlocks()[0].get()), nullptr);

  // A second read finds the list filled and reads nothing.
  owner->ReadBlockList(file, 1);
  owner->ReadBlockList(file, 2);
  EXPECT_EQ(owner->DataBlocks().size(), 1U);
  EXPECT_EQ(owner->Find(dt), owner->DataBlocks()[0].get());
  EXPECT_EQ(owner->Find(owner_position), owner.get());
  EXPECT_EQ(owner->Find(12345), nullptr);
}

TEST(DataListBlock, UnreadableLinksLeaveTheListEmpty) {
  std::vector<uint8_t> bytes(8, 0);
  const int64_t tx = AppendBlock(bytes, "##TX", {}, {'a', 'b', 0});
  for (const int64_t link : {tx, int64_t{0}, int64_t{-8}}) {
    std::vector<uint8_t> copy = bytes;
    const int64_t owner_position = AppendBlock(copy, "##OW", {0, link, 0}, {});
    MemoryStreamBuf file(copy);
    auto owner = ReadOwnerAt(file, owner_position);
    EXPECT_TRUE(owner->DataBlocks().empty()) << link;
    owner->ReadBlockList(file, 7);  // beyond the links
    EXPECT_TRUE(owner->DataBlocks().empty());
    EXPECT_EQ(owner->DataSize(), 0U);
    EXPECT_FALSE(owner->IsRdBlock());
  }
}

TEST(DataListBlock, ReadLinkListSkipsEmptyLinksAndStopsAtTheLinkList) {
  std::vector<uint8_t> bytes(8, 0);
  const int64_t a = AppendDataBlock(bytes, "##RD", CountingBytes(100, 0));
  const int64_t b = AppendDataBlock(bytes, "##RD", CountingBytes(50, 100));
  const int64_t owner_position = AppendBlock(bytes, "##OW", {a, 0, b}, {});
  MemoryStreamBuf file(bytes);
  Owner owner;
  file.pubseekpos(owner_position);
  owner.ReadHeader4(file);
  // A count far beyond the three links must not loop over four billion links.
  owner.ReadLinkList(file, 0, 0xFFFFFFFF);
  ASSERT_EQ(owner.DataBlocks().size(), 2U);
  EXPECT_EQ(owner.DataBlocks()[0]->Index(), a);
  EXPECT_EQ(owner.DataBlocks()[1]->Index(), b);
  EXPECT_TRUE(owner.IsRdBlock());
  EXPECT_EQ(owner.DataSize(), 150U);

  std::vector<uint8_t> buffer(150, 0);
  uint64_t index = 0;
  owner.CopyDataToBuffer(file, buffer, index);
  EXPECT_EQ(index, 150U);
  EXPECT_EQ(buffer, CountingBytes(150));

  std::vector<DataBlock*> blocks;
  owner.DataBlockList(blocks);
  ASSERT_EQ(blocks.size(), 2U);
  EXPECT_EQ(blocks[0]->Index(), a);
  EXPECT_EQ(blocks[1]->Index(), b);
}

TEST(DataListBlock, WriteBlockListLinksNewBlocksInTheFile) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  Owner owner;
  owner.Write(file);
  for (const size_t size : {10, 0}) {
    auto block = std::make_unique<Dt4Block>();
    block->Data(CountingBytes(size, 9));
    owner.DataBlocks().push_back(std::move(block));
  }
  owner.DataBlocks().insert(owner.DataBlocks().begin(), nullptr);  // an empty slot stays 0
  owner.WriteBlockList(file, 0);
  const auto& bytes = file.Bytes();
  const auto first = static_cast<int64_t>(GetLe(bytes, 64 + 24 + 8, 8));
  const auto second = static_cast<int64_t>(GetLe(bytes, 64 + 24 + 16, 8));
  EXPECT_EQ(GetLe(bytes, 64 + 24, 8), 0U);
  EXPECT_EQ(first, owner.DataBlocks()[1]->Index());
  EXPECT_EQ(second, owner.DataBlocks()[2]->Index());
  EXPECT_EQ(first % 8, 0);
  EXPECT_EQ(second % 8, 0);

  // Blocks already in the file are neither rewritten nor relinked.
  file.ResetWriteCount();
  owner.WriteBlockList(file, 0);
  EXPECT_EQ(file.WriteCount(), 0U);

  // Read back through link 1: the first block with its data.
  auto read = ReadOwnerAt(file, 64);
  ASSERT_EQ(read->DataBlocks().size(), 1U);
  auto* block = dynamic_cast<DataBlock*>(read->DataBlocks()[0].get());
  EXPECT_EQ(block->ReadData(file), 10U);
  EXPECT_EQ(block->Data(), CountingBytes(10, 9));
}

}  // namespace
