#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "datablock.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Base of the blocks that own an ordered tree of data blocks: data groups,
/// channels, sample reductions and the data lists. Their links become the
/// tree by reading each linked block according to its type.
class DataListBlock : public MdfBlock {
 public:
  using BlockList = std::vector<std::unique_ptr<MdfBlock>>;

  DataListBlock() = default;
  ~DataListBlock() override;

  /// The block of the tree, or its comment, at a file position; else null.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Data bytes of the whole tree.
  [[nodiscard]] virtual uint64_t DataSize() const;
  /// What the data blocks of the tree can deliver at most (their
  /// DeliverableSize), for sizing anything by the tree's data.
  [[nodiscard]] uint64_t DeliverableSize() const;
  /// Drops the data that the blocks of the tree hold in memory.
  virtual void ClearData();

  [[nodiscard]] const BlockList& DataBlocks() const { return block_list_; }
  [[nodiscard]] BlockList& DataBlocks() { return block_list_; }

  /// Reads the block, or the chain of blocks, at link link_index into an
  /// empty list. A filled list is not read again.
  void ReadBlockList(std::streambuf& buffer, uint64_t link_index);
  /// Reads the data blocks of links first_link .. first_link + nof_links - 1
  /// into an empty list; lists and unknown types are skipped.
  void ReadLinkList(std::streambuf& buffer, uint64_t first_link, uint32_t nof_links);
  /// Writes the listed blocks that are not in the file yet and sets link
  /// first_link + i to block i.
  void WriteBlockList(std::streambuf& buffer, uint64_t first_link);
  /// Copies the data of the whole tree, in order, into buffer from index on.
  void CopyDataToBuffer(std::streambuf& from, std::vector<uint8_t>& buffer, uint64_t& index) const;
  /// Whether the tree holds reduction data.
  [[nodiscard]] bool IsRdBlock() const;
  /// Appends every data block of the tree, flattened, in order. The tree
  /// keeps ownership.
  void DataBlockList(std::vector<DataBlock*>& dest) const;

 protected:
  BlockList block_list_;

 private:
  /// Reads one block of a known type at a position; null for other types.
  std::unique_ptr<MdfBlock> ReadBlock(std::streambuf& buffer, int64_t position,
                                      bool data_blocks_only);
  void CheckNesting(int64_t position) const;
};

}  // namespace mdf::detail
