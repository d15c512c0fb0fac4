/*
 * Tests for DataListBlock, the base that turns a block's links into a list of owned child blocks.
 * A local Owner reads its header and then the block behind link 1, from byte images made with
 * AppendBlock, AppendDataBlock and AppendDlChain in a MemoryStreamBuf. The tests cover reading a
 * list once, skipping zero links, writing new children and patching their links, and flattening DL
 * chains into consecutive entries. They also cover finding blocks by file position, and reporting
 * loops and endless header-list nesting as runtime_error.
 */
#include "datalistblock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dl4block.h"
#include "dt4block.h"
#include "hl4block.h"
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
using test_support::PutLe;
using test_support::SetLink;

/// The data section of a "##DL" with offsets.
std::vector<uint8_t> DlData(const std::vector<uint64_t>& offsets) {
  // The layout is four zero bytes, then a 4-byte count, then one 8-byte offset each. DlData({0,
  // 4}) gives 4 + 4 + 16 = 24 bytes.
  std::vector<uint8_t> data{0, 0, 0, 0};
  PutLe(data, offsets.size(), 4);
  for (const uint64_t offset : offsets) {
    PutLe(data, offset, 8);
  }
  return data;
}

/// A chain of three lists of two data blocks each; returns the list positions.
std::vector<int64_t> AppendDlChain(std::vector<uint8_t>& bytes) {
  std::vector<int64_t> lists;
  for (uint8_t i = 0; i < 3; ++i) {
    // List i holds the bytes 8i to 8i + 7 in two DTs. The three lists in chain order therefore
    // hold 0 to 23, which is CountingBytes(24).
    const int64_t a = AppendDataBlock(bytes, "##DT", CountingBytes(4, static_cast<uint8_t>(8 * i)));
    const int64_t b =
        AppendDataBlock(bytes, "##DT", CountingBytes(4, static_cast<uint8_t>(8 * i + 4)));
    // Link 0 is the next-list link. It is left 0 here and patched below, once the later lists have
    // positions.
    lists.push_back(AppendBlock(bytes, "##DL", {0, a, b}, DlData({0, 4})));
  }
  // Chains lists[0] to lists[1] to lists[2]. The last keeps link 0 at zero, which ends the chain.
  SetLink(bytes, lists[0], 0, lists[1]);
  SetLink(bytes, lists[1], 0, lists[2]);
  return lists;
}

/// An owner with three links: 0 unused, 1 the data, 2 spare.
class Owner : public DataListBlock {
 public:
  // The id and three zero links are preset so an Owner can be written without being read.
  Owner() {
    block_id_ = "##OW";
    link_list_.assign(3, 0);
  }
  uint64_t Read(std::streambuf& buffer) override {
    const uint64_t bytes = ReadHeader4(buffer);
    // Only link 1 is followed. Links 0 and 2 are never turned into blocks.
    ReadBlockList(buffer, 1);
    return bytes;
  }
  uint64_t Write(std::streambuf& buffer) override {
    // 24 header bytes plus 8 per link, so three links give 48.
    block_length_ = 24 + 8 * link_list_.size();
    return MdfBlock::Write(buffer);
  }
};

std::unique_ptr<Owner> ReadOwnerAt(MemoryStreamBuf& file, int64_t position) {
  auto owner = std::make_unique<Owner>();
  // Read starts at the stream's current place.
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
  // Link 2 is zero here, so this call adds nothing either.
  owner->ReadBlockList(file, 2);
  EXPECT_EQ(owner->DataBlocks().size(), 1U);
  // Find searches the owner and its children by file position. 12345 matches none and gives
  // nullptr.
  EXPECT_EQ(owner->Find(dt), owner->DataBlocks()[0].get());
  EXPECT_EQ(owner->Find(owner_position), owner.get());
  EXPECT_EQ(owner->Find(12345), nullptr);
}

TEST(DataListBlock, EmptyLinksLeaveTheListEmpty) {
  std::vector<uint8_t> bytes(8, 0);
  const int64_t owner_position = AppendBlock(bytes, "##OW", {0, 0, 0}, {});
  MemoryStreamBuf file(bytes);
  auto owner = ReadOwnerAt(file, owner_position);
  EXPECT_TRUE(owner->DataBlocks().empty());
  // An index past the three links adds nothing and raises no error.
  owner->ReadBlockList(file, 7);  // beyond the links
  EXPECT_TRUE(owner->DataBlocks().empty());
  EXPECT_EQ(owner->DataSize(), 0U);
  // With no children there is nothing to be an RD list.
  EXPECT_FALSE(owner->IsRdBlock());

  // A link is a file position, unsigned: -8 is no "no link" but a place far past the end.
  std::vector<uint8_t> negative(8, 0);
  const int64_t negative_owner = AppendBlock(negative, "##OW", {0, -8, 0}, {});
  MemoryStreamBuf negative_file(negative);
  // The failure appears as a runtime_error while reading the owner.
  EXPECT_THROW(ReadOwnerAt(negative_file, negative_owner), std::runtime_error);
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
  // Two entries from three links, because the zero link in the middle produced none.
  ASSERT_EQ(owner.DataBlocks().size(), 2U);
  EXPECT_EQ(owner.DataBlocks()[0]->Index(), a);
  EXPECT_EQ(owner.DataBlocks()[1]->Index(), b);
  // True here because the children are RD blocks.
  EXPECT_TRUE(owner.IsRdBlock());
  EXPECT_EQ(owner.DataSize(), 150U);

  std::vector<uint8_t> buffer(150, 0);
  uint64_t index = 0;
  // Copies a then b in list order. CountingBytes(100, 0) followed by CountingBytes(50, 100) joins
  // to 0..149.
  owner.CopyDataToBuffer(file, buffer, index);
  EXPECT_EQ(index, 150U);
  EXPECT_EQ(buffer, CountingBytes(150));

  std::vector<DataBlock*> blocks;
  // Appends the data blocks to the caller's vector.
  owner.DataBlockList(blocks);
  ASSERT_EQ(blocks.size(), 2U);
  EXPECT_EQ(blocks[0]->Index(), a);
  EXPECT_EQ(blocks[1]->Index(), b);
}

TEST(DataListBlock, WriteBlockListLinksNewBlocksInTheFile) {
  // Sixty-four zero bytes first, so the owner lands at 64 and the links are read back from there.
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  Owner owner;
  // Writes the owner with three zero links, at 64 + 24, + 32 and + 40.
  owner.Write(file);
  for (const size_t size : {10, 0}) {
    auto block = std::make_unique<Dt4Block>();
    block->Data(CountingBytes(size, 9));
    owner.DataBlocks().push_back(std::move(block));
  }
  owner.DataBlocks().insert(owner.DataBlocks().begin(), nullptr);  // an empty slot stays 0
  // Writes the blocks not yet in the file and patches each one's link at its slot index.
  owner.WriteBlockList(file, 0);
  const auto& bytes = file.Bytes();
  // Link 1 sits at 64 + 24 + 8.
  const auto first = static_cast<int64_t>(GetLe(bytes, 64 + 24 + 8, 8));
  const auto second = static_cast<int64_t>(GetLe(bytes, 64 + 24 + 16, 8));
  EXPECT_EQ(GetLe(bytes, 64 + 24, 8), 0U);
  EXPECT_EQ(first, owner.DataBlocks()[1]->Index());
  EXPECT_EQ(second, owner.DataBlocks()[2]->Index());
  // New blocks start on 8-byte boundaries.
  EXPECT_EQ(first % 8, 0);
  EXPECT_EQ(second % 8, 0);

  // Blocks already in the file are neither rewritten nor relinked.
  file.ResetWriteCount();
  owner.WriteBlockList(file, 0);
  // Zero bytes written, since blocks that already have a file position are skipped.
  EXPECT_EQ(file.WriteCount(), 0U);

  // Read back through link 1: the first block with its data.
  auto read = ReadOwnerAt(file, 64);
  ASSERT_EQ(read->DataBlocks().size(), 1U);
  auto* block = dynamic_cast<DataBlock*>(read->DataBlocks()[0].get());
  // Owner::Read follows only link 1, so only the 10-byte block comes back.
  EXPECT_EQ(block->ReadData(file), 10U);
  EXPECT_EQ(block->Data(), CountingBytes(10, 9));
}

TEST(DataListBlock, ListChainsBecomeConsecutiveEntries) {
  std::vector<uint8_t> bytes(8, 0);
  const auto lists = AppendDlChain(bytes);
  const int64_t owner_position = AppendBlock(bytes, "##OW", {0, lists[0], 0}, {});
  MemoryStreamBuf file(bytes);
  auto owner = ReadOwnerAt(file, owner_position);
  // The chain of three DL blocks appears as three sibling entries, not one nested under another.
  ASSERT_EQ(owner->DataBlocks().size(), 3U);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(dynamic_cast<mdf::detail::Dl4Block*>(owner->DataBlocks()[i].get()), nullptr);
    EXPECT_EQ(owner->DataBlocks()[i]->Index(), lists[i]);
  }
  std::vector<DataBlock*> blocks;
  owner->DataBlockList(blocks);
  // Three lists of two DTs each gives six data blocks.
  ASSERT_EQ(blocks.size(), 6U);
  // DataSize sums through the lists, 24 bytes, and sizes the buffer.
  std::vector<uint8_t> buffer(owner->DataSize());
  uint64_t index = 0;
  owner->CopyDataToBuffer(file, buffer, index);
  EXPECT_EQ(buffer, CountingBytes(24));
  // Find reaches a DT inside the third list.
  EXPECT_EQ(owner->Find(blocks[5]->Index()), blocks[5]);

  for (auto* block : blocks) {
    block->ReadData(file);
  }
  // ClearData reaches the DTs held inside the lists.
  owner->ClearData();
  for (auto* block : blocks) {
    EXPECT_TRUE(block->Data().empty());
  }

  // Under a header list the chain belongs to the header list.
  std::vector<uint8_t> with_hl = bytes;
  // An HL whose one link leads to the chain, with 8 zero data bytes.
  const int64_t hl = AppendBlock(with_hl, "##HL", {lists[0]}, std::vector<uint8_t>(8, 0));
  const int64_t hl_owner = AppendBlock(with_hl, "##OW", {0, hl, 0}, {});
  MemoryStreamBuf hl_file(with_hl);
  auto hl_read = ReadOwnerAt(hl_file, hl_owner);
  // The owner holds only the HL, and the three DLs sit in the HL's own list.
  ASSERT_EQ(hl_read->DataBlocks().size(), 1U);
  const auto* header_list =
      dynamic_cast<const mdf::detail::Hl4Block*>(hl_read->DataBlocks()[0].get());
  ASSERT_NE(header_list, nullptr);
  EXPECT_EQ(header_list->DataBlocks().size(), 3U);
  // The size still sums through both levels to 24.
  EXPECT_EQ(hl_read->DataSize(), 24U);
}

TEST(DataListBlock, DamagedChainsAndNestingAreErrors) {
  struct Case {
    const char* name;
    // Returns the owner's data link; puts what the error says into reason.
    std::function<int64_t(std::vector<uint8_t>&, std::string& reason)> build;
  };
  const Case cases[] = {
      {"chain back to its first list",
       [](std::vector<uint8_t>& bytes, std::string& reason) {
         const auto lists = AppendDlChain(bytes);
         // lists[2] now leads back to lists[0], closing a loop of three.
         SetLink(bytes, lists[2], 0, lists[0]);
         reason = "Block chain loops back to an earlier block: link 0 of the DL block at " +
                  mdf::ToHexString(lists[2]) + " leads back to the DL block at " +
                  mdf::ToHexString(lists[0]);
         // The message must name both positions in hex.
         return lists[0];
       }},
      {"list linked to itself",
       [](std::vector<uint8_t>& bytes, std::string&) {
         const auto lists = AppendDlChain(bytes);
         // A list's next link points at itself. The reason is left empty, so any message passes.
         SetLink(bytes, lists[0], 0, lists[0]);
         return lists[0];
       }},
      {"chain continued by a data block",
       [](std::vector<uint8_t>& bytes, std::string&) {
         const auto lists = AppendDlChain(bytes);
         // A DT in the next-list slot, where only a DL fits.
         SetLink(bytes, lists[1], 0, AppendDataBlock(bytes, "##DT", CountingBytes(2)));
         return lists[0];
       }},
      {"header list containing itself",
       [](std::vector<uint8_t>& bytes, std::string&) {
         const int64_t hl = AppendBlock(bytes, "##HL", {0}, std::vector<uint8_t>(8, 0));
         // The HL's only link leads to itself.
         SetLink(bytes, hl, 0, hl);
         return hl;
       }},
      {"header lists nested without end",
       [](std::vector<uint8_t>& bytes, std::string&) {
         int64_t next = 0;
         // A thousand HLs, each linking the one before. The outermost is returned, and the read is
         // expected to fail at this depth.
         for (int i = 0; i < 1000; ++i) {
           next = AppendBlock(bytes, "##HL", {next}, std::vector<uint8_t>(8, 0));
         }
         return next;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(8, 0);
    std::string reason;
    const int64_t link = c.build(bytes, reason);
    const int64_t owner_position = AppendBlock(bytes, "##OW", {0, link, 0}, {});
    MemoryStreamBuf file(bytes);
    try {
      ReadOwnerAt(file, owner_position);
      ADD_FAILURE() << "read without error";
    } catch (const std::runtime_error& error) {
      // An empty reason is found at position 0 of any message.
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
}

}  // namespace
