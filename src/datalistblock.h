#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "datablock.h"
#include "mdfblock.h"

namespace mdf::detail {

/// What the tree of data blocks below one owner may hold, by the format: the
/// kinds its data link allows, those a header list leads to, those a data list
/// lists, and the data a compressed block may hold there.
struct DataKinds {
  BlockKinds link;
  BlockKinds header_list;
  BlockKinds list_entries;
  BlockKinds compressed;
};

/// A data group's records: plain, compressed or listed data blocks, with the
/// value blocks and their list of MDF 4.2 (whose invalidation blocks are not
/// read).
inline constexpr DataKinds kDataGroupData{
    {"DT", "DZ", "DL", "HL", "DV", "LD"}, {"DL", "LD"}, {"DT", "DZ", "DV"}, {"DT", "DV"}};
/// A channel's data link: signal data, or what is no data block, the
/// variable-length channel group ("CG"), the length channel of maximum-length
/// data ("CN") or the synchronisation attachment ("AT"); these are left to the
/// header's reader.
inline constexpr DataKinds kChannelData{
    {"SD", "DZ", "DL", "HL", "CG", "CN", "AT"}, {"DL"}, {"SD", "DZ"}, {"SD"}};
/// A sample reduction's data, with the value and invalidation blocks of
/// MDF 4.2.
inline constexpr DataKinds kReductionData{
    {"RD", "DZ", "DL", "HL", "RV", "LD"}, {"DL", "LD"}, {"RD", "DZ", "RV"}, {"RD", "RV"}};
/// Any data: a list read on its own, outside an owner's tree.
inline constexpr DataKinds kAnyData{
    {"DT", "SD", "RD", "DV", "DI", "RV", "RI", "DZ", "DL", "HL", "LD"},
    {"DL", "LD"},
    {"DT", "SD", "RD", "DV", "DI", "RV", "RI", "DZ"},
    {"DT", "SD", "RD", "DV", "DI", "RV", "RI"}};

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

  /// Reads the block, or the chain of blocks, at the owner's data link
  /// link_index into an empty list; the tree below holds the given kinds, and
  /// a block of another kind anywhere in it throws. A filled list is not read
  /// again.
  void ReadBlockList(std::streambuf& buffer, uint64_t link_index, const DataKinds& kinds);
  /// As above, for the kinds of the tree this block belongs to (see
  /// DataKindsOfTree).
  void ReadBlockList(std::streambuf& buffer, uint64_t link_index);
  /// Reads the data blocks of links first_link .. first_link + nof_links - 1
  /// (entries of a data list, of the kinds its tree lists) into an empty
  /// list; links of 0 are skipped.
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

  /// What the tree this block belongs to may hold: that of the data group,
  /// channel or sample reduction whose data link leads to it (a list finds
  /// its owner through its parents, as it is read); any data for a block
  /// read on its own.
  [[nodiscard]] const DataKinds& DataKindsOfTree() const;
  /// Reads the block, or the chain of blocks, at link link_index, one of the
  /// kinds allowed, into an empty list; tree is what the tree may hold.
  void ReadLinkedBlocks(std::streambuf& buffer, uint64_t link_index, const BlockKinds& allowed,
                        const DataKinds& tree);
  /// Throws for a list that counts count data blocks, which take
  /// links_needed links, more than it holds.
  [[noreturn]] void ThrowDataBlockCount(uint64_t count, uint64_t links_needed) const;
  /// Throws for a list whose length has no room for the fields of its count
  /// data blocks.
  [[noreturn]] void ThrowFieldsBeyondLength(uint64_t count) const;

 private:
  /// Reads the block at a position, one of the kinds allowed; null for a
  /// kind allowed there that is no data (see kChannelData).
  std::unique_ptr<MdfBlock> ReadBlock(std::streambuf& buffer, int64_t position,
                                      const BlockKinds& allowed, const DataKinds& tree);
  void CheckNesting(int64_t position) const;
};

}  // namespace mdf::detail
