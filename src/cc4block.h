#pragma once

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
/// It owns its unit block, its inverse and its references (text blocks or
/// further conversion blocks; an entry may be null).
class Cc4Block : public MdfBlock, public IChannelConversion {
 public:
  Cc4Block();
  ~Cc4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the block, its unit, comment, inverse and references. Inverses and
  /// references that lead back to a block on the way there, nest deeper than
  /// kMaxNesting or add up to more than kMaxBlocks blocks are damage and throw.
  uint64_t Read(std::streambuf& buffer) override;
  /// Written once, children first; later changes are not written.
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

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
  [[nodiscard]] IChannelConversion* Inverse() const override { return inverse_.get(); }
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
  [[nodiscard]] const std::string& Formula() const override;

  bool ConvertValueToText(double channel_value, std::string& eng_value) const override;
  bool ConvertValueRangeToText(double channel_value, std::string& eng_value) const override;
  bool ConvertTextToValue(const std::string& channel_value, double& eng_value) const override;
  bool ConvertTextToText(const std::string& channel_value, std::string& eng_value) const override;

  [[nodiscard]] const std::vector<std::unique_ptr<MdfBlock>>& References() const {
    return reference_list_;
  }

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
  std::string name_;
  std::unique_ptr<Cc4Block> inverse_;
  std::unique_ptr<MdfBlock> unit_;
  std::vector<std::unique_ptr<MdfBlock>> reference_list_;

  uint64_t ReadGuarded(std::streambuf& buffer, ReadGuard& guard);
  void ReadReferences(std::streambuf& buffer, ReadGuard& guard);
  /// The number of values of a text table: as stored for a block read or
  /// written, as the parameter list holds them for one built in memory.
  [[nodiscard]] uint64_t NofTableValues() const;
  /// The reference at index as text (value-to-text result), false when it
  /// cannot give one.
  bool ReferenceToText(size_t index, double channel_value, std::string& text) const;
  void AppendEmptyText();
};

}  // namespace mdf::detail
