#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/mdfhelper.h"
#include "mdf/sharedtext.h"

namespace mdf {

class IMetaData;

/// The rule of a conversion; the MDF 4 block stores the number as its type
/// byte, the MDF 3 block maps its own types onto it.
enum class ConversionType : uint8_t {
  NoConversion = 0,
  Linear = 1,
  Rational = 2,
  Algebraic = 3,
  ValueToValueInterpolation = 4,
  ValueToValue = 5,
  ValueRangeToValue = 6,
  ValueToText = 7,
  ValueRangeToText = 8,
  TextToValue = 9,
  TextToText = 10,
  BitfieldToText = 11,
  // MDF 3 only.
  Polynomial = 30,
  Exponential = 31,
  Logarithmic = 32,
  Date = 33,
  Time = 34,
};

/// Flag bits of a conversion block.
enum class ConversionFlag : uint16_t {
  DecimalsValid = 0x01,
  RangeValid = 0x02,
  Status = 0x04,
};

/// A conversion value: bit masks of a BitfieldToText conversion are uint64_t,
/// every other value a double.
using ConversionParameter = std::variant<uint64_t, double>;

namespace detail {

/// Engineering value to an arithmetic output type. Integer outputs saturate
/// at their limits and take 0 for NaN, so that an out-of-range engineering
/// value cannot make the cast undefined.
template <typename V, typename T>
V ToOutput(T value) {
  if constexpr (std::is_integral_v<V> && std::is_floating_point_v<T>) {
    if (std::isnan(value)) {
      return V{};
    }
    if constexpr (std::is_same_v<V, bool>) {
      return value != 0.0;
    } else {
      constexpr auto kLowest = static_cast<T>(std::numeric_limits<V>::lowest());
      // max() + 1 is a power of two and exact as a floating-point number.
      constexpr T kAboveMax = (static_cast<T>(std::numeric_limits<V>::max() / 2 + 1)) * 2;
      if (value <= kLowest) {
        return std::numeric_limits<V>::lowest();
      }
      if (value >= kAboveMax) {
        return std::numeric_limits<V>::max();
      }
      return static_cast<V>(value);
    }
  } else {
    return static_cast<V>(value);
  }
}

}  // namespace detail

/// A channel conversion: turns a channel's raw value into its engineering
/// value or text. The interface holds the parameters and evaluates every
/// conversion that needs nothing else; the block classes answer those that need
/// texts or referenced blocks.
class IChannelConversion : public IBlock {
 public:
  /// MDF 3 value-to-text entry.
  struct TextConversion {
    double value = 0.0;
    std::string text;
  };
  /// MDF 3 value-range-to-text entry. Its text comes from a text block,
  /// which many entries and conversions of a file may share.
  struct TextRangeConversion {
    double lower = 0.0;
    double upper = 0.0;
    uint64_t link_text = 0;
    SharedText text;
  };

  ~IChannelConversion() override = default;

  virtual void Name(const std::string& name);
  [[nodiscard]] virtual std::string Name() const;
  virtual void Description(const std::string& description);
  [[nodiscard]] virtual std::string Description() const;
  virtual void Unit(const std::string& unit) = 0;
  [[nodiscard]] virtual std::string Unit() const = 0;
  [[nodiscard]] virtual bool IsUnitValid() const = 0;
  /// `ConversionType` value.
  virtual void Type(uint8_t type) = 0;
  [[nodiscard]] virtual uint8_t Type() const = 0;
  [[nodiscard]] virtual bool IsDecimalUsed() const = 0;
  virtual void Decimals(uint8_t decimals);
  [[nodiscard]] virtual uint8_t Decimals() const = 0;
  /// A new, empty inverse in place of any other.
  virtual IChannelConversion* CreateInverse();
  /// The inverse, for reading: other conversions may share it.
  [[nodiscard]] virtual const IChannelConversion* Inverse() const;
  /// The inverse to change, copied first when others share it: a conversion
  /// reached for change hands on only blocks of its own.
  [[nodiscard]] virtual IChannelConversion* Inverse();
  virtual void Range(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> Range() const;
  virtual void Flags(uint16_t flags);
  [[nodiscard]] virtual uint16_t Flags() const;
  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual const IMetaData* MetaData() const;
  [[nodiscard]] virtual IMetaData* MetaData();
  virtual void Formula(const std::string& formula);
  [[nodiscard]] virtual const std::string& Formula() const;
  [[nodiscard]] virtual uint16_t NofReferences() const;
  virtual void Reference(uint16_t index, const std::string& text);
  [[nodiscard]] virtual std::string Reference(uint16_t index) const;

  virtual bool ConvertLinear(double channel_value, double& eng_value) const;
  virtual bool ConvertRational(double channel_value, double& eng_value) const;
  /// Formulas are not evaluated: false, eng_value untouched.
  virtual bool ConvertAlgebraic(double channel_value, double& eng_value) const;
  virtual bool ConvertValueToValueInterpolation(double channel_value, double& eng_value) const;
  virtual bool ConvertValueToValue(double channel_value, double& eng_value) const;

  // The range tables match a value against a range by the channel's data type
  // (integers include the upper bound, floating-point values do not), and a
  // text table may hand the value on to a conversion of its own. A conversion
  // may serve several channels of different data types, so the channel names
  // its `ChannelDataType` with each value. The forms without it take the one
  // set with ChannelDataType().
  virtual bool ConvertValueRangeToValue(double channel_value, double& eng_value,
                                        uint8_t channel_data_type) const;
  virtual bool ConvertValueToText(double channel_value, std::string& eng_value,
                                  uint8_t channel_data_type) const;
  virtual bool ConvertValueRangeToText(double channel_value, std::string& eng_value,
                                       uint8_t channel_data_type) const;
  bool ConvertValueRangeToValue(double channel_value, double& eng_value) const {
    return ConvertValueRangeToValue(channel_value, eng_value, channel_data_type_);
  }
  bool ConvertValueToText(double channel_value, std::string& eng_value) const {
    return ConvertValueToText(channel_value, eng_value, channel_data_type_);
  }
  bool ConvertValueRangeToText(double channel_value, std::string& eng_value) const {
    return ConvertValueRangeToText(channel_value, eng_value, channel_data_type_);
  }

  virtual bool ConvertTextToValue(const std::string& channel_value, double& eng_value) const;
  virtual bool ConvertTextToText(const std::string& channel_value, std::string& eng_value) const;
  virtual bool ConvertPolynomial(double channel_value, double& eng_value) const;
  virtual bool ConvertLogarithm(double channel_value, double& eng_value) const;
  virtual bool ConvertExponential(double channel_value, double& eng_value) const;

  /// The `ChannelDataType` the conversion forms without one use: the data
  /// type of the channel that created or first read the conversion. Channels
  /// that share the conversion pass their own instead.
  void ChannelDataType(uint8_t data_type) { channel_data_type_ = data_type; }
  [[nodiscard]] uint8_t ChannelDataType() const { return channel_data_type_; }
  /// Unsigned or signed integer channel, either byte order.
  [[nodiscard]] bool IsChannelInteger() const { return IsIntegerDataType(channel_data_type_); }
  [[nodiscard]] bool IsChannelFloat() const { return IsFloatDataType(channel_data_type_); }
  [[nodiscard]] static bool IsIntegerDataType(uint8_t data_type) { return data_type <= 3; }
  [[nodiscard]] static bool IsFloatDataType(uint8_t data_type) {
    return data_type == 4 || data_type == 5;
  }

  /// The stored number of values: follows the parameter list only when the
  /// block is read or written.
  [[nodiscard]] uint16_t NofValues() const { return nof_values_; }

  /// Grows the list with 0.0 entries as needed and stores value as a double.
  void Parameter(uint16_t index, double value);
  /// As the double form, except that a BitfieldToText conversion keeps the
  /// value as a bit mask (uint64_t), growing the list with 0 masks.
  void Parameter(uint16_t index, uint64_t value);
  /// The parameter as a double; 0.0 outside the list.
  [[nodiscard]] double Parameter(uint16_t index) const;
  /// The parameter as an unsigned integer: doubles truncated toward zero,
  /// negative values and NaN 0, 0 outside the list.
  [[nodiscard]] uint64_t ParameterUint(uint16_t index) const;
  [[nodiscard]] const std::vector<ConversionParameter>& Parameters() const { return value_list_; }

  [[nodiscard]] const std::vector<TextConversion>& TextConversions() const {
    return text_conversion_list_;
  }
  [[nodiscard]] const std::vector<TextRangeConversion>& TextRangeConversions() const {
    return text_range_conversion_list_;
  }

  /// Converts a raw arithmetic value of a channel of channel_data_type by
  /// `Type` into an arithmetic value or a text (V = std::string). Text-input
  /// conversions are not reached this way: they pass the input through.
  template <typename T, typename V>
  bool Convert(const T& channel_value, V& eng_value, uint8_t channel_data_type) const;
  /// As above, for the data type set with ChannelDataType().
  template <typename T, typename V>
  bool Convert(const T& channel_value, V& eng_value) const {
    return Convert(channel_value, eng_value, channel_data_type_);
  }

 protected:
  uint16_t nof_values_ = 0;
  std::vector<ConversionParameter> value_list_;
  uint8_t channel_data_type_ = 0;
  std::string formula_;
  std::vector<TextConversion> text_conversion_list_;
  std::vector<TextRangeConversion> text_range_conversion_list_;

  /// The default of a value table: the last parameter as a double (a bit mask
  /// as its number), 0.0 for an empty table.
  [[nodiscard]] double DefaultTableValue() const;
  /// Takes over every field of the interface from another conversion: the
  /// start of an owner's own copy of a conversion it shares.
  void CopyConversionFields(const IChannelConversion& other);

 private:
  [[nodiscard]] uint8_t TextDecimals() const { return IsDecimalUsed() ? Decimals() : 6; }
  bool ConvertNumeric(double channel_value, double& eng_value, uint8_t channel_data_type) const;
};

template <typename T, typename V>
bool IChannelConversion::Convert(const T& channel_value, V& eng_value,
                                 uint8_t channel_data_type) const {
  static_assert(std::is_arithmetic_v<T>, "raw values are numbers");
  constexpr bool kTextOutput = std::is_same_v<V, std::string>;
  static_assert(kTextOutput || std::is_arithmetic_v<V>, "numbers or texts");
  const auto x = static_cast<double>(channel_value);

  switch (static_cast<ConversionType>(Type())) {
    case ConversionType::Linear:
    case ConversionType::Rational:
    case ConversionType::Algebraic:
    case ConversionType::ValueToValueInterpolation:
    case ConversionType::ValueToValue:
    case ConversionType::ValueRangeToValue:
    case ConversionType::Polynomial:
    case ConversionType::Exponential:
    case ConversionType::Logarithmic: {
      double eng = 0.0;
      const bool valid = ConvertNumeric(x, eng, channel_data_type);
      if constexpr (kTextOutput) {
        eng_value = FormatDouble(eng, TextDecimals(), false, {});
      } else {
        eng_value = detail::ToOutput<V>(eng);
      }
      return valid;
    }

    case ConversionType::ValueToText:
    case ConversionType::ValueRangeToText: {
      const bool range = static_cast<ConversionType>(Type()) == ConversionType::ValueRangeToText;
      if constexpr (kTextOutput) {
        return range ? ConvertValueRangeToText(x, eng_value, channel_data_type)
                     : ConvertValueToText(x, eng_value, channel_data_type);
      } else {
        std::string text;
        const bool valid = range ? ConvertValueRangeToText(x, text, channel_data_type)
                                 : ConvertValueToText(x, text, channel_data_type);
        std::istringstream input(text);
        input >> eng_value;
        return valid;
      }
    }

    default:
      if constexpr (kTextOutput) {
        eng_value = FormatDouble(x, TextDecimals(), false, {});
      } else {
        eng_value = detail::ToOutput<V>(channel_value);
      }
      return true;
  }
}

}  // namespace mdf
