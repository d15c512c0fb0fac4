/*
 * Observes one channel of a data group and turns the raw samples read for it into text or bytes.
 * The constructor picks the record ids to watch: the channel's own, plus its VLSD record id when
 * VLSD reading is on and that id is nonzero. Text getters switch on the channel's data type to
 * choose an unsigned, signed, float or text sample getter, and engineering text goes through the
 * channel's conversion when it has one. channel_ points at the channel passed in, which must
 * outlive the observer.
 */
#include "mdf/ichannelobserver.h"

#include "mdf/ichannelarray.h"
#include "mdf/mdfhelper.h"

namespace mdf {

IChannelObserver::IChannelObserver(const IDataGroup& data_group, const IChannel& channel)
    : ISampleObserver(data_group), channel_(&channel) {
  SelectRecordIds();
}

IChannelObserver::~IChannelObserver() = default;

// Rebuilds the id set at once, so the VLSD record id is added or dropped right away.
void IChannelObserver::ReadVlsdData(bool read) {
  read_vlsd_data_ = read;
  SelectRecordIds();
}

void IChannelObserver::SelectRecordIds() {
  record_id_list_.clear();
  record_id_list_.insert(channel_->RecordId());
  // A VLSD record id of zero means none, so it is never watched.
  if (channel_->VlsdRecordId() != 0 && read_vlsd_data_) {
    record_id_list_.insert(channel_->VlsdRecordId());
  }
}

std::string IChannelObserver::Name() const {
  return channel_->Name();
}

std::string IChannelObserver::Unit() const {
  return channel_->Unit();
}

bool IChannelObserver::IsMaster() const {
  const auto type = static_cast<ChannelType>(channel_->Type());
  return type == ChannelType::Master || type == ChannelType::VirtualMaster;
}

bool IChannelObserver::IsArray() const {
  return channel_->ChannelArray() != nullptr;
}

// A channel without an array counts as one value, with shape {1}.
uint64_t IChannelObserver::ArraySize() const {
  const IChannelArray* array = channel_->ChannelArray();
  return array != nullptr ? array->NofArrayValues() : 1;
}

std::vector<uint64_t> IChannelObserver::Shape() const {
  const IChannelArray* array = channel_->ChannelArray();
  return array != nullptr ? array->Shape() : std::vector<uint64_t>{1};
}

bool IChannelObserver::GetChannelText(uint64_t sample, std::string& value,
                                      uint64_t array_index) const {
  // Unsupported data types return false with an empty value. For numbers, the text is still
  // written when the getter reports an invalid sample, so callers must check the result.
  value.clear();
  switch (static_cast<ChannelDataType>(channel_->DataType())) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe: {
      uint64_t number = 0;
      const bool valid = GetSampleUnsigned(sample, number, array_index);
      value = std::to_string(number);
      return valid;
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t number = 0;
      const bool valid = GetSampleSigned(sample, number, array_index);
      value = std::to_string(number);
      return valid;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double number = 0.0;
      const bool valid = GetSampleFloat(sample, number, array_index);
      // Without a decimals setting, a float is shown with six decimals.
      const uint8_t decimals = channel_->IsDecimalUsed() ? channel_->Decimals() : 6;
      value = FormatDouble(number, decimals, false, {});
      return valid;
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return GetSampleText(sample, value, array_index);
    // CANopen date and time are read as an unsigned count and shown as local ISO time.
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime: {
      uint64_t ns = 0;
      const bool valid = GetSampleUnsigned(sample, ns, array_index);
      value = NsToLocalIsoTime(ns);
      return valid;
    }
    default:
      return false;
  }
}

// Only byte arrays and MIME types yield bytes; any other type returns false with an empty vector.
bool IChannelObserver::GetChannelBytes(uint64_t sample, std::vector<uint8_t>& value) const {
  value.clear();
  switch (static_cast<ChannelDataType>(channel_->DataType())) {
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return GetSampleByteArray(sample, value);
    default:
      return false;
  }
}

// Expects a non-null conversion, which GetEngText checks before calling. Text-to-text maps the
// string, no conversion copies it, and any other type leaves value empty while the result still
// tells whether the raw sample was valid.
bool IChannelObserver::GetConvertedText(uint64_t sample, std::string& value,
                                        uint64_t array_index) const {
  std::string text;
  const bool valid = GetSampleText(sample, text, array_index);
  value.clear();
  const IChannelConversion* conversion = channel_->ChannelConversion();
  switch (static_cast<ConversionType>(conversion->Type())) {
    case ConversionType::TextToText:
      conversion->ConvertTextToText(text, value);
      break;
    case ConversionType::NoConversion:
      value = std::move(text);
      break;
    default:
      break;
  }
  return valid;
}

bool IChannelObserver::GetEngText(uint64_t sample, std::string& value, uint64_t array_index) const {
  const IChannelConversion* conversion = channel_->ChannelConversion();
  if (conversion == nullptr) {
    return GetChannelText(sample, value, array_index);
  }
  value.clear();
  // The conversion may be shared with channels of other data types: this
  // channel's decides its range tables.
  const uint8_t data_type = channel_->DataType();
  switch (static_cast<ChannelDataType>(data_type)) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe: {
      uint64_t number = 0;
      // Short-circuits: the conversion runs only for a valid sample, so an invalid one returns
      // false with value left empty.
      return GetSampleUnsigned(sample, number, array_index) &&
             conversion->Convert(number, value, data_type);
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t number = 0;
      return GetSampleSigned(sample, number, array_index) &&
             conversion->Convert(number, value, data_type);
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double number = 0.0;
      return GetSampleFloat(sample, number, array_index) &&
             conversion->Convert(number, value, data_type);
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
      return GetConvertedText(sample, value, array_index);
    default:
      // Other types, such as byte arrays, ignore the conversion and use the raw text.
      return GetChannelText(sample, value, array_index);
  }
}

// Each failed value shows as "*", and array values are joined by ";", so three values where the
// second fails read like "1.5;*;2".
std::string IChannelObserver::EngValueToString(uint64_t sample) const {
  const IChannelArray* array = channel_->ChannelArray();
  std::string text;
  if (array == nullptr) {
    return GetEngValue(sample, text, 0) ? text : std::string("*");
  }
  const uint64_t count = array->NofArrayValues();
  std::string joined;
  for (uint64_t index = 0; index < count; ++index) {
    if (index > 0) {
      joined += ';';
    }
    joined += GetEngValue(sample, text, index) ? text : std::string("*");
  }
  return joined;
}

}  // namespace mdf
