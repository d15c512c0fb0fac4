/*
 * Turns the mean, minimum and maximum of one reduced sample into text, either as raw numbers or
 * through the channel's conversion. KindOf picks one numeric type from the channel's data type.
 * The reduction decodes the sample in that type, and the template ReducedText formats the three
 * values. Channels of any other data type give a default-built value.
 */
#include "mdf/reducedvaluetext.h"

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"

namespace mdf {

namespace {

// The C++ type that a reduced sample is decoded in; None means the data type is not a plain
// number.
enum class NumberKind { Unsigned, Signed, Float, None };

NumberKind KindOf(const IChannel& channel) {
  switch (static_cast<ChannelDataType>(channel.DataType())) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      return NumberKind::Unsigned;
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      return NumberKind::Signed;
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      return NumberKind::Float;
    default:
      return NumberKind::None;
  }
}

/// Decodes the reduced sample in type T and turns each of its three values
/// into text: through the conversion when one is given, else by
/// std::to_string.
template <typename T>
void ReducedText(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                 uint64_t array_index, const IChannelConversion* conversion,
                 ReducedValue<std::string>& value) {
  // The decode itself is the reduction's own; the validity of each part comes from there.
  ReducedValue<T> number;
  reduction.GetChannelValue(channel, sample, array_index, number);
  if (conversion == nullptr) {
    value.mean = std::to_string(number.mean);
    value.min = std::to_string(number.min);
    value.max = std::to_string(number.max);
    value.mean_valid = number.mean_valid;
    value.min_valid = number.min_valid;
    value.max_valid = number.max_valid;
    return;
  }
  // Convert is called before its validity is checked, so an invalid part still gets converted
  // text, only marked not valid.
  const uint8_t data_type = channel.DataType();
  value.mean_valid = conversion->Convert(number.mean, value.mean, data_type) && number.mean_valid;
  value.min_valid = conversion->Convert(number.min, value.min, data_type) && number.min_valid;
  value.max_valid = conversion->Convert(number.max, value.max, data_type) && number.max_valid;
}

void ReducedText(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                 uint64_t array_index, const IChannelConversion* conversion,
                 ReducedValue<std::string>& value) {
  // Reset first, so that a channel of kind None returns no text left over from an earlier call.
  value = ReducedValue<std::string>{};
  switch (KindOf(channel)) {
    case NumberKind::Unsigned:
      ReducedText<uint64_t>(reduction, channel, sample, array_index, conversion, value);
      break;
    case NumberKind::Signed:
      ReducedText<int64_t>(reduction, channel, sample, array_index, conversion, value);
      break;
    case NumberKind::Float:
      ReducedText<double>(reduction, channel, sample, array_index, conversion, value);
      break;
    case NumberKind::None:
      break;
  }
}

}  // namespace

void GetChannelValue(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                     uint64_t array_index, ReducedValue<std::string>& value) {
  // Null conversion: the raw decoded numbers as text.
  ReducedText(reduction, channel, sample, array_index, nullptr, value);
}

void GetEngValue(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                 uint64_t array_index, ReducedValue<std::string>& value) {
  // A channel without a conversion gives null here, and so the same text as GetChannelValue.
  ReducedText(reduction, channel, sample, array_index, channel.ChannelConversion(), value);
}

}  // namespace mdf
