#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mdf/ichannelconversion.h"
#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 4 conversion block "##CC": the conversion of a channel, the inverse
/// of another conversion, or a conversion referenced by a value-to-text table.
/// It owns its unit block and its text references, and holds its inverse and
/// its conversion references (an entry may be null).
///
/// A file may link one conversion from any number of channels and tables: a
/// conversion read from a file is read once per file and shared (see
/// FileReadState), and so are the inverse and the conversions it refers to.
/// Everything a conversion holds is the same for all of them; the channel's
/// data type, which the range tables need, comes with each value.
class Cc4Block : public MdfBlock, public IChannelConversion {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CC"};

  Cc4Block();
  ~Cc4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the block, its unit, comment, inverse and references. Inverses and
  /// references that lead back to a block on the way there, nest deeper than
  /// kMaxNesting or add up to more than kMaxBlocks blocks are damage and throw.
  /// An inverse or reference that the file's tree read before is not read
  /// again: the block holds the one read.
  uint64_t Read(std::streambuf& buffer) override;
  /// Written once, children first; later changes are not written.
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }
  [[nodiscard]] IMetaData* MetaData() override { return MdfBlock::MetaData(); }

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  /// Replaces the unit block, also for an empty text.
  void Unit(const std::string& unit) override;
  [[nodiscard]] std::string Unit() const override;
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;
  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }
  /// Sets the precision and DecimalsValid.
  void Decimals(uint8_t decimals) override;
  /// The precision when DecimalsValid is set, else 17.
  [[nodiscard]] uint8_t Decimals() const override;
  /// True once the unit link of a read or written block is set.
  [[nodiscard]] bool IsUnitValid() const override;
  [[nodiscard]] bool IsDecimalUsed() const override;
  IChannelConversion* CreateInverse() override;
  [[nodiscard]] const IChannelConversion* Inverse() const override { return inverse_.get(); }
  /// The inverse of this conversion's own: one that others share is copied
  /// first.
  [[nodiscard]] IChannelConversion* Inverse() override;
  /// Stores the range; RangeValid is set only for max > min.
  void Range(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> Range() const override;
  void Flags(uint16_t flags) override { flags_ = flags; }
  [[nodiscard]] uint16_t Flags() const override { return flags_; }
  /// The reference count as last read or written.
  [[nodiscard]] uint16_t NofReferences() const override { return nof_references_; }
  /// Grows the reference list with empty text blocks up to index and sets the
  /// text of a text block there.
  void Reference(uint16_t index, const std::string& text) override;
  /// The trimmed text of a "TX" reference; "Not TX" for anything else.
  [[nodiscard]] std::string Reference(uint16_t index) const override;
  /// The formula lives in reference 0.
  void Formula(const std::string& formula) override;
  /// The text of reference 0, kept whenever that reference is read or set, so
  /// that reading it writes nothing.
  [[nodiscard]] const std::string& Formula() const override;

  using IChannelConversion::ConvertValueRangeToText;
  using IChannelConversion::ConvertValueToText;
  bool ConvertValueToText(double channel_value, std::string& eng_value,
                          uint8_t channel_data_type) const override;
  bool ConvertValueRangeToText(double channel_value, std::string& eng_value,
                               uint8_t channel_data_type) const override;
  bool ConvertTextToValue(const std::string& channel_value, double& eng_value) const override;
  bool ConvertTextToText(const std::string& channel_value, std::string& eng_value) const override;

  [[nodiscard]] const std::vector<std::shared_ptr<MdfBlock>>& References() const {
    return reference_list_;
  }

  /// A conversion of the owner's own, equal to this one and not in the file:
  /// what an owner changes when it shares this conversion with others. It
  /// keeps the links and has objects of its own for the unit, comment and
  /// text references (their texts shared); inverse and conversion references
  /// stay shared.
  [[nodiscard]] std::unique_ptr<Cc4Block> Copy(const MdfBlock& owner) const;

  static constexpr int kMaxNesting = 32;
  static constexpr uint64_t kMaxBlocks = 1'000'000;

 private:
  struct ReadGuard;

  uint8_t type_ = 0;
  uint8_t precision_ = 0;
  uint16_t flags_ = 0;
  uint16_t nof_references_ = 0;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  SharedText name_;
  std::shared_ptr<Cc4Block> inverse_;
  std::unique_ptr<MdfBlock> unit_;
  std::vector<std::shared_ptr<MdfBlock>> reference_list_;
  /// A position the last search below this block did not find. Conversions
  /// shared by many owners, and sharing conversions of their own, are
  /// searched once per position, not once per path to them. Blocks gain a
  /// position only when read or written, which forget it.
  /// The fact it keeps holds for every reader of a conversion that nothing
  /// changes, so readers on several threads may share it.
  mutable std::atomic<int64_t> missed_index_{0};
  /// Levels of conversions from this one down through inverses and
  /// references, as read: 1 for a conversion that refers to none.
  size_t nesting_ = 1;

  uint64_t ReadGuarded(std::streambuf& buffer, ReadGuard& guard);
  void ReadReferences(std::streambuf& buffer, ReadGuard& guard);
  /// The conversion at link link_index, read once per file; data_type is given to a
  /// conversion read for the first time (see ChannelDataType()).
  std::shared_ptr<Cc4Block> ReadConversion(std::streambuf& buffer, uint64_t link_index,
                                           ReadGuard& guard, const uint8_t* data_type);
  /// The number of values of a text table: as stored for a block read or
  /// written, as the parameter list holds them for one built in memory.
  [[nodiscard]] uint64_t NofTableValues() const;
  /// The reference at index as text (value-to-text result), false when it
  /// cannot give one.
  bool ReferenceToText(size_t index, double channel_value, std::string& text,
                       uint8_t channel_data_type) const;
  void AppendEmptyText();
  /// Takes the formula from reference 0.
  void KeepFormula();
};

}  // namespace mdf::detail
