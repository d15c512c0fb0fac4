#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "cg3block.h"
#include "datalistblock.h"
#include "mdf/idatagroup.h"

namespace mdf {
class DgRange;
class IChannel;
class IChannelGroup;
}  // namespace mdf

namespace mdf::detail {

class Tr3Block;

/// The MDF 3 data-group block "DG" (28 bytes): its channel groups, its trigger
/// block and its data section, the run of records that starts at link 3. Each
/// record is framed by the number of record ids: nothing, a leading id byte,
/// or the id byte before and after it.
///
/// A data group read from a file holds its data section (a Dt3Block) in its
/// data-block list; a data group being written holds none: the writer links
/// the records itself.
class Dg3Block : public DataListBlock, public IDataGroup {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"DG"};

  using Cg3List = std::vector<std::unique_ptr<Cg3Block>>;

  static constexpr uint16_t kBlockSize = 28;
  /// Record ids are one byte: more groups than this cannot be told apart.
  static constexpr size_t kMaxChannelGroups = 255;

  Dg3Block();
  ~Dg3Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// The trigger block, the channel groups' trees, the data section and the
  /// block itself.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the block at the stream position with its trigger block, data
  /// section and channel-group chain (without channels).
  uint64_t Read(std::streambuf& buffer) override;
  /// The first write appends the block; later writes rewrite its counts in
  /// place. Then the trigger block is written once and every channel group
  /// written or updated and linked.
  uint64_t Write(std::streambuf& buffer) override;
  /// Refuses, by throwing std::runtime_error with the block and the reason, a
  /// change made in memory that the block cannot take while it stands in the
  /// file; its children are asked the same.
  void CheckChanges() const;
  IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() const override { return nullptr; }
  /// The data blocks' data, then the groups' sample counters.
  void ClearData() override;

  [[nodiscard]] std::vector<IChannelGroup*> ChannelGroups() const override;
  /// A new group, or null when the group already holds kMaxChannelGroups.
  IChannelGroup* CreateChannelGroup() override;
  using IDataGroup::CreateChannelGroup;
  [[nodiscard]] IChannelGroup* FindParentChannelGroup(const IChannel& channel) const override;

  /// Takes the group over and numbers the groups' record ids: 0 for a single
  /// group, else 1, 2, 3 ... in list order. Throws std::runtime_error beyond
  /// kMaxChannelGroups groups.
  void AddCg3(std::unique_ptr<Cg3Block>& group);
  [[nodiscard]] Cg3List& Cg3() { return cg_list_; }
  [[nodiscard]] const Cg3List& Cg3() const { return cg_list_; }
  /// The only group when there is one, whatever the id; else the first group
  /// with that record id, or null.
  [[nodiscard]] Cg3Block* FindCgRecordId(uint64_t record_id) const;
  /// 0, 1 or 2: the id bytes around each record.
  [[nodiscard]] uint16_t NofRecordId() const { return nof_record_id_; }
  /// Frames the records of a group not yet written: 2 puts the id also behind
  /// each record, 1 only before it; several groups always get at least 1.
  /// Other values throw std::invalid_argument, and a group in the file
  /// std::logic_error.
  void NofRecordId(uint16_t nof_record_ids);
  [[nodiscard]] Tr3Block* Tr3() const { return tr_block_.get(); }
  /// The trigger block, made when there is none.
  Tr3Block* CreateTrigger();

  /// Bytes of the data section as the groups' counts and record sizes give
  /// them (saturating at the largest number).
  [[nodiscard]] uint64_t RecordBytes() const;
  /// How many records of the group the data in the file can hold at most,
  /// up to the end of the file or a block they run into (BoundRecords);
  /// unbounded for a data group that was not read from a file.
  [[nodiscard]] uint64_t MaxRecords(const IChannelGroup& group) const;
  /// Where the records of a data group read from a file meet another block
  /// of it, as the read of the file's structure found them (BlockMap): the
  /// place where its bytes begin, or where the records of another group that
  /// hold the records' start do, and what stands there. Nothing of the bytes
  /// from that place on is read as records: the read delivers the records in
  /// front of it and fails naming the block, or, in a file marked unfinished
  /// (its counts may run ahead of its records), ends the records there.
  void BoundRecords(uint64_t end, std::string runs_into, bool unfinished);
  /// Why the records that the groups count cannot all be framed in the data
  /// the file holds for them (BoundRecords), as a read fails for them: they
  /// run into another block of the file, or past its end. The link, a count
  /// or a record size is wrong, and nothing tells which: the reductions of
  /// the groups, whose parts are records of their layout, fail with it. The
  /// data group's own read delivers the records in front and tells where
  /// they stop. Empty when the data hold them, and where a file marked
  /// unfinished ends them at a block.
  [[nodiscard]] std::string RecordsBeyondData() const;

  // Reading the records, in their own source file.
  /// Hands every record to the attached observers, then loads the sample
  /// reductions. Data that end before the records the groups count fail the
  /// read (std::runtime_error) after the records before them were handed on.
  /// A group whose records cannot be framed (Group3FramingFault), or with a
  /// channel that an observer wants and whose values cannot be read as its
  /// fields say (Channel3ValueFault), gets none of its records and no
  /// reductions, the other groups all of theirs, and the read fails at its
  /// end with the reason naming the block, when an observer wants the
  /// group's records. Records that no group's size frames right, in a data
  /// group of several groups (RecordFramingFault), fail the read before any
  /// record.
  void ReadData(std::streambuf& buffer);
  /// As ReadData for the records of a sample range.
  void ReadRangeData(std::streambuf& buffer, DgRange& range);

  /// Appends one record of the group with that record id at the stream
  /// position, framed by the record ids, and counts it. The record is cut or
  /// padded with zero bytes to the group's record size. Nothing is written
  /// for an unknown group. Throws std::runtime_error on a short write and when
  /// the group's 32-bit count is full.
  void WriteSample(std::streambuf& buffer, uint64_t record_id, const std::vector<uint8_t>& record);
  void WriteSample(std::streambuf& buffer, uint64_t record_id, const uint8_t* record,
                   uint64_t record_size);

 private:
  /// The digest of the fields the block stores in itself (counters aside).
  [[nodiscard]] uint64_t FieldsDigest() const;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
  uint16_t nof_cg_blocks_ = 0;
  uint16_t nof_record_id_ = 0;
  std::unique_ptr<Tr3Block> tr_block_;
  Cg3List cg_list_;
  /// Bytes from the data section to the end of the file, when read.
  std::optional<uint64_t> data_in_file_;
  /// See BoundRecords(); no bound while records_end_ is empty.
  std::optional<uint64_t> records_end_;
  std::string runs_into_;
  bool ends_at_block_ = false;

  void ParseRecords(std::streambuf& buffer, DgRange* range);
  /// The bytes of the data section that the file holds, up to what the
  /// records run into (BoundRecords); blocked tells whether that, rather than
  /// the end of the file, ends them.
  [[nodiscard]] uint64_t HeldBytes(bool& blocked) const;
};

}  // namespace mdf::detail
