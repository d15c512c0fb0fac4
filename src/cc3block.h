#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

#include "mdf/ichannelconversion.h"
#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 3 conversion block "CC": the rule from a channel's raw value to its
/// physical value, with the physical unit and range. The numeric rules are
/// the interface's, over the parameter list; this block maps the MDF 3 types
/// onto the library's, keeps the value-to-text and range-to-text tables and
/// answers the two text conversions. Channels of a file may share one: it is
/// read once per file, with the texts of its range table (see FileReadState).
class Cc3Block : public MdfBlock, public IChannelConversion {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CC"};

  Cc3Block();
  ~Cc3Block() override = default;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Reads the block at the stream position with the texts of a range table.
  /// A table is read only as far as it lies inside the block size, whatever
  /// its count says.
  uint64_t Read(std::streambuf& buffer) override;
  /// Writes the range table's texts and the block, once. A table or formula
  /// beyond the 16-bit block size throws std::runtime_error.
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() const override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() override { return nullptr; }

  void Unit(const std::string& unit) override { unit_ = unit; }
  [[nodiscard]] std::string Unit() const override { return unit_; }
  [[nodiscard]] bool IsUnitValid() const override { return true; }
  /// Maps the library type onto the MDF 3 type; types MDF 3 lacks become
  /// NoConversion.
  void Type(uint8_t type) override;
  [[nodiscard]] uint8_t Type() const override;
  [[nodiscard]] bool IsDecimalUsed() const override { return false; }
  [[nodiscard]] uint8_t Decimals() const override { return 17; }

  using IChannelConversion::ConvertValueRangeToText;
  using IChannelConversion::ConvertValueToText;
  /// The text of the first entry whose value equals the raw value; false
  /// (text untouched) when there is none.
  bool ConvertValueToText(double channel_value, std::string& eng_value,
                          uint8_t channel_data_type) const override;
  /// The text of the first range holding the value (upper bound included for
  /// integer channels, excluded for floating-point ones); else entry 0, the
  /// default.
  bool ConvertValueRangeToText(double channel_value, std::string& eng_value,
                               uint8_t channel_data_type) const override;

  /// The MDF 3 conversion type as stored (`Mdf3ConversionType`).
  [[nodiscard]] uint16_t Type3() const { return conversion_type_; }
  void Type3(uint16_t type) { conversion_type_ = type; }
  void PhysicalRange(bool valid, double min, double max);
  /// Why the values the conversion converts cannot be read as its fields
  /// say: a type MDF 3 does not define (it would pass every value on
  /// unconverted), or fewer parameters than its formula takes, the block
  /// read as far as it holds them. Empty when they can.
  [[nodiscard]] std::string Fault() const;
  /// Appends an entry to the value-to-text table.
  void AddTextConversion(double value, const std::string& text);
  /// Appends an entry to the range-to-text table; the first one added is the
  /// default.
  void AddTextRangeConversion(double lower, double upper, const std::string& text);

  /// A conversion of the owner's own, equal to this one and not in the file:
  /// what a channel changes when it shares this conversion with others.
  [[nodiscard]] std::unique_ptr<Cc3Block> Copy(const MdfBlock& owner) const;

 private:
  bool range_valid_ = false;
  double min_ = 0.0;
  double max_ = 0.0;
  std::string unit_;
  uint16_t conversion_type_;
};

}  // namespace mdf::detail
