#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdfblock.h"

namespace mdf {
class DgRange;
class IChannel;
class IDataGroup;
class IMetaData;
}  // namespace mdf

namespace mdf::detail {

class Cn3Block;
class Sr3Block;

/// The MDF 3 channel-group block "CG" (30 bytes; 26 in files that predate
/// sample reductions): one record layout of a data group, identified in the
/// data section by its record id, with the channels and sample reductions it
/// owns. MDF 3 groups have no name.
class Cg3Block : public MdfBlock, public IChannelGroup {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CG"};

  using Cn3List = std::vector<std::unique_ptr<Cn3Block>>;
  using Sr3List = std::vector<std::unique_ptr<Sr3Block>>;

  static constexpr uint16_t kBlockSize = 30;
  /// The record size is a 16-bit field.
  static constexpr uint64_t kMaxRecordSize = 65535;

  Cg3Block();
  ~Cg3Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// The channels' trees, then the block itself.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the block at the stream position with its comment; channels and
  /// sample reductions are read by ReadCnList and ReadSrList.
  uint64_t Read(std::streambuf& buffer) override;
  /// Writes new sample reductions, then the block once (later writes rewrite
  /// the number of records in place), then new channels and the comment.
  /// A number of records beyond 32 bits throws std::runtime_error.
  uint64_t Write(std::streambuf& buffer) override;
  /// Refuses, by throwing std::runtime_error with the block and the reason, a
  /// change made in memory that the block cannot take while it stands in the
  /// file; its children are asked the same.
  void CheckChanges() const;
  [[nodiscard]] std::string Comment() const override { return comment_.Text(); }
  IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() const override { return nullptr; }

  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }
  void Name(const std::string&) override {}
  [[nodiscard]] std::string Name() const override { return {}; }
  void Description(const std::string& text) override { comment_ = text; }
  [[nodiscard]] std::string Description() const override { return comment_.Text(); }
  [[nodiscard]] uint64_t NofSamples() const override { return nof_records_; }
  void NofSamples(uint64_t count) override { nof_records_ = count; }
  [[nodiscard]] std::vector<IChannel*> Channels() const override;
  IChannel* CreateChannel() override;
  using IChannelGroup::CreateChannel;
  /// The group's time channel, whatever the reference.
  [[nodiscard]] const IChannel* FindXChannel(const IChannel& reference) const override;
  /// The sample counter, then the sample reductions' loaded data.
  void ClearData() override;
  [[nodiscard]] const IDataGroup* DataGroup() const override;

  /// Appends the channel (taking it over) and counts it.
  void AddCn3(std::unique_ptr<Cn3Block>& channel);
  [[nodiscard]] const Cn3List& Cn3() const { return cn_list_; }
  [[nodiscard]] const Sr3List& Sr3() const { return sr_list_; }
  /// Reads the channel chain at link 1 into an empty list.
  void ReadCnList(std::streambuf& buffer);
  /// Reads the sample-reduction chain at the first-SR link into an empty list.
  void ReadSrList(std::streambuf& buffer);
  /// Loads the data of every sample reduction.
  void ReadSrData(std::streambuf& buffer);

  /// Bytes of one record, record ids not included.
  [[nodiscard]] uint16_t RecordSize() const { return record_size_; }
  [[nodiscard]] uint16_t NofChannels() const { return nof_channels_; }

  /// Packs the channels back to back from byte 0 in list order and sizes the
  /// sample buffer. A record beyond kMaxRecordSize throws std::runtime_error.
  void PrepareForWriting();

  // One record of the group, read by the data group: RecordSize() bytes.
  /// Hands the record to the data group's observers while the group's counter
  /// is below its number of records, and counts it; false when an observer
  /// asks to stop.
  bool ReadRecord(const uint8_t* record, const IDataGroup& data_group);
  /// Counts a record that nobody observes.
  void SkipRecord();
  /// As ReadRecord for a record inside the range; a record outside it is
  /// counted only, and one beyond the range ends the group's part. False when
  /// an observer asks to stop or the group has no part in the range.
  bool ReadRangeRecord(const uint8_t* record, const IDataGroup& data_group, DgRange& range);

 private:
  /// The digest of the fields the block stores in itself (counters aside).
  [[nodiscard]] uint64_t FieldsDigest() const;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
  /// The number of records as read or last written: what the file's records
  /// bear out.
  uint64_t stored_records_ = 0;
  uint64_t record_id_ = 0;
  uint16_t nof_channels_ = 0;
  uint16_t record_size_ = 0;
  uint64_t nof_records_ = 0;
  SharedText comment_;
  Cn3List cn_list_;
  Sr3List sr_list_;
  std::vector<uint8_t> record_;  ///< The record handed on; reused for every record.
};

}  // namespace mdf::detail
