#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/channelgroupflag.h"
#include "mdf/ichannelgroup.h"
#include "mdfblock.h"
#include "recordlayout.h"
#include "repairjournal.h"

namespace mdf {
class IChannel;
class IDataGroup;
class IMetaData;
class ISourceInformation;
}  // namespace mdf

namespace mdf::detail {

class Cn4Block;
class Si4Block;
class Sr4Block;

/// The MDF 4 channel-group block "##CG": one kind of record of a data group
/// (record id, number of records, record size, flags, path separator) with the
/// channels, source and sample reductions it owns. A group with the remote
/// master flag has a seventh link and is 112 bytes long instead of 104.
///
/// For a VLSD group the data-bytes and invalidation-bytes fields together hold
/// the 64-bit size of its variable-length data.
class Cg4Block : public MdfBlock, public IChannelGroup, public RecordLayout {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CG"};

  using Cn4List = std::vector<std::unique_ptr<Cn4Block>>;
  using Sr4List = std::vector<std::unique_ptr<Sr4Block>>;

  static constexpr uint64_t kBlockLength = 104;
  static constexpr uint64_t kRemoteMasterBlockLength = 112;

  Cg4Block();
  ~Cg4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the block with its name, source and comment; the channels and
  /// reductions are read by ReadCnList and ReadSrList.
  uint64_t Read(std::streambuf& buffer) override;
  /// The first write appends the children and then the block, and remembers
  /// where the counters lie; later writes append new children and patch the
  /// counters in place.
  uint64_t Write(std::streambuf& buffer) override;
  /// Refuses, by throwing std::runtime_error with the block and the reason, a
  /// change made in memory that the block cannot take while it stands in the
  /// file; its children are asked the same.
  void CheckChanges() const;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  /// Replaces the comment: an MD block for XML text, else a TX block.
  void Description(const std::string& text) override;
  [[nodiscard]] std::string Description() const override;
  [[nodiscard]] uint64_t NofSamples() const override { return nof_samples_; }
  void NofSamples(uint64_t count) override { nof_samples_ = count; }
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }
  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  [[nodiscard]] uint16_t Flags() const override { return flags_; }
  void Flags(uint16_t flags) override { flags_ = flags; }
  [[nodiscard]] uint16_t PathSeparator() const override { return path_separator_; }
  void PathSeparator(uint16_t separator) override { path_separator_ = separator; }
  /// Every channel, each followed depth first by its member channels.
  [[nodiscard]] std::vector<IChannel*> Channels() const override;
  IChannel* CreateChannel() override;
  using IChannelGroup::CreateChannel;
  [[nodiscard]] const IChannel* FindXChannel(const IChannel& reference) const override;
  /// Always a new source; it replaces the previous one.
  ISourceInformation* CreateSourceInformation() override;
  [[nodiscard]] const ISourceInformation* SourceInformation() const override;
  [[nodiscard]] const IDataGroup* DataGroup() const override;

  /// Reads the channel chain at link 1 into an empty list.
  void ReadCnList(std::streambuf& buffer);
  /// Reads the sample-reduction chain at link 4 into an empty list.
  void ReadSrList(std::streambuf& buffer);
  /// Appends a channel as it is (no Init).
  void AddCn4(std::unique_ptr<Cn4Block>& channel);
  [[nodiscard]] const Cn4List& Cn4() const { return cn_list_; }
  [[nodiscard]] const Sr4List& Sr4() const { return sr_list_; }
  [[nodiscard]] Sr4List& Sr4() { return sr_list_; }

  [[nodiscard]] bool IsVlsd() const {
    return (flags_ & static_cast<uint16_t>(ChannelGroupFlag::Vlsd)) != 0;
  }
  [[nodiscard]] uint32_t NofDataBytes() const override { return nof_data_bytes_; }
  [[nodiscard]] uint32_t NofInvalidBytes() const override { return nof_invalid_bytes_; }
  /// The bytes of one record of fixed length: its data and invalidation
  /// bytes (record id aside).
  [[nodiscard]] uint64_t RecordBytes() const {
    return uint64_t{nof_data_bytes_} + nof_invalid_bytes_;
  }
  /// The size of a VLSD group's variable-length data.
  [[nodiscard]] uint64_t VlsdSize() const {
    return (static_cast<uint64_t>(nof_invalid_bytes_) << 32) | nof_data_bytes_;
  }
  /// Offset at which the next VLSD record of the group starts.
  [[nodiscard]] uint64_t VlsdOffset() const { return vlsd_offset_; }

  // Record layout and sample writing.

  /// Gives every channel its byte offset and invalidation bit and sizes the
  /// sample buffer to one record. Throws std::runtime_error for a record that
  /// does not fit the 32-bit size fields.
  void PrepareForWriting();
  /// Reads the record at the stream position and hands it to the data
  /// group's observers while the group's counter is below its number of
  /// samples. Returns the bytes taken, 0 when an observer stops the read. A
  /// record cut off by the end of the file throws.
  uint64_t ReadRecord(std::streambuf& buffer, const IDataGroup& data_group);
  /// Steps over one record (for a VLSD group, its length and value).
  void SkipRecord(std::streambuf& buffer);
  /// Writes the record id and the record at the stream position and counts the
  /// sample. A short write throws std::runtime_error and is not counted.
  void WriteSample(std::streambuf& buffer, uint8_t record_id_size,
                   const std::vector<uint8_t>& record);
  void WriteSample(std::streambuf& buffer, uint8_t record_id_size, const uint8_t* record,
                   uint64_t size);
  /// Appends the record id (little endian) and the record to an in-memory
  /// block and counts the sample.
  void WriteSample(std::vector<uint8_t>& block, uint8_t record_id_size,
                   const std::vector<uint8_t>& record);
  void WriteSample(std::vector<uint8_t>& block, uint8_t record_id_size, const uint8_t* record,
                   uint64_t size);
  /// Writes one record of this VLSD group: record id, 32-bit length, bytes.
  /// Returns the VLSD offset at which it starts. A short write throws
  /// std::runtime_error and is not counted.
  uint64_t WriteVlsdSample(std::streambuf& buffer, uint8_t record_id_size,
                           const std::vector<uint8_t>& bytes);
  uint64_t WriteVlsdSample(std::streambuf& buffer, uint8_t record_id_size, const uint8_t* bytes,
                           uint64_t size);
  uint64_t WriteVlsdSample(std::vector<uint8_t>& block, uint8_t record_id_size,
                           const std::vector<uint8_t>& bytes);
  uint64_t WriteVlsdSample(std::vector<uint8_t>& block, uint8_t record_id_size,
                           const uint8_t* bytes, uint64_t size);
  /// The first VLSD channel that keeps its values in its own signal data.
  [[nodiscard]] Cn4Block* FindVlsdChannel() const;
  /// The first VLSD channel whose values are in the group of that record id.
  [[nodiscard]] Cn4Block* FindVlsdChannel(uint64_t vlsd_record_id) const;
  /// Adds to the VLSD size; nothing for other groups.
  void UpdateVlsdSize(uint64_t nof_bytes);

  // Repairs of a file left unfinished by its writer: the counts its records
  // bear out, which no check of a caller's changes refuses (see CheckChanges).

  /// Sets the number of records to those found in the file, and notes in
  /// the journal what the block in the file must hold from now on.
  void RepairSampleCount(uint64_t nof_samples, RepairJournal& journal);
  /// Sets a VLSD group's size to that of the records found in the file, and
  /// notes it; nothing for other groups.
  void RepairVlsdSize(uint64_t size, RepairJournal& journal);

 private:
  /// The digest of the fields the block stores in itself (counters aside).
  [[nodiscard]] uint64_t FieldsDigest() const;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
  /// The digest of the counters that describe the group's records in the
  /// file: the number of records and a VLSD group's data size.
  [[nodiscard]] uint64_t CountsDigest() const;
  /// CountsDigest() as read, as last written, or as the records found in the
  /// file when it was repaired: what the file's records bear out.
  uint64_t stored_counts_ = 0;
  /// The counters as the file held them when the block was read.
  struct ReadCounts {
    uint64_t nof_samples = 0;
    uint64_t vlsd_size = 0;
  };
  std::optional<ReadCounts> read_counts_;
  /// Where the block's fields lie in the file, behind its links.
  [[nodiscard]] int64_t FieldsPosition() const;
  uint64_t record_id_ = 0;
  uint64_t nof_samples_ = 0;
  uint16_t flags_ = 0;
  uint16_t path_separator_ = u'/';
  uint32_t nof_data_bytes_ = 0;
  uint32_t nof_invalid_bytes_ = 0;
  SharedText name_;
  std::shared_ptr<Si4Block> si_block_;  ///< Channel groups may share one.
  Cn4List cn_list_;
  Sr4List sr_list_;
  int64_t sample_position_ = 0;
  int64_t data_bytes_position_ = 0;
  int64_t invalid_bytes_position_ = 0;
  uint64_t vlsd_offset_ = 0;

  [[nodiscard]] bool HasRemoteMaster() const {
    return (flags_ & static_cast<uint16_t>(ChannelGroupFlag::RemoteMaster)) != 0;
  }
  void VlsdSize(uint64_t size) {
    nof_data_bytes_ = static_cast<uint32_t>(size);
    nof_invalid_bytes_ = static_cast<uint32_t>(size >> 32);
  }
  void WriteRecordId(std::streambuf& buffer, uint8_t record_id_size) const;
  void AppendRecordId(std::vector<uint8_t>& block, uint8_t record_id_size) const;
  void LinkLengthChannels(std::streambuf& buffer);
  static void AppendChannelTree(IChannel* channel, std::vector<IChannel*>& list);
};

}  // namespace mdf::detail
