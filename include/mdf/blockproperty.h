#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

enum class BlockItemType : int32_t {
  NormalItem = 0,  ///< Label and value.
  LinkItem = 1,    ///< The value is a file position ("0x" hexadecimal).
  HeaderItem = 2,  ///< A section title in the label.
  BlankItem = 3,   ///< Separator.
};

/// One row of a block's property listing.
class BlockProperty {
 public:
  BlockProperty(const std::string& label, const std::string& value,
                const std::string& description = {},
                BlockItemType type = BlockItemType::NormalItem);

  [[nodiscard]] const std::string& Label() const { return label_; }
  [[nodiscard]] const std::string& Value() const { return value_; }
  [[nodiscard]] const std::string& Description() const { return description_; }
  [[nodiscard]] BlockItemType Type() const { return type_; }

  /// The file position of a link row; 0 for other rows and unreadable values.
  [[nodiscard]] int64_t Link() const;

 private:
  std::string label_;
  std::string value_;
  std::string description_;
  BlockItemType type_ = BlockItemType::NormalItem;
};

using BlockPropertyList = std::vector<BlockProperty>;

/// "0x" and the value in uppercase hexadecimal, no leading zeros.
std::string ToHexString(const uint64_t& value);
std::string ToHexString(const int64_t& value);
std::string ToHexString(uint8_t value);

/// The value as a default-formatted stream writes it (6 significant digits).
std::string ToString(const double& value);
std::string ToString(const int64_t& value);

}  // namespace mdf
