#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace mdf {

/// Data type of a metadata property, kept in the property as its text.
enum class MetaDataType : uint8_t {
  String = 0,
  Decimal = 1,
  Integer = 2,
  Float = 3,
  Boolean = 4,
  Date = 5,
  Time = 6,
  DateTime = 7,
};

/// One common property of an XML comment: an "e" element, or a "tree" element
/// when it has children.
class PropertyTag {
 public:
  PropertyTag() = default;

  void Name(const std::string& name) { name_ = name; }
  [[nodiscard]] const std::string& Name() const { return name_; }

  void Description(const std::string& description) { description_ = description; }
  [[nodiscard]] const std::string& Description() const { return description_; }

  void Unit(const std::string& unit) { unit_ = unit; }
  [[nodiscard]] const std::string& Unit() const { return unit_; }

  void UnitRef(const std::string& unit_ref) { unit_ref_ = unit_ref; }
  [[nodiscard]] const std::string& UnitRef() const { return unit_ref_; }

  void Language(const std::string& language) { language_ = language; }
  [[nodiscard]] const std::string& Language() const { return language_; }

  void ReadOnly(bool read_only) { read_only_ = read_only; }
  [[nodiscard]] bool ReadOnly() const { return read_only_; }

  void CreatorIndex(int32_t index) { creator_index_ = index; }
  [[nodiscard]] int32_t CreatorIndex() const { return creator_index_; }

  /// Stores the type's text; a value outside the known types stores "string".
  void DataType(MetaDataType type);
  [[nodiscard]] MetaDataType DataType() const;

  /// The data type exactly as stored, also when it names no known type.
  void DataTypeText(const std::string& text) { data_type_ = text; }
  [[nodiscard]] const std::string& DataTypeText() const { return data_type_; }

  template <typename T>
  void Value(const T& value);
  void Value(bool value) { value_ = value ? "true" : "false"; }

  template <typename T>
  [[nodiscard]] T Value() const;

  void AddTag(const PropertyTag& tag) { tag_list_.push_back(tag); }
  [[nodiscard]] const std::vector<PropertyTag>& Tags() const { return tag_list_; }

 private:
  std::string name_;
  std::string description_;
  std::string unit_;
  std::string unit_ref_;
  std::string data_type_;
  std::string language_;
  std::string value_;
  bool read_only_ = false;
  int32_t creator_index_ = -1;
  std::vector<PropertyTag> tag_list_;
};

template <typename T>
void PropertyTag::Value(const T& value) {
  std::ostringstream temp;
  temp << value;
  value_ = temp.str();
}

template <typename T>
T PropertyTag::Value() const {
  if constexpr (std::is_same_v<T, std::string>) {
    return value_;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value_.empty()) {
      return false;
    }
    switch (value_.front()) {
      case '1':
      case 'T':
      case 't':
      case 'Y':
      case 'y':
        return true;
      default:
        return false;
    }
  } else {
    T value{};
    std::istringstream temp(value_);
    temp >> value;
    return temp.fail() ? T{} : value;
  }
}

}  // namespace mdf
