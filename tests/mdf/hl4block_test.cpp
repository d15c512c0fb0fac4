/*
 * Tests the "##HL" header list, which chains "DL" lists of compressed "DZ" blocks and stores a
 * flags field and a zip type. A small owner block links to the header list so the whole tree can
 * be written and then read back from a memory stream. The tests check the byte layout, the links
 * between lists, the decompressed data, a rewrite that appends only new lists, and the zip type
 * names shown in the block property listing.
 */
#include "hl4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dl4block.h"
#include "dz4block.h"
#include "mdf/datablockenums.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using mdf::ZipType;
using mdf::detail::DataBlock;
using mdf::detail::Dl4Block;
using mdf::detail::Dz4Block;
using mdf::detail::Hl4Block;
using test_support::AppendBlock;
using test_support::CountingBytes;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

/// An owner whose link 0 is the header list.
class Owner : public mdf::detail::DataListBlock {
 public:
  // The owner has exactly one link slot, which holds the header list.
  Owner() {
    block_id_ = "##OW";
    link_list_.assign(1, 0);
  }
  // Reads the common header, then follows link 0 to load the block list it points at.
  uint64_t Read(std::streambuf& buffer) override {
    const uint64_t bytes = ReadHeader4(buffer);
    ReadBlockList(buffer, 0);
    return bytes;
  }
  // A length of 32 covers the 24-byte block header plus the one 8-byte link. The list is written
  // after the owner, so link 0 is filled in by WriteBlockList.
  uint64_t Write(std::streambuf& buffer) override {
    block_length_ = 32;
    const uint64_t bytes = MdfBlock::Write(buffer);
    WriteBlockList(buffer, 0);
    return bytes;
  }
};

/// A "DL" of transposed "DZ" blocks of equal length, as signal data is stored.
std::unique_ptr<Dl4Block> ListOfDz(const std::vector<uint8_t>& data, size_t block_size) {
  // Splits the data into chunks of block_size, each a transposed and deflated "DZ" whose original
  // type is "SD". The last chunk may be shorter: 3000 bytes at 1000 give three blocks, and 2000
  // give two.
  auto list = std::make_unique<Dl4Block>();
  for (size_t at = 0; at < data.size(); at += block_size) {
    auto block = std::make_unique<Dz4Block>();
    block->OrigBlockType("SD");
    block->Type(ZipType::TranspositionDeflate);
    block->Parameter(4);
    // The chunk end is clamped to the data size so the last chunk never reads past the input.
    const auto end =
        data.begin() + static_cast<std::ptrdiff_t>(std::min(at + block_size, data.size()));
    EXPECT_TRUE(
        block->Data(std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at), end)));
    list->DataBlocks().push_back(std::move(block));
  }
  list->EqualLength(block_size);
  return list;
}

// Eight leading zero bytes keep every block away from offset 0, the link value that means no
// block. The 5000 bytes are split 3000/2000 into two "DL" lists of 1000-byte "DZ" blocks, five in
// all.
TEST(Hl4Block, WritesAChainOfListsThatReadsBack) {
  const auto data = CountingBytes(5000, 3);
  MemoryStreamBuf file(std::vector<uint8_t>(8, 0));
  Owner owner;
  auto header_list = std::make_unique<Hl4Block>();
  header_list->Flags(mdf::DataListFlag::EqualLength);
  header_list->Type(ZipType::TranspositionDeflate);
  header_list->DataBlocks().push_back(
      ListOfDz(std::vector<uint8_t>(data.begin(), data.begin() + 3000), 1000));
  header_list->DataBlocks().push_back(
      ListOfDz(std::vector<uint8_t>(data.begin() + 3000, data.end()), 1000));
  Hl4Block* hl = header_list.get();
  owner.DataBlocks().push_back(std::move(header_list));
  owner.Write(file);

  const auto& bytes = file.Bytes();
  const auto at = static_cast<size_t>(hl->Index());
  EXPECT_EQ(owner.Link(0), hl->Index());
  // Checks the 40-byte "HL" layout: one link to the first "DL", 2 flag bytes, a zip type byte of
  // 1, and 5 zero reserved bytes.
  EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 4), "##HL");
  EXPECT_EQ(GetLe(bytes, at + 8, 8), 40U);
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 1U);
  EXPECT_EQ(static_cast<int64_t>(GetLe(bytes, at + 24, 8)), hl->DataBlocks()[0]->Index());
  EXPECT_EQ(GetLe(bytes, at + 32, 2), mdf::DataListFlag::EqualLength);
  EXPECT_EQ(bytes[at + 34], 1);
  EXPECT_EQ(GetLe(bytes, at + 35, 5), 0U);
  // The lists form a chain: the first "DL" links to the second, and the last link is 0.
  EXPECT_EQ(hl->DataBlocks()[0]->Link(0), hl->DataBlocks()[1]->Index());
  EXPECT_EQ(hl->DataBlocks()[1]->Link(0), 0);

  Owner read;
  file.pubseekpos(owner.Index());
  read.Read(file);
  ASSERT_EQ(read.DataBlocks().size(), 1U);
  auto* read_hl = dynamic_cast<Hl4Block*>(read.DataBlocks()[0].get());
  ASSERT_NE(read_hl, nullptr);
  EXPECT_EQ(read_hl->Type(), ZipType::TranspositionDeflate);
  EXPECT_EQ(read_hl->Flags(), mdf::DataListFlag::EqualLength);
  ASSERT_EQ(read_hl->DataBlocks().size(), 2U);
  EXPECT_EQ(read.DataSize(), data.size());
  std::vector<DataBlock*> blocks;
  read.DataBlockList(blocks);
  EXPECT_EQ(blocks.size(), 5U);
  std::vector<uint8_t> buffer(read.DataSize());
  uint64_t index = 0;
  // Decompresses all five blocks in order into one buffer, which must match the original counting
  // bytes.
  read.CopyDataToBuffer(file, buffer, index);
  EXPECT_EQ(buffer, data);
  EXPECT_FALSE(read.IsRdBlock());
}

// Writing again with no new lists still reports 40 bytes but writes nothing to the stream.
TEST(Hl4Block, SecondWriteAppendsOnlyNewLists) {
  MemoryStreamBuf file(std::vector<uint8_t>(8, 0));
  Hl4Block hl;
  hl.DataBlocks().push_back(ListOfDz(CountingBytes(100), 100));
  EXPECT_EQ(hl.Write(file), 40U);
  const auto first = hl.DataBlocks()[0]->Index();
  EXPECT_EQ(hl.Link(0), first);

  file.ResetWriteCount();
  EXPECT_EQ(hl.Write(file), 40U);
  EXPECT_EQ(file.WriteCount(), 0U);

  hl.DataBlocks().push_back(ListOfDz(CountingBytes(100, 100), 100));
  // A new list is appended to the chain, so link 0 keeps pointing at the first list, whose next
  // link now points at the new one. Reading back then gives 100 + 100 = 200 bytes.
  EXPECT_EQ(hl.Write(file), 40U);
  EXPECT_EQ(hl.Link(0), first);
  EXPECT_EQ(hl.DataBlocks()[0]->Link(0), hl.DataBlocks()[1]->Index());

  Hl4Block read;
  file.pubseekpos(hl.Index());
  read.Read(file);
  EXPECT_EQ(read.DataSize(), 200U);
}

// Zip type bytes 0 and 1 have names, and an unknown value such as 7 shows "Unknown". The flag
// bytes 1,0 read as value 1, which the listing shows as "Equal".
TEST(Hl4Block, ListingNamesTheZipType) {
  for (const auto& [type, text] : {std::pair<uint8_t, const char*>{0, "ZLIB Deflate"},
                                   {1, "Transposition + ZLIB Deflate"},
                                   {7, "Unknown"}}) {
    std::vector<uint8_t> bytes(8, 0);
    const int64_t position = AppendBlock(bytes, "##HL", {0}, {1, 0, type, 0, 0, 0, 0, 0});
    MemoryStreamBuf file(bytes);
    Hl4Block hl;
    file.pubseekpos(position);
    EXPECT_EQ(hl.Read(file), 40U);
    mdf::BlockPropertyList rows;
    hl.GetBlockProperty(rows);
    ASSERT_GE(rows.size(), 2U);
    EXPECT_EQ(rows.back().Label(), "Zip Type");
    EXPECT_EQ(rows.back().Value(), text);
    EXPECT_EQ(rows[rows.size() - 2].Label(), "Flags");
    EXPECT_EQ(rows[rows.size() - 2].Value(), "Equal");
  }
}

}  // namespace
