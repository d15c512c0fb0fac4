/*
 * Tests WriteBlockChain and ReadBlockChain, which join a parent's list of blocks through one
 * parent link and each block's link 0, using an in-memory stream buffer. ChainBlock holds one
 * number, and OwnerBlock's link 1 heads the chain. Each write test writes the owner first and then
 * its chain. Reading seeks to the owner, reads its header, then follows the links.
 */
#include "blockchain.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "memorystreambuf.h"

namespace {

using mdf::detail::ChainRewrite;
using mdf::detail::MdfBlock;
using test_support::MemoryStreamBuf;

/// A chained block: link 0 is the next block, the data is one number that a
/// rewrite updates in place.
class ChainBlock : public MdfBlock {
 public:
  explicit ChainBlock(uint64_t value = 0) : value_(value) {
    block_id_ = "##XX";
    // Link 0 stays 0, ending the chain, until WriteBlockChain sets it.
    link_list_.assign(1, 0);
    block_length_ = 40;
  }
  uint64_t Read(std::streambuf& buffer) override {
    ReadHeader4(buffer);
    ReadNumber(buffer, value_);
    return block_length_;
  }
  uint64_t Write(std::streambuf& buffer) override {
    // A block with a file position only has its number rewritten after its header, so the file
    // does not grow.
    if (file_position_ > 0) {
      SeekToData(buffer);
      WriteNumber(buffer, value_);
      return block_length_;
    }
    MdfBlock::Write(buffer);
    WriteNumber(buffer, value_);
    return block_length_;
  }
  uint64_t value_;
};

/// The owner: link 0 unused, link 1 the first block of the chain.
class OwnerBlock : public MdfBlock {
 public:
  OwnerBlock() {
    block_id_ = "##OW";
    link_list_.assign(2, 0);
    block_length_ = 40;
  }
  // The chain is not read here; ReadBlockChain fills list_.
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
  std::vector<std::unique_ptr<ChainBlock>> list_;
};

std::vector<std::unique_ptr<ChainBlock>> MakeList(std::initializer_list<uint64_t> values) {
  std::vector<std::unique_ptr<ChainBlock>> list;
  for (const auto value : values) {
    // A 0 value stands for a null entry.
    list.push_back(value == 0 ? nullptr : std::make_unique<ChainBlock>(value));
  }
  return list;
}

TEST(BlockChain, WriteNewBlocksAndReadThemBack) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  OwnerBlock owner;
  owner.Write(file);
  owner.list_ = MakeList({11, 22, 33});
  // Owner link 1 gets the first block, each link 0 gets the next block, and the last block keeps
  // 0.
  mdf::detail::WriteBlockChain(owner, file, owner.list_, 1);
  const auto& list = owner.list_;
  for (const auto& block : list) {
    EXPECT_GT(block->Index(), 0);
  }
  EXPECT_EQ(owner.Link(1), list[0]->Index());
  EXPECT_EQ(list[0]->Link(0), list[1]->Index());
  EXPECT_EQ(list[1]->Link(0), list[2]->Index());
  EXPECT_EQ(list[2]->Link(0), 0);

  // The links reached the file: a fresh owner reads the same chain.
  file.pubseekpos(owner.Index());
  OwnerBlock read;
  read.Read(file);
  // Each block read gets read as its parent.
  mdf::detail::ReadBlockChain(read, file, read.list_, 1);
  ASSERT_EQ(read.list_.size(), 3U);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.list_[i]->value_, list[i]->value_);
    EXPECT_EQ(read.list_[i]->Index(), list[i]->Index());
    EXPECT_EQ(read.list_[i]->Parent(), &read);
  }
  // A filled list is not read again.
  mdf::detail::ReadBlockChain(read, file, read.list_, 1);
  EXPECT_EQ(read.list_.size(), 3U);
}

TEST(BlockChain, RewriteModes) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  OwnerBlock owner;
  owner.Write(file);
  owner.list_ = MakeList({1, 2, 3});
  mdf::detail::WriteBlockChain(owner, file, owner.list_, 1);
  const auto size = file.Bytes().size();

  struct Case {
    ChainRewrite mode;
    size_t bytes;
  };
  for (const auto& c :
       {Case{ChainRewrite::None, 0}, Case{ChainRewrite::Last, 8}, Case{ChainRewrite::All, 24}}) {
    file.ResetWriteCount();
    mdf::detail::WriteBlockChain(owner, file, owner.list_, 1, c.mode);
    EXPECT_EQ(file.WriteCount(), c.bytes) << static_cast<int>(c.mode);
    EXPECT_EQ(file.Bytes().size(), size);
  }

  // A block added later is appended and linked from the last one in the file.
  owner.list_.push_back(std::make_unique<ChainBlock>(4));
  // The new block is appended, and block 2's link 0 is updated to it.
  mdf::detail::WriteBlockChain(owner, file, owner.list_, 1);
  EXPECT_EQ(owner.list_[2]->Link(0), owner.list_[3]->Index());
  file.pubseekpos(owner.Index());
  OwnerBlock read;
  read.Read(file);
  mdf::detail::ReadBlockChain(read, file, read.list_, 1);
  ASSERT_EQ(read.list_.size(), 4U);
  EXPECT_EQ(read.list_[3]->value_, 4U);
}

TEST(BlockChain, NullEntriesAreLinkedAround) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  OwnerBlock owner;
  owner.Write(file);
  owner.list_ = MakeList({0, 5, 0, 0, 7});
  mdf::detail::WriteBlockChain(owner, file, owner.list_, 1);
  EXPECT_EQ(owner.Link(1), owner.list_[1]->Index());
  // Null entries are skipped, so list[1] links straight to list[4].
  EXPECT_EQ(owner.list_[1]->Link(0), owner.list_[4]->Index());

  file.pubseekpos(owner.Index());
  OwnerBlock read;
  read.Read(file);
  mdf::detail::ReadBlockChain(read, file, read.list_, 1);
  ASSERT_EQ(read.list_.size(), 2U);
  EXPECT_EQ(read.list_[1]->value_, 7U);
}

TEST(BlockChain, EmptyOutOfRangeAndLoops) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  OwnerBlock owner;
  mdf::detail::ReadBlockChain(owner, file, owner.list_, 1);
  EXPECT_TRUE(owner.list_.empty());
  // Link index 5 is beyond the owner's two links, and the list stays empty without throwing.
  mdf::detail::ReadBlockChain(owner, file, owner.list_, 5);
  EXPECT_TRUE(owner.list_.empty());

  // Two blocks pointing at each other.
  owner.Write(file);
  owner.list_ = MakeList({1, 2});
  mdf::detail::WriteBlockChain(owner, file, owner.list_, 1);
  // Block 1's next link in the file now points back at block 0.
  owner.list_[1]->UpdateLink(file, 0, owner.list_[0]->Index());
  file.pubseekpos(owner.Index());
  OwnerBlock read;
  read.Read(file);
  EXPECT_THROW(mdf::detail::ReadBlockChain(read, file, read.list_, 1), std::runtime_error);
  // The blocks read before the repeat stay in the list.
  EXPECT_EQ(read.list_.size(), 2U);

  // A block whose next link is itself.
  owner.list_[0]->UpdateLink(file, 0, owner.list_[0]->Index());
  OwnerBlock self;
  file.pubseekpos(owner.Index());
  self.Read(file);
  EXPECT_THROW(mdf::detail::ReadBlockChain(self, file, self.list_, 1), std::runtime_error);
  EXPECT_EQ(self.list_.size(), 1U);
}

}  // namespace
