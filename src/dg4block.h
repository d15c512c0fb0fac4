#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "cg4block.h"
#include "datalistblock.h"
#include "mdf/idatagroup.h"

namespace mdf {
class DgRange;
class IChannel;
class IChannelGroup;
class IMetaData;
}  // namespace mdf

namespace mdf::detail {

class BlockMap;
class RepairJournal;
class Cn4Block;

/// The records and bytes of each channel group of a data group, in the order
/// of its list, that one walk over its data counted, and why the count
/// stopped short of the data where that is a failure.
struct RecordTally {
  std::vector<uint64_t> records;
  std::vector<uint64_t> bytes;
  std::string failure;
  std::string stop;  ///< Where an id of no group or a record cut off ended it.
  /// Why the records cannot all be read, though the count up to there is
  /// made: a record id of no group where the bytes are records whatever they
  /// look like, as a read of a finished file meets it.
  std::string damage;
};

/// What the repair of a data group's last DT block found.
struct LastDtRepair {
  /// Why where its records end cannot be told; empty when it could.
  std::string failure;
  /// The count of the walk that framed the records up to the block's new
  /// end, where it counted exactly those: RepairCounts takes it rather than
  /// walking them again.
  std::optional<RecordTally> tally;
};

/// The MDF 4 data-group block "##DG" (64 bytes): the channel groups it owns
/// and, through its data-list base, the data blocks that hold their records,
/// each record led by a record id of RecordIdSize() bytes.
class Dg4Block : public DataListBlock, public IDataGroup {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"DG"};

  using Cg4List = std::vector<std::unique_ptr<Cg4Block>>;

  static constexpr uint64_t kBlockLength = 64;

  Dg4Block();
  ~Dg4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// The channel groups' blocks first, then the data blocks, the block itself
  /// and its comment.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the block, its comment and its data blocks; the channel groups are
  /// read by ReadCgList.
  uint64_t Read(std::streambuf& buffer) override;
  /// The first write appends the channel groups and then the block; later
  /// writes update the groups' counters and append new blocks.
  uint64_t Write(std::streambuf& buffer) override;
  /// Refuses, by throwing std::runtime_error with the block and the reason, a
  /// change made in memory that the block cannot take while it stands in the
  /// file; its children are asked the same.
  void CheckChanges() const;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }
  /// Drops the data held in memory by the data blocks, the sample reductions
  /// and the channels, and resets the groups' sample counters.
  void ClearData() override;

  void Description(const std::string& text) override;
  [[nodiscard]] std::string Description() const override;
  [[nodiscard]] std::vector<IChannelGroup*> ChannelGroups() const override;
  IChannelGroup* CreateChannelGroup() override;
  using IDataGroup::CreateChannelGroup;
  void RecordIdSize(uint8_t size) override { rec_id_size_ = size; }
  [[nodiscard]] uint8_t RecordIdSize() const override { return rec_id_size_; }
  [[nodiscard]] IChannelGroup* FindParentChannelGroup(const IChannel& channel) const override;

  /// Reads the channel-group chain at link 1 into an empty list.
  void ReadCgList(std::streambuf& buffer);
  /// Takes the group over and renumbers the groups' record ids.
  void AddCg4(std::unique_ptr<Cg4Block>& group);
  [[nodiscard]] const Cg4List& Cg4() const { return cg_list_; }
  /// The only group when there is one, whatever the id; else the group with
  /// that record id, or null.
  [[nodiscard]] Cg4Block* FindCgRecordId(uint64_t record_id) const;
  /// The channel whose values the records of a group flagged VLSD are: the
  /// VLSD channel of the group in front of it (of one record id less) that
  /// takes its values from its record id, where a writer puts it and which
  /// Write links to it, or any channel of the data group whose data link
  /// names it, as a file may lay them out. Null where no channel is, and for
  /// a group that holds channels of its own: its records are no values. The
  /// one rule by which a reader takes such a group and a writer writes it.
  [[nodiscard]] Cn4Block* VlsdOwner(const Cg4Block& group) const;
  /// The bytes of every record where each is known without framing it: no
  /// record ids and one channel group, of records of fixed length (not of
  /// no bytes). 0 where the records must be framed.
  [[nodiscard]] uint64_t FixedRecordBytes() const;
  /// Reads a record id of RecordIdSize() bytes; returns the bytes read.
  uint64_t ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const;

  // Reading the records and repairing an unfinalised file; defined with the
  // record reading, in their own source file.
  void ReadData(std::streambuf& buffer);
  void ReadRangeData(std::streambuf& buffer, DgRange& range);
  void ReadVlsdData(
      std::streambuf& buffer, Cn4Block& channel, const std::vector<uint64_t>& offsets,
      std::function<void(uint64_t offset, const std::vector<uint8_t>& bytes)>& callback);
  void ParseDataRecords(std::streambuf& buffer, uint64_t data_size);
  /// Repairs the length of the last DT block of the records, the one the
  /// data group links or the last one its lists hold, and tells the map and
  /// the journal; a last block of another kind keeps its length. The
  /// evidence is weighed in one order: the next linked block (or the end of
  /// the file) ends the records at the most; the counts stored (not to be
  /// repaired: counts_stored, and with vlsd_sizes_stored the VLSD groups'
  /// sizes too) and then a length its writer wrote hold at least their
  /// bytes; right behind a written length, a block the header rule tells, a
  /// tail that is no block or bytes of one value up to the next block or the
  /// end of the file (or such a block) say that it is exact, where the length
  /// ends a record or cuts one that is space its writer set aside. Otherwise the records run on
  /// from there up to a header at a record's end or behind zero padding that tells a block nothing
  /// links, or a tail that is no block. Records without ids that hold their master end, at a
  /// record's end, where bytes of one value that reach that end begin: padding wherever it begins.
  /// The records are framed once; the count of that walk is for RepairCounts.
  LastDtRepair FinalizeDtBlocks(BlockMap& map, std::streambuf& buffer, RepairJournal& journal,
                                bool counts_stored = false, bool vlsd_sizes_stored = false);
  /// Counts the records that the group's data hold, over all its data blocks
  /// up to the first record that cannot be framed, and sets every channel
  /// group's number of records (update_cg) and every VLSD group's size
  /// (update_vlsd) to them: the stored counters may be 0, some of the
  /// records or all of them. Returns why the records cannot all be counted
  /// (the counts then go up to the damage), empty when they were. Data in
  /// columns (LD lists) are not counted, which is a reason too. The caller
  /// makes sure that no data block overlaps another block: each byte of the
  /// data is then walked once. walked is the count of FinalizeDtBlocks'
  /// walk, if any; map is the file's, for what stands among the records.
  std::string RepairCounts(const BlockMap& map, std::streambuf& buffer, bool update_cg,
                           bool update_vlsd, RepairJournal& journal,
                           std::optional<RecordTally> walked = std::nullopt);
  /// Why reads of the records fail after the records that the last
  /// RepairCounts counted: it could not count every record, or counted up to
  /// damage (a record id of no group inside a written length). ReadData,
  /// ReadRangeData and ReadVlsdData fail with it.
  [[nodiscard]] const std::string& CountFailure() const { return count_failure_; }
  /// Why the repair of the file left the records of the group as they cannot
  /// be read whole: the length of its last DT block not told, counts not
  /// made, a last DL block not updated. Set by the file's repair; ReadData
  /// and ReadRangeData fail with it as with CountFailure.
  [[nodiscard]] const std::string& RepairFailure() const { return repair_failure_; }
  void RepairFailure(std::string reason) { repair_failure_ = std::move(reason); }
  /// The bytes that the records the channel groups count take at the least:
  /// record id and record of every fixed-length record, record id and
  /// length of every variable-length value (StoredCountBytes takes a VLSD
  /// group's stored size for its values).
  [[nodiscard]] uint64_t CountedRecordBytes() const;
  /// How many records of the group the data can deliver at most, by the
  /// bytes its data blocks hold (not what they claim); the largest number
  /// for records of no bytes, whose count nothing in the file bounds.
  [[nodiscard]] uint64_t MaxRecords(const Cg4Block& group) const;
  /// Why the data cannot hold the records the groups count (fewer bytes
  /// than those records take at the least; for data stored by column, a
  /// group counting more records than MaxRecords; records of no bytes
  /// without record IDs); empty when they can. The records are not walked:
  /// what the counts and the blocks' sizes tell is all that is checked.
  [[nodiscard]] std::string CountsBeyondData(std::streambuf& buffer) const;
  /// Why the records the groups count cannot be framed in the data, as the
  /// reader found it when it read the structure of a finished file
  /// (CountsBeyondData): the record size, the record-id size or a count is
  /// wrong, and nothing tells which. Every group of the data group that
  /// counts records fails its reads with it (Group4FramingFault), and no
  /// read walks the data. Empty when they can, and for a file marked
  /// unfinished, which such counts refuse as a whole.
  [[nodiscard]] const std::string& RecordsBeyondData() const { return beyond_data_; }
  void RecordsBeyondData(std::string reason) { beyond_data_ = std::move(reason); }

 private:
  /// The digest of the fields the block stores in itself (counters aside).
  [[nodiscard]] uint64_t FieldsDigest() const;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
  uint8_t rec_id_size_ = 0;
  Cg4List cg_list_;
  std::string count_failure_;
  std::string repair_failure_;
  std::string beyond_data_;

  void RenumberRecordIds();
  void LinkVlsdGroups(std::streambuf& buffer);
};

}  // namespace mdf::detail
