#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/ichannel.h"

namespace mdf::detail {

class Cc3Block;
class Cd3Block;
class Ce3Block;
class Cg3Block;

/// The MDF 3 channel block "CN" (228 bytes; older files end after 218 or 226):
/// one signal of a channel group's record with its position (start offset in
/// bits and an additional byte offset), width, data type, names and optional
/// conversion, extension and dependency blocks.
///
/// The MDF 3 data types map onto the library's channel data types by the
/// file's byte order, so that the interface's decoders read MDF 3 records
/// like any other.
///
/// Channels of a file may share their conversion, extension, dependency and
/// text blocks; each holds the one object the file's tree read (see
/// FileReadState). A change made through one channel (a new conversion or
/// unit) gives that channel a conversion of its own.
class Cn3Block : public DataListBlock, public IChannel {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CN"};

  static constexpr uint16_t kBlockSize = 228;
  /// A short name holds at most this many bytes; a longer name is kept whole
  /// as the long name.
  static constexpr size_t kMaxShortName = 31;

  Cn3Block();
  ~Cn3Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// The conversion, then the block itself.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// The base Init; the parent is the owning group when it is an MDF 3 one.
  void Init(const MdfBlock& parent) override;
  /// Reads the block at the stream position with its conversion, extension,
  /// dependency and texts.
  uint64_t Read(std::streambuf& buffer) override;
  /// Writes the long and display names and the block once, then the
  /// conversion and comment not yet written. Fields beyond their width throw
  /// std::runtime_error.
  uint64_t Write(std::streambuf& buffer) override;
  /// Refuses, by throwing std::runtime_error with the block and the reason, a
  /// change made in memory that the block cannot take while it stands in the
  /// file; its children are asked the same.
  void CheckChanges() const;
  [[nodiscard]] std::string Comment() const override { return comment_.Text(); }
  IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() const override { return nullptr; }

  void Name(const std::string& name) override;
  /// The long name when there is one, else the short name.
  [[nodiscard]] std::string Name() const override;
  void DisplayName(const std::string& name) override { display_name_ = name; }
  [[nodiscard]] std::string DisplayName() const override { return display_name_.Text(); }
  void Description(const std::string& description) override { description_ = description; }
  [[nodiscard]] std::string Description() const override { return description_; }
  /// The conversion's unit; a channel without a conversion gets one that
  /// converts nothing, one that shares its conversion a copy of its own.
  void Unit(const std::string& unit) override;
  [[nodiscard]] std::string Unit() const override;
  [[nodiscard]] bool IsUnitValid() const override;
  /// Time (1) for Master, else Data (0).
  void Type(uint8_t type) override;
  /// Master for a time channel, else Fixed.
  [[nodiscard]] uint8_t Type() const override;
  /// Time for the time channel, None for any other: MDF 3 has no other master, and no field
  /// to store a synchronisation in (setting one changes nothing).
  using IChannel::Sync;
  [[nodiscard]] uint8_t Sync() const override;
  /// Chooses the MDF 3 data type by the file's byte order; sets a width
  /// where none is set.
  void DataType(uint8_t type) override;
  [[nodiscard]] uint8_t DataType() const override;
  void DataBytes(uint64_t nof_bytes) override;
  [[nodiscard]] uint64_t DataBytes() const override;
  [[nodiscard]] uint8_t Decimals() const override;
  [[nodiscard]] bool IsDecimalUsed() const override { return false; }
  void SamplingRate(double sampling_rate) override { sampling_rate_ = sampling_rate; }
  [[nodiscard]] double SamplingRate() const override { return sampling_rate_; }
  /// The conversion, which other channels may share.
  [[nodiscard]] const IChannelConversion* ChannelConversion() const override;
  /// The channel's conversion, created when it has none; one it shares with
  /// other channels is first copied, so that changes stay with this channel.
  IChannelConversion* CreateChannelConversion() override;
  IChannel* CreateChannelComposition() override { return nullptr; }
  using IChannel::CreateChannelComposition;
  [[nodiscard]] std::vector<IChannel*> ChannelCompositions() override { return {}; }
  void BitCount(uint32_t bits) override { nof_bits_ = bits; }
  [[nodiscard]] uint32_t BitCount() const override { return nof_bits_; }
  /// Replaces the bit within the start byte (0 to 7).
  void BitOffset(uint16_t bits) override;
  [[nodiscard]] uint16_t BitOffset() const override { return start_offset_ % 8; }
  void ByteOffset(uint32_t bytes) override;
  [[nodiscard]] uint32_t ByteOffset() const override;
  [[nodiscard]] const IChannelGroup* ChannelGroup() const override;
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() const override;

  /// Takes the conversion over; the previous one is destroyed. The block is
  /// not initialised here.
  void AddCc3(std::unique_ptr<Cc3Block>& conversion);
  [[nodiscard]] const Ce3Block* Ce3() const { return ce_.get(); }
  [[nodiscard]] const Cd3Block* Cd3() const { return cd_.get(); }

  /// The MDF 3 fields as stored.
  [[nodiscard]] uint16_t SignalType() const { return signal_type_; }
  [[nodiscard]] uint16_t ChannelType3() const { return channel_type_; }
  [[nodiscard]] uint16_t StartOffset() const { return start_offset_; }
  [[nodiscard]] uint32_t AdditionalByteOffset() const { return additional_byte_offset_; }
  [[nodiscard]] const std::string& ShortName() const { return short_name_; }
  [[nodiscard]] const std::string& LongName() const { return long_name_.Text(); }
  /// The value range kept in the block; not offered through the interface.
  void ValueRange(bool valid, double min, double max);
  /// Why the conversion link of a channel read from a file leads to no MDF 3
  /// conversion (an MDF 4 block there); empty when it does, or links none.
  [[nodiscard]] const std::string& ConversionLinkFault() const { return conversion_fault_; }

 private:
  /// The digest of the fields the block stores in itself (counters aside).
  [[nodiscard]] uint64_t FieldsDigest() const;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
  /// Points the long-name or display-name link of a channel in the file at
  /// a text block holding name.
  void WriteNameLink(std::streambuf& buffer, uint64_t index, SharedText& name);
  uint16_t channel_type_ = 0;
  std::string short_name_;
  std::string description_;
  uint16_t start_offset_ = 0;
  uint32_t nof_bits_ = 0;
  uint16_t signal_type_ = 0;
  bool range_valid_ = false;
  double min_ = 0.0;
  double max_ = 0.0;
  double sampling_rate_ = 0.0;
  uint32_t additional_byte_offset_ = 0;
  SharedText comment_;
  SharedText long_name_;
  SharedText display_name_;
  std::shared_ptr<Cc3Block> cc_;
  std::string conversion_fault_;  ///< See ConversionLinkFault().
  std::shared_ptr<Ce3Block> ce_;
  std::shared_ptr<Cd3Block> cd_;
  const Cg3Block* channel_group_ = nullptr;

  /// Tells a conversion of the channel's own its data type, which the
  /// conversion forms without a data type use (see ChannelDataType()).
  void UpdateConversionDataType();
  /// The conversion, made the channel's own first when others share it.
  Cc3Block& OwnConversion();
};

}  // namespace mdf::detail
