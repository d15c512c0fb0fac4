#include "mdf/channelobserver.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "cn4signaldata.h"
#include "datablock.h"
#include "dg3block.h"
#include "dg4block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfhelper.h"
#include "mdfblock.h"

namespace mdf::detail {

void ByteArrayList::resize(size_t count) {
  // An observer whose storage grows as records come keeps what they stored.
  for (size_t index = count; index < slots_.size(); ++index) {
    live_ -= slots_[index].size;
  }
  slots_.resize(count);
  if (count == 0) {
    bytes_.clear();
  }
}

void ByteArrayList::assign(size_t index, const uint8_t* data, size_t size) {
  Slot& slot = slots_[index];
  if (size != 0 && size <= slot.size) {
    // A value read again takes its old place.
    std::memcpy(bytes_.data() + slot.offset, data, size);
    live_ -= slot.size - size;
    slot.size = size;
    return;
  }
  live_ -= slot.size;
  slot = Slot{bytes_.size(), size};
  if (size > 0) {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  live_ += size;
  // Values replaced by longer ones leave their bytes behind: once those are most of the block,
  // the live values move together.
  if (bytes_.size() > 2 * live_ + 65536) {
    std::vector<uint8_t> packed;
    packed.reserve(live_);
    for (Slot& each : slots_) {
      const uint64_t offset = packed.size();
      packed.insert(packed.end(), bytes_.begin() + static_cast<ptrdiff_t>(each.offset),
                    bytes_.begin() + static_cast<ptrdiff_t>(each.offset + each.size));
      each.offset = offset;
    }
    bytes_ = std::move(packed);
  }
}

void ByteArrayList::get(size_t index, std::vector<uint8_t>& value) const {
  const Slot& slot = slots_[index];
  const auto first = bytes_.begin() + static_cast<ptrdiff_t>(slot.offset);
  value.assign(first, first + static_cast<ptrdiff_t>(slot.size));
}

std::vector<uint8_t> ByteArrayList::at(size_t index) const {
  std::vector<uint8_t> value;
  get(index, value);
  return value;
}

namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

/// How many records of the channel group the data group's data can hold at
/// most; kUnbounded where that cannot be told (another file format, records
/// without bytes).
uint64_t MaxRecordsInData(const IDataGroup& data_group, const IChannelGroup& channel_group) {
  if (const auto* dg3 = dynamic_cast<const Dg3Block*>(&data_group); dg3 != nullptr) {
    return dg3->MaxRecords(channel_group);
  }
  const auto* dg4 = dynamic_cast<const Dg4Block*>(&data_group);
  const auto* cg4 = dynamic_cast<const Cg4Block*>(&channel_group);
  if (dg4 == nullptr || cg4 == nullptr) {
    return kUnbounded;
  }
  return dg4->MaxRecords(*cg4);
}

uint64_t ArraySizeOf(const IChannel& channel) {
  const IChannelArray* array = channel.ChannelArray();
  return array != nullptr ? array->NofArrayValues() : 1;
}

/// How many samples of the channel the data group's data can hold at most:
/// the records of its group they hold (MaxRecordsInData), and none where the
/// elements of one value, a bit each at the least, one after another, do not
/// fit in the data bytes of its record: such a channel lies past its record,
/// whose values no read gives (RecordsOutOfStep). Virtual channels take no
/// bits of it.
uint64_t MaxSamplesInData(const IDataGroup& data_group, const IChannelGroup& channel_group,
                          const IChannel& channel) {
  const uint64_t records = MaxRecordsInData(data_group, channel_group);
  const auto* cg4 = dynamic_cast<const Cg4Block*>(&channel_group);
  const auto type = static_cast<ChannelType>(channel.Type());
  if (records == kUnbounded || cg4 == nullptr || type == ChannelType::VirtualMaster ||
      type == ChannelType::VirtualData) {
    return records;
  }
  return ArraySizeOf(channel) > 8 * uint64_t{cg4->NofDataBytes()} ? 0 : records;
}

/// A channel group as a reason names it: its name, where it has one, and its
/// block (MDF 3 groups have no name).
std::string GroupNamed(const IChannelGroup& group) {
  const std::string name = group.Name().empty() ? "" : "channel group '" + group.Name() + "'";
  if (group.Index() < 1) {
    return name.empty() ? "the channel group" : name;
  }
  const std::string block = "the CG block at " + ToHexString(group.Index());
  return name.empty() ? block : name + " (" + block + ")";
}

/// Storage entries for the samples of the group, at most max_samples of
/// them: a count past what the data can hold is damage that the read tells,
/// and takes no memory. Throws before anything is allocated when they cannot
/// be stored.
template <typename T>
uint64_t StorageSize(const IChannelGroup& channel_group, uint64_t max_samples,
                     uint64_t array_size) {
  const uint64_t samples = std::min(channel_group.NofSamples(), max_samples);
  if (samples == 0 || array_size == 0) {
    return 0;
  }
  const uint64_t max_entries = std::vector<T>().max_size();
  if (samples > max_entries / array_size || samples * array_size > max_entries) {
    throw std::runtime_error("The sample count of " + GroupNamed(channel_group) +
                             " is too large to store. Samples: " + std::to_string(samples));
  }
  return samples * array_size;
}

/// Refuses a value of signal data that its record marks present but that
/// does not lie in the data: read as absent, it would pass for a value never
/// written. Asked only once the value could not be read.
void CheckSignalDataValue(const IChannel& channel, const std::vector<uint8_t>& record,
                          uint64_t sample) {
  if (const auto* cn = dynamic_cast<const Cn4Block*>(&channel); cn != nullptr) {
    if (std::string fault = SignalDataFault(*cn, record, sample); !fault.empty()) {
      throw std::runtime_error(fault);
    }
  }
}

/// A sample number as a value of a virtual channel.
template <typename T>
void SampleNumberAs(uint64_t sample, T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    value = std::to_string(sample);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    // A vector of `sample` bytes would grow with every record; the number
    // itself has no byte-array form, so the value stays empty.
    value.clear();
  } else {
    value = static_cast<T>(sample);
  }
}

/// Number of a stored value in the asked getter type.
template <typename Out, typename T>
Out NumberAs(const T& stored) {
  if constexpr (std::is_floating_point_v<T>) {
    return ToOutput<Out>(static_cast<double>(stored));
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<Out>(static_cast<int64_t>(stored));
  } else {
    return static_cast<Out>(stored);
  }
}

}  // namespace

template <typename T>
ChannelObserver<T>::ChannelObserver(const IDataGroup& data_group,
                                    const IChannelGroup& channel_group, const IChannel& channel)
    : IChannelObserver(data_group, channel),
      record_id_(channel_group.RecordId()),
      channel_group_(&channel_group),
      max_samples_(MaxSamplesInData(data_group, channel_group, channel)) {
  const uint64_t entries = StorageSize<T>(channel_group, max_samples_, ArraySizeOf(channel));
  // Records of no bytes (a group of virtual channels): nothing in the file bounds how many the
  // group claims, so the storage grows as they arrive instead.
  const bool bounded = max_samples_ != kUnbounded;
  grow_to_ = bounded ? 0 : entries;
  Resize(bounded ? entries : 0);
  ChoosePlainRead();
  AttachObserver();
}

template <typename T>
void ChannelObserver<T>::Resize(uint64_t entries) {
  valid_list_.resize(entries, false);
  value_list_.resize(entries);
  if (static_cast<ChannelType>(channel_->Type()) == ChannelType::Vlsd) {
    offset_list_.resize(entries, 0);
  }
}

template <typename T>
bool ChannelObserver<T>::GrowFor(uint64_t slot, uint64_t count) {
  if (count == 0 || slot >= grow_to_ / count) {
    return false;
  }
  const uint64_t needed = (slot + 1) * count;
  const uint64_t size = value_list_.size();
  Resize(std::min(grow_to_, std::max(needed, size > grow_to_ / 2 ? grow_to_ : 2 * size)));
  return true;
}

template <typename T>
ChannelObserver<T>::ChannelObserver(const IDataGroup& data_group,
                                    const IChannelGroup& channel_group, const IChannel& channel,
                                    uint64_t nof_samples)
    : IChannelObserver(data_group, channel),
      record_id_(channel_group.RecordId()),
      channel_group_(&channel_group),
      window_(nof_samples) {
  DetachObserver();
  const uint64_t array_size = ArraySizeOf(channel);
  if (array_size != 0 && nof_samples > std::vector<T>().max_size() / array_size) {
    throw std::runtime_error("Too many samples to store for channel '" + channel.Name() + "'");
  }
  const uint64_t size = nof_samples * array_size;
  valid_list_.resize(size, false);
  value_list_.resize(size);
  ChoosePlainRead();
  if (static_cast<ChannelType>(channel.Type()) == ChannelType::Vlsd) {
    offset_list_.resize(size, 0);
  }
}

template <typename T>
ChannelObserver<T>::~ChannelObserver() {
  DetachObserver();
}

template <typename T>
void ChannelObserver<T>::ChoosePlainRead() {
  if constexpr (std::is_arithmetic_v<T>) {
    const auto type = static_cast<ChannelType>(channel_->Type());
    const uint32_t invalid_flags = static_cast<uint32_t>(ChannelFlag::AllInvalid) |
                                   static_cast<uint32_t>(ChannelFlag::InvalidBitValid);
    const uint32_t bits = channel_->BitCount();
    if ((type != ChannelType::Fixed && type != ChannelType::Master) || channel_->ArraySize() != 1 ||
        channel_->ChannelArray() != nullptr || channel_->BitOffset() != 0 ||
        (channel_->Flags() & invalid_flags) != 0 ||
        (bits != 8 && bits != 16 && bits != 32 && bits != 64)) {
      return;
    }
    switch (static_cast<ChannelDataType>(channel_->DataType())) {
      case ChannelDataType::UnsignedIntegerLe:
        plain_ = PlainRead::Unsigned;
        break;
      case ChannelDataType::SignedIntegerLe:
        plain_ = PlainRead::Signed;
        break;
      case ChannelDataType::FloatLe:
        plain_ = bits >= 32 ? PlainRead::Float : PlainRead::None;
        break;
      default:
        break;
    }
    plain_offset_ = channel_->ByteOffset();
    plain_width_ = bits / 8;
  }
}

template <typename T>
bool ChannelObserver<T>::Decode(const std::vector<uint8_t>& record, uint64_t element,
                                uint64_t index) {
  if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    bytes_.clear();
    const bool valid = channel_->GetChannelValue(record, bytes_, element);
    value_list_.assign(index, bytes_.data(), bytes_.size());
    return valid;
  } else {
    T& value = value_list_[index];
    if constexpr (std::is_arithmetic_v<T>) {
      // A plain little-endian field in the record: the same value as the channel would give,
      // without its general decoding.
      if (plain_ != PlainRead::None && plain_offset_ <= record.size() &&
          plain_width_ <= record.size() - plain_offset_) {
        uint64_t raw = 0;
        for (uint32_t byte = plain_width_; byte > 0; --byte) {
          raw = (raw << 8) | record[plain_offset_ + byte - 1];
        }
        if (plain_ == PlainRead::Unsigned) {
          value = static_cast<T>(raw);
        } else if (plain_ == PlainRead::Signed) {
          const uint32_t shift = 64 - 8 * plain_width_;
          value = static_cast<T>(static_cast<int64_t>(raw << shift) >> shift);
        } else if (plain_width_ == 4) {
          value =
              ToOutput<T>(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw))));
        } else {
          value = ToOutput<T>(std::bit_cast<double>(raw));
        }
        return true;
      }
      value = T{};
    } else {
      value.clear();  // keeps the entry's memory for the next read
    }
    return channel_->GetChannelValue(record, value, element);
  }
}

template <typename T>
bool ChannelObserver<T>::OnSample(uint64_t sample, uint64_t record_id,
                                  const std::vector<uint8_t>& record) {
  const uint64_t vlsd_record_id = channel_->VlsdRecordId();
  const bool own_record = record_id == record_id_;
  if (!own_record && (vlsd_record_id == 0 || record_id != vlsd_record_id)) {
    return true;
  }
  const uint64_t count = channel_->ArraySize();
  uint64_t size = value_list_.size();
  const uint64_t slot = Slot(sample);
  if (count == 0 || slot >= size || slot > (size - 1) / count) {
    if (!GrowFor(slot, count)) {
      return true;  // beyond the storage sized at construction
    }
    size = value_list_.size();
  }
  const uint64_t base = slot * count;
  const uint64_t end = base + std::min(count, size - base);

  switch (static_cast<ChannelType>(channel_->Type())) {
    case ChannelType::VirtualMaster:
    case ChannelType::VirtualData:
      if (own_record) {
        for (uint64_t index = base; index < end; ++index) {
          if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
            value_list_.assign(index, nullptr, 0);  // see SampleNumberAs
          } else {
            SampleNumberAs(sample, value_list_[index]);
          }
          valid_list_[index] = true;
        }
      }
      break;

    case ChannelType::Vlsd:
      if (own_record) {
        // The record holds offsets into the signal data; the values come
        // from the signal data that the data group loaded for this channel.
        for (uint64_t index = base; index < end; ++index) {
          uint64_t offset = 0;
          bool valid = channel_->GetUnsignedValue(record, offset, index - base);
          if (index < offset_list_.size()) {
            offset_list_[index] = offset;
          }
          // Read for its offsets only, the channel's values are fetched later
          // by offset: the records of its variable-length group are not
          // delivered, and the offset alone makes the sample.
          if (read_vlsd_data_ && vlsd_record_id == 0) {
            valid = Decode(record, index - base, index);
            if (!valid) {
              CheckSignalDataValue(*channel_, record, sample);
            }
          } else if (read_vlsd_data_) {
            // The value is the record of the same number in the channel's
            // variable-length group, written before it: one that group does
            // not count never came, and an empty value would pass for it.
            valid = valid && valid_list_[index];
          }
          valid_list_[index] = valid;
        }
      } else {
        // A record of the channel's own variable-length group: the value.
        for (uint64_t index = base; index < end; ++index) {
          valid_list_[index] = Decode(record, index - base, index);
        }
      }
      break;

    default:
      if (own_record) {
        for (uint64_t index = base; index < end; ++index) {
          valid_list_[index] = Decode(record, index - base, index);
        }
      }
      break;
  }
  return true;
}

template <typename T>
uint64_t ChannelObserver<T>::FlatIndex(uint64_t sample, uint64_t array_index, bool& inside) const {
  sample = Slot(sample);
  const uint64_t array_size = ArraySizeOf(*channel_);
  inside = array_size != 0 && sample <= (kUnbounded - array_index) / array_size &&
           sample * array_size + array_index < value_list_.size();
  return inside ? sample * array_size + array_index : kUnbounded;
}

template <typename T>
bool ChannelObserver<T>::GetSampleUnsigned(uint64_t sample, uint64_t& value,
                                           uint64_t array_index) const {
  bool inside = false;
  const uint64_t index = FlatIndex(sample, array_index, inside);
  value = 0;
  if (inside) {
    if constexpr (std::is_same_v<T, std::string>) {
      value = std::stoull(value_list_[index]);
    } else if constexpr (std::is_arithmetic_v<T>) {
      value = NumberAs<uint64_t>(value_list_[index]);
    }
  }
  return ValidAt(index);
}

template <typename T>
bool ChannelObserver<T>::GetSampleSigned(uint64_t sample, int64_t& value,
                                         uint64_t array_index) const {
  bool inside = false;
  const uint64_t index = FlatIndex(sample, array_index, inside);
  value = 0;
  if (inside) {
    if constexpr (std::is_same_v<T, std::string>) {
      value = std::stoll(value_list_[index]);
    } else if constexpr (std::is_arithmetic_v<T>) {
      value = NumberAs<int64_t>(value_list_[index]);
    }
  }
  return ValidAt(index);
}

template <typename T>
bool ChannelObserver<T>::GetSampleFloat(uint64_t sample, double& value,
                                        uint64_t array_index) const {
  bool inside = false;
  const uint64_t index = FlatIndex(sample, array_index, inside);
  value = 0.0;
  if (inside) {
    if constexpr (std::is_same_v<T, std::string>) {
      value = std::stod(value_list_[index]);
    } else if constexpr (std::is_arithmetic_v<T>) {
      value = static_cast<double>(value_list_[index]);
    }
  }
  return ValidAt(index);
}

template <typename T>
bool ChannelObserver<T>::GetSampleText(uint64_t sample, std::string& value,
                                       uint64_t array_index) const {
  bool inside = false;
  const uint64_t index = FlatIndex(sample, array_index, inside);
  if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    value = inside ? ByteArrayToHexString(value_list_.at(index)) : std::string();
  } else {
    try {
      std::ostringstream text;
      if (inside) {
        if constexpr (std::is_same_v<T, std::string>) {
          text << value_list_[index];  // every byte, NUL bytes as well
        } else if constexpr (std::is_floating_point_v<T>) {
          text << static_cast<double>(value_list_[index]);
        } else if constexpr (std::is_signed_v<T>) {
          text << static_cast<int64_t>(value_list_[index]);  // int8_t as a number
        } else {
          text << static_cast<uint64_t>(value_list_[index]);
        }
      }
      value = text.str();
    } catch (const std::exception&) {
      return false;
    }
  }
  return ValidAt(index);
}

template <typename T>
bool ChannelObserver<T>::GetSampleByteArray(uint64_t sample, std::vector<uint8_t>& value) const {
  sample = Slot(sample);
  if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    if (sample < value_list_.size()) {
      value_list_.get(sample, value);
    }
  } else {
    value.clear();
  }
  return ValidAt(sample);
}

template <typename T>
uint64_t ChannelObserver<T>::NofSamples() const {
  return std::min(channel_group_->NofSamples(), max_samples_);
}

template class ChannelObserver<std::vector<uint8_t>>;
template class ChannelObserver<std::string>;
template class ChannelObserver<uint8_t>;
template class ChannelObserver<uint16_t>;
template class ChannelObserver<uint32_t>;
template class ChannelObserver<uint64_t>;
template class ChannelObserver<int8_t>;
template class ChannelObserver<int16_t>;
template class ChannelObserver<int32_t>;
template class ChannelObserver<int64_t>;
template class ChannelObserver<float>;
template class ChannelObserver<double>;

}  // namespace mdf::detail
