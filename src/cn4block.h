#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "bytevaluemap.h"
#include "datalistblock.h"
#include "mdf/elementreference.h"
#include "mdf/ichannel.h"

namespace mdf::detail {

class ReferenceFinder;

class Cc4Block;
class CompositionGuard;
class Md4Block;
class RecordLayout;
class Si4Block;

/// The MDF 4 channel block "##CN": one channel of a channel group, with its
/// name, unit, source, conversion, composition (a channel array or member
/// channels), attachment references and, for variable-length channels, its
/// signal data, whose blocks the data link leads to (the block list).
///
/// The channel finds its group through its parents when it is initialised:
/// the nearest "CG" block, which must implement IChannelGroup and, for
/// invalidation bits, RecordLayout.
///
/// Channels of a file may share their conversion, source information and
/// texts with other channels; each holds the one object the file's tree read
/// (see FileReadState). A change made through one channel (a new conversion or
/// source, a name, unit or comment) gives that channel objects of its own and
/// leaves the others as they are.
class Cn4Block : public DataListBlock, public IChannel {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CN"};

  Cn4Block();
  ~Cn4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Source information, conversion, unit and composition first, then the
  /// signal-data blocks, the block itself and its comment.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  void Init(const MdfBlock& parent) override;
  /// Reads the block with its name, composition, source, conversion,
  /// signal-data blocks, unit, comment and attachment references. A
  /// composition that loops or nests too deep throws.
  uint64_t Read(std::streambuf& buffer) override;
  /// Written once, children first; links 0 and 5 are patched later by the
  /// channel group and the signal-data writer.
  uint64_t Write(std::streambuf& buffer) override;
  /// Refuses, by throwing std::runtime_error with the block and the reason, a
  /// change made in memory that the block cannot take while it stands in the
  /// file; its children are asked the same.
  void CheckChanges() const;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }
  /// Empties the signal data and the value map, then the blocks' data.
  void ClearData() override;

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  void DisplayName(const std::string&) override {}
  [[nodiscard]] std::string DisplayName() const override { return {}; }
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;
  /// An empty text removes the unit block.
  void Unit(const std::string& unit) override;
  /// The unit block's text, else the sync type's unit, else the conversion's.
  [[nodiscard]] std::string Unit() const override;
  [[nodiscard]] bool IsUnitValid() const override;
  void Flags(uint32_t flags) override { flags_ = flags; }
  [[nodiscard]] uint32_t Flags() const override { return flags_; }
  [[nodiscard]] const IChannelConversion* ChannelConversion() const override;
  IChannelConversion* CreateChannelConversion() override;
  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }
  /// Also gives CANopen and numeric types the bit count they need.
  void DataType(uint8_t type) override;
  [[nodiscard]] uint8_t DataType() const override { return data_type_; }
  void DataBytes(uint64_t nof_bytes) override;
  [[nodiscard]] uint64_t DataBytes() const override;
  void SamplingRate(double) override {}
  [[nodiscard]] double SamplingRate() const override { return 0.0; }
  /// Sets the precision and DecimalsValid.
  void Decimals(uint8_t precision) override;
  [[nodiscard]] uint8_t Decimals() const override;
  [[nodiscard]] bool IsDecimalUsed() const override;
  void Sync(uint8_t type) override { sync_type_ = type; }
  [[nodiscard]] uint8_t Sync() const override { return sync_type_; }
  void Range(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> Range() const override;
  void Limit(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> Limit() const override;
  void ExtLimit(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> ExtLimit() const override;
  [[nodiscard]] const ISourceInformation* SourceInformation() const override;
  ISourceInformation* CreateSourceInformation() override;
  /// Invalidation bit of element array_index in the sample buffer.
  void SetValid(bool valid, uint64_t array_index) override;
  [[nodiscard]] bool GetValid(const std::vector<uint8_t>& record,
                              uint64_t array_index) const override;
  void BitCount(uint32_t bits) override { bit_count_ = bits; }
  [[nodiscard]] uint32_t BitCount() const override { return bit_count_; }
  void BitOffset(uint16_t bits) override { bit_offset_ = static_cast<uint8_t>(bits); }
  [[nodiscard]] uint16_t BitOffset() const override { return bit_offset_; }
  void ByteOffset(uint32_t bytes) override { byte_offset_ = bytes; }
  [[nodiscard]] uint32_t ByteOffset() const override { return byte_offset_; }
  IChannel* CreateChannelComposition() override;
  using IChannel::CreateChannelComposition;
  [[nodiscard]] std::vector<IChannel*> ChannelCompositions() override;
  [[nodiscard]] IChannelArray* ChannelArray() const override;
  IChannelArray* CreateChannelArray() override;
  [[nodiscard]] const IChannelGroup* ChannelGroup() const override { return channel_group_; }
  void AddAttachmentReference(const IAttachment* attachment) override;
  [[nodiscard]] std::vector<const IAttachment*> AttachmentList() const override {
    return attachment_list_;
  }
  /// Texts and byte arrays of variable-length channels go through the signal
  /// data, others through the record's field.
  bool GetTextValue(const std::vector<uint8_t>& record, std::string& value) const override;
  bool GetByteArrayValue(const std::vector<uint8_t>& record,
                         std::vector<uint8_t>& value) const override;
  void SetTextValue(const std::string& value, bool valid) override;
  void SetByteArrayValue(const std::vector<uint8_t>& value, bool valid) override;
  /// The group's sample buffer; an always empty buffer without a group.
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() const override;

  /// Appends one entry to the signal data; returns its offset.
  uint64_t AddSignalData(const std::vector<uint8_t>& data);
  /// Writes the signal data and links it; returns the bytes written.
  uint64_t WriteSignalData(std::streambuf& buffer, bool compress);
  /// Loads the signal data of the data blocks into memory.
  void ReadSignalData(std::streambuf& buffer);

  /// Lays the channel out at byte_offset for writing and fixes its bit count
  /// by type; empties the signal data.
  void PrepareForWriting(uint32_t byte_offset);
  /// Link 5: signal data, the variable-length channel group, or the length
  /// channel; 0 when the block has fewer links.
  [[nodiscard]] int64_t DataLink() const { return Link(kLinkData); }
  /// Sets link 5, patched in the file when the block is there.
  void DataLink(std::streambuf& buffer, int64_t address) { UpdateLink(buffer, kLinkData, address); }
  /// With DefaultX: the data group, channel group and channel links of the
  /// x axis (0 beyond the link list); otherwise empty.
  [[nodiscard]] std::vector<int64_t> DefaultX() const;
  /// The x-axis channel to write as the three DefaultX links.
  void DefaultX(const ElementReference& reference) { default_x_ = reference; }
  /// Takes the conversion over; the previous one is destroyed.
  void AddCc4(std::unique_ptr<Cc4Block>& cc);
  [[nodiscard]] const Cc4Block* Cc4() const { return cc_.get(); }

  [[nodiscard]] uint32_t InvalidBitPosition() const { return invalid_bit_position_; }
  void InvalidBitPosition(uint32_t position) { invalid_bit_position_ = position; }
  [[nodiscard]] uint16_t NofAttachments() const { return nof_attachments_; }
  /// Turns the attachment links read from the file into the attachments the
  /// finder holds there; links to attachments it does not hold are skipped,
  /// and a link to a block of another kind throws (see ReferenceFinder), as
  /// one of the x axis does. Reading leaves the list empty until this runs.
  void FindReferencedBlocks(const ReferenceFinder& finder);
  [[nodiscard]] const std::vector<std::unique_ptr<MdfBlock>>& Compositions() const {
    return composition_list_;
  }
  /// For a Mlsd channel: the channel that holds each record's byte count.
  void LengthChannel(Cn4Block* channel) { length_channel_ = channel; }
  [[nodiscard]] Cn4Block* LengthChannel() const { return length_channel_; }
  [[nodiscard]] const std::vector<uint8_t>& SignalData() const { return signal_data_; }

  /// Read with a composition guard shared by the whole composition tree.
  uint64_t ReadGuarded(std::streambuf& buffer, CompositionGuard& guard);

  static constexpr uint64_t kLinkNext = 0;
  static constexpr uint64_t kLinkComposition = 1;
  static constexpr uint64_t kLinkData = 5;
  static constexpr uint64_t kDataBytes = 72;

 protected:
  std::vector<uint8_t> signal_data_;
  ByteValueMap value_map_;
  /// The bytes the signal data's blocks claim where the end of a file left
  /// unfinished cut them (signal_data_ holds fewer); 0 otherwise.
  uint64_t signal_data_cut_claim_ = 0;

 private:
  /// The digest of the fields the block stores in itself (counters aside).
  [[nodiscard]] uint64_t FieldsDigest() const;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
  /// Writes what the channel links that is not in the file (name, source,
  /// conversion, unit, comment) and points its links there.
  void WriteLinks(std::streambuf& buffer);
  uint8_t type_ = 0;
  uint8_t sync_type_ = 0;
  uint8_t data_type_ = 0;
  uint8_t bit_offset_ = 0;
  uint32_t byte_offset_ = 0;
  uint32_t bit_count_ = 0;
  uint32_t flags_ = 0;
  uint32_t invalid_bit_position_ = 0;
  uint8_t precision_ = 0;
  uint16_t nof_attachments_ = 0;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  double limit_min_ = 0.0;
  double limit_max_ = 0.0;
  double ext_limit_min_ = 0.0;
  double ext_limit_max_ = 0.0;
  SharedText name_;
  std::shared_ptr<Si4Block> si_;
  std::shared_ptr<Cc4Block> cc_;
  std::unique_ptr<Md4Block> unit_;
  std::vector<std::unique_ptr<MdfBlock>> composition_list_;
  std::vector<const IAttachment*> attachment_list_;
  ElementReference default_x_;
  const IChannelGroup* channel_group_ = nullptr;
  const RecordLayout* record_layout_ = nullptr;
  Cn4Block* length_channel_ = nullptr;

  [[nodiscard]] bool HasFlag(ChannelFlag flag) const {
    return (flags_ & static_cast<uint32_t>(flag)) != 0;
  }
  /// Byte and mask of element array_index's invalidation bit; false when the
  /// channel has none.
  bool InvalidBit(uint64_t array_index, uint64_t& byte, uint8_t& mask) const;
};

}  // namespace mdf::detail
