#pragma once

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/isampleobserver.h"

namespace mdf {

class IDataGroup;

/// The observer of one channel: it collects the channel's value of every
/// sample (and array element) while the data group is read. This base keeps
/// the channel, the valid bit of every stored value and, for a variable-length
/// channel, the offset of every value in its signal data; the typed subclass
/// keeps the values and answers the GetSample... reads.
///
/// Stored values are indexed by sample × ArraySize() + array index.
class IChannelObserver : public ISampleObserver {
 public:
  /// Wants the records of the channel's group and, when the channel's values
  /// lie in a separate variable-length group, that group's records as well.
  IChannelObserver(const IDataGroup& data_group, const IChannel& channel);
  ~IChannelObserver() override;

  // The stored value of a sample and array element in the asked type, with
  // its valid bit; false also for a sample that was not stored.
  virtual bool GetSampleUnsigned(uint64_t sample, uint64_t& value, uint64_t array_index) const = 0;
  virtual bool GetSampleSigned(uint64_t sample, int64_t& value, uint64_t array_index) const = 0;
  virtual bool GetSampleFloat(uint64_t sample, double& value, uint64_t array_index) const = 0;
  virtual bool GetSampleText(uint64_t sample, std::string& value, uint64_t array_index) const = 0;
  /// The bytes of the whole sample.
  virtual bool GetSampleByteArray(uint64_t sample, std::vector<uint8_t>& value) const = 0;
  /// The observed channel group's sample count, at most the samples its
  /// data can hold (a count past them is damage that the read tells).
  [[nodiscard]] virtual uint64_t NofSamples() const = 0;

  /// Whether the values of a variable-length channel are wanted along with
  /// the records. Cleared, only the offsets are collected; the values can be
  /// fetched later by offset.
  void ReadVlsdData(bool read);
  [[nodiscard]] bool ReadVlsdData() const { return read_vlsd_data_; }

  [[nodiscard]] std::string Name() const;
  [[nodiscard]] std::string Unit() const;
  [[nodiscard]] const IChannel& Channel() const { return *channel_; }
  /// Master or virtual master channel.
  [[nodiscard]] bool IsMaster() const;
  [[nodiscard]] bool IsArray() const;
  /// Values per sample: the channel array's value count, 1 without an array.
  [[nodiscard]] uint64_t ArraySize() const;
  /// The channel array's dimension sizes, {1} without an array.
  [[nodiscard]] std::vector<uint64_t> Shape() const;
  /// For a variable-length channel, each stored value's offset in the
  /// channel's signal data.
  [[nodiscard]] const std::vector<uint64_t>& VlsdOffsets() const { return offset_list_; }
  [[nodiscard]] const std::vector<bool>& ValidList() const { return valid_list_; }

  /// The stored value converted by the channel's data type into V (a number,
  /// std::string or std::vector<uint8_t>); the result is its valid bit.
  template <typename V>
  bool GetChannelValue(uint64_t sample, V& value, uint64_t array_index = 0) const;
  /// The value after the channel's conversion.
  template <typename V>
  bool GetEngValue(uint64_t sample, V& value, uint64_t array_index = 0) const;
  /// The engineering values of array element 0 of every sample, and their
  /// valid bits.
  template <typename V>
  std::vector<bool> GetEngValues(std::vector<V>& values) const;
  /// The engineering value as text, "*" when invalid; the elements of an
  /// array joined by ";".
  [[nodiscard]] std::string EngValueToString(uint64_t sample) const;

 protected:
  const IChannel* channel_;
  bool read_vlsd_data_ = true;
  std::vector<uint64_t> offset_list_;
  std::vector<bool> valid_list_;

 private:
  void SelectRecordIds();
  bool GetChannelText(uint64_t sample, std::string& value, uint64_t array_index) const;
  bool GetEngText(uint64_t sample, std::string& value, uint64_t array_index) const;
  bool GetChannelBytes(uint64_t sample, std::vector<uint8_t>& value) const;
  /// The text of a text channel after a text conversion; empty for other
  /// conversion types.
  bool GetConvertedText(uint64_t sample, std::string& value, uint64_t array_index) const;
  template <typename V>
  bool GetChannelNumber(uint64_t sample, V& value, uint64_t array_index) const;
  template <typename V>
  bool GetEngNumber(uint64_t sample, V& value, uint64_t array_index) const;
};

template <typename V>
bool IChannelObserver::GetChannelValue(uint64_t sample, V& value, uint64_t array_index) const {
  if constexpr (std::is_same_v<V, std::string>) {
    return GetChannelText(sample, value, array_index);
  } else if constexpr (std::is_same_v<V, std::vector<uint8_t>>) {
    return GetChannelBytes(sample, value);
  } else {
    return GetChannelNumber(sample, value, array_index);
  }
}

template <typename V>
bool IChannelObserver::GetEngValue(uint64_t sample, V& value, uint64_t array_index) const {
  if constexpr (std::is_same_v<V, std::string>) {
    return GetEngText(sample, value, array_index);
  } else if constexpr (std::is_same_v<V, std::vector<uint8_t>>) {
    // Byte arrays are never converted.
    return GetChannelBytes(sample, value);
  } else {
    return GetEngNumber(sample, value, array_index);
  }
}

template <typename V>
std::vector<bool> IChannelObserver::GetEngValues(std::vector<V>& values) const {
  const uint64_t count = NofSamples();
  std::vector<bool> valid(count, false);
  values.assign(count, V{});
  for (uint64_t sample = 0; sample < count; ++sample) {
    V value{};
    valid[sample] = GetEngValue(sample, value, 0);
    values[sample] = value;
  }
  return valid;
}

template <typename V>
bool IChannelObserver::GetChannelNumber(uint64_t sample, V& value, uint64_t array_index) const {
  static_assert(std::is_arithmetic_v<V>, "numbers, texts or byte arrays");
  value = V{};
  switch (static_cast<ChannelDataType>(channel_->DataType())) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime: {
      uint64_t raw = 0;
      const bool valid = GetSampleUnsigned(sample, raw, array_index);
      value = static_cast<V>(raw);
      return valid;
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t raw = 0;
      const bool valid = GetSampleSigned(sample, raw, array_index);
      value = static_cast<V>(raw);
      return valid;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double raw = 0.0;
      const bool valid = GetSampleFloat(sample, raw, array_index);
      value = detail::ToOutput<V>(raw);
      return valid;
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be: {
      std::string text;
      const bool valid = GetSampleText(sample, text, array_index);
      value = detail::TextToNumber<V>(text);
      return valid;
    }
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream: {
      std::vector<uint8_t> bytes;
      const bool valid = GetSampleByteArray(sample, bytes);
      value = bytes.empty() ? V{} : static_cast<V>(bytes.front());
      return valid;
    }
    default:
      return false;
  }
}

template <typename V>
bool IChannelObserver::GetEngNumber(uint64_t sample, V& value, uint64_t array_index) const {
  const IChannelConversion* conversion = channel_->ChannelConversion();
  const uint8_t data_type = channel_->DataType();
  if (conversion == nullptr || data_type >= static_cast<uint8_t>(ChannelDataType::ByteArray)) {
    return GetChannelNumber(sample, value, array_index);
  }
  value = V{};
  if (data_type >= static_cast<uint8_t>(ChannelDataType::StringAscii)) {
    std::string text;
    const bool valid = GetConvertedText(sample, text, array_index);
    value = detail::TextToNumber<V>(text);
    return valid;
  }

  double raw = 0.0;
  bool valid = false;
  if (data_type <= static_cast<uint8_t>(ChannelDataType::UnsignedIntegerBe)) {
    uint64_t number = 0;
    valid = GetSampleUnsigned(sample, number, array_index);
    raw = static_cast<double>(number);
  } else if (data_type <= static_cast<uint8_t>(ChannelDataType::SignedIntegerBe)) {
    int64_t number = 0;
    valid = GetSampleSigned(sample, number, array_index);
    raw = static_cast<double>(number);
  } else {
    valid = GetSampleFloat(sample, raw, array_index);
  }
  if (!valid) {
    return false;
  }

  double eng = 0.0;
  bool converted = false;
  switch (static_cast<ConversionType>(conversion->Type())) {
    case ConversionType::Linear:
      converted = conversion->ConvertLinear(raw, eng);
      break;
    case ConversionType::Rational:
      converted = conversion->ConvertRational(raw, eng);
      break;
    case ConversionType::Algebraic:
      converted = conversion->ConvertAlgebraic(raw, eng);
      break;
    case ConversionType::ValueToValueInterpolation:
      converted = conversion->ConvertValueToValueInterpolation(raw, eng);
      break;
    case ConversionType::ValueToValue:
      converted = conversion->ConvertValueToValue(raw, eng);
      break;
    case ConversionType::ValueRangeToValue:
      converted = conversion->ConvertValueRangeToValue(raw, eng, data_type);
      break;
    case ConversionType::Polynomial:
      converted = conversion->ConvertPolynomial(raw, eng);
      break;
    case ConversionType::Exponential:
      converted = conversion->ConvertExponential(raw, eng);
      break;
    case ConversionType::Logarithmic:
      converted = conversion->ConvertLogarithm(raw, eng);
      break;
    case ConversionType::ValueToText:
    case ConversionType::ValueRangeToText: {
      std::string text;
      converted = static_cast<ConversionType>(conversion->Type()) == ConversionType::ValueToText
                      ? conversion->ConvertValueToText(raw, text, data_type)
                      : conversion->ConvertValueRangeToText(raw, text, data_type);
      value = detail::TextToNumber<V>(text);
      return converted;
    }
    default:
      // No numeric conversion applies: the raw value, read in its own type so
      // that large integers keep every digit.
      GetChannelNumber(sample, value, array_index);
      return true;
  }
  value = detail::ToOutput<V>(eng);
  return converted;
}

}  // namespace mdf
