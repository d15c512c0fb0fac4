#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/ichannelarray.h"
#include "mdfblock.h"

namespace mdf::detail {

class ReferenceFinder;

class Cn4Block;
class CompositionGuard;

/// The MDF 4 channel array block "##CA": shape, storage, axes, cycle counts
/// and the references of an array channel. It owns its nested composition
/// (an array block or a list of channel blocks).
class Ca4Block : public MdfBlock, public IChannelArray {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CA"};

  Ca4Block();
  ~Ca4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// The composition blocks first, then the block itself and its comment.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the block, its composition and resolves its links. Counts and
  /// sizes from the file are checked against the block length and the file
  /// size before anything is allocated.
  uint64_t Read(std::streambuf& buffer) override;
  /// Written once; the composition and the referenced blocks must be in the
  /// file first or their links stay 0.
  uint64_t Write(std::streambuf& buffer) override;

  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }
  void Storage(uint8_t storage) override { storage_ = storage; }
  [[nodiscard]] uint8_t Storage() const override { return storage_; }
  void Flags(uint32_t flags) override { flags_ = flags; }
  [[nodiscard]] uint32_t Flags() const override { return flags_; }
  [[nodiscard]] uint16_t Dimensions() const override { return nof_dimensions_; }
  void Shape(const std::vector<uint64_t>& sizes) override;
  [[nodiscard]] const std::vector<uint64_t>& Shape() const override { return shape_; }
  [[nodiscard]] uint64_t DimensionSize(uint64_t dimension) const override;
  [[nodiscard]] uint64_t SumOfArray() const override;
  [[nodiscard]] uint64_t ProductOfArray() const override;
  [[nodiscard]] const std::vector<double>& AxisValues() const override { return axis_values_; }
  std::vector<double>& AxisValues() override;
  [[nodiscard]] const std::vector<uint64_t>& CycleCounts() const override { return cycle_counts_; }
  std::vector<uint64_t>& CycleCounts() override;

  void ByteOffsetBase(int32_t base) { byte_offset_base_ = base; }
  [[nodiscard]] int32_t ByteOffsetBase() const { return byte_offset_base_; }
  void InvalidBitBase(uint32_t base) { invalid_bit_base_ = base; }
  [[nodiscard]] uint32_t InvalidBitBase() const { return invalid_bit_base_; }

  void ParentChannel(Cn4Block* channel) { parent_channel_ = channel; }
  [[nodiscard]] Cn4Block* ParentChannel() const { return parent_channel_; }
  [[nodiscard]] const std::vector<std::unique_ptr<MdfBlock>>& Compositions() const {
    return composition_list_;
  }

  /// Byte offset base from the parent channel's bytes, invalidation bit base 0.
  void PrepareForWriting();
  /// Turns the link list into the reference lists through the header's Find;
  /// links to blocks that are not found become null members, and a link to a
  /// block of another kind throws (see ReferenceFinder).
  void ResolveLinks(std::streambuf& stream);
  /// The same through another finder: the file object resolves every array of
  /// a file through one index of its blocks, once the whole file is read.
  void FindReferencedBlocks(const ReferenceFinder& finder);

  /// Read with a composition guard shared by the whole composition tree.
  uint64_t ReadGuarded(std::streambuf& buffer, CompositionGuard& guard);
  /// Refuses, by throwing std::runtime_error with the block and the reason, a
  /// change of the layout of the array's values while it stands in the file.
  void CheckChanges() const;

 private:
  /// The digest of what lays out the array's values in the records.
  [[nodiscard]] uint64_t FieldsDigest() const;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
  uint8_t type_ = 0;
  uint8_t storage_ = 0;
  uint16_t nof_dimensions_ = 0;
  uint32_t flags_ = 0;
  int32_t byte_offset_base_ = 0;
  uint32_t invalid_bit_base_ = 0;
  Cn4Block* parent_channel_ = nullptr;
  std::vector<std::unique_ptr<MdfBlock>> composition_list_;
  std::vector<uint64_t> shape_;
  std::vector<double> axis_values_;
  std::vector<uint64_t> cycle_counts_;

  /// Fills the data links and the reference lists from the link list, the
  /// references through the finder (all null without one).
  void ResolveLinks(const ReferenceFinder* finder);
  [[nodiscard]] ElementReference ReferenceAt(const ReferenceFinder* finder,
                                             uint64_t link_index) const;
  [[nodiscard]] const IChannelConversion* ConversionAt(const ReferenceFinder* finder,
                                                       uint64_t link_index) const;
  [[nodiscard]] std::string LinkText(int64_t link) const;
};

}  // namespace mdf::detail
