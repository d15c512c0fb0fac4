#include "mdf/channelobserver.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "cg4block.h"
#include "datablock.h"
#include "dg4block.h"
#include "dz4block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfhelper.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
/// Deflate never expands data by more than about 1032 to 1; a DZ block that
/// claims more than this over its compressed size cannot hold it.
constexpr uint64_t kMaxDeflateRatio = 1032;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > kUnbounded - a ? kUnbounded : a + b;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  return a != 0 && b > kUnbounded / a ? kUnbounded : a * b;
}

/// The data bytes a block can deliver at most, as far as the blocks tell:
/// no more than the file holds behind a block's header, and for a DZ block no
/// more than its compressed bytes there can inflate to.
uint64_t DeliverableSize(const DataBlock& block) {
  if (const auto* dz = dynamic_cast<const Dz4Block*>(&block); dz != nullptr) {
    const uint64_t compressed = std::min(dz->CompressedSize(), dz->BytesInFile());
    const uint64_t inflatable =
        SaturatingAdd(SaturatingMul(compressed, kMaxDeflateRatio), kMaxDeflateRatio);
    return std::min(dz->DataSize(), inflatable);
  }
  // A block built in memory holds its bytes before its length is known.
  return std::max<uint64_t>(std::min(block.DataSize(), block.BytesInFile()), block.Data().size());
}

/// How many records of the channel group the data group's data can hold at
/// most; kUnbounded where that cannot be told (another file format, records
/// without bytes).
uint64_t MaxRecordsInData(const IDataGroup& data_group, const IChannelGroup& channel_group) {
  const auto* dg4 = dynamic_cast<const Dg4Block*>(&data_group);
  const auto* cg4 = dynamic_cast<const Cg4Block*>(&channel_group);
  if (dg4 == nullptr || cg4 == nullptr) {
    return kUnbounded;
  }
  uint64_t record_bytes = dg4->RecordIdSize();
  if (cg4->IsVlsd()) {
    record_bytes += 4;  // the length in front of every value
  } else {
    record_bytes += static_cast<uint64_t>(cg4->NofDataBytes()) + cg4->NofInvalidBytes();
  }
  if (record_bytes == 0) {
    return kUnbounded;
  }
  std::vector<DataBlock*> blocks;
  dg4->DataBlockList(blocks);
  uint64_t data_bytes = 0;
  for (const DataBlock* block : blocks) {
    if (block != nullptr) {
      data_bytes = SaturatingAdd(data_bytes, DeliverableSize(*block));
    }
  }
  return data_bytes / record_bytes;
}

/// Storage entries for the group's samples; throws before anything is
/// allocated when the sample count cannot be right.
template <typename T>
uint64_t StorageSize(const IDataGroup& data_group, const IChannelGroup& channel_group,
                     uint64_t array_size) {
  const uint64_t samples = channel_group.NofSamples();
  if (samples == 0 || array_size == 0) {
    return 0;
  }
  const uint64_t max_entries = std::vector<T>().max_size();
  if (samples > max_entries / array_size || samples * array_size > max_entries) {
    throw std::runtime_error("The sample count of channel group '" + channel_group.Name() +
                             "' is too large to store. Samples: " + std::to_string(samples));
  }
  const uint64_t max_records = MaxRecordsInData(data_group, channel_group);
  if (samples > max_records) {
    throw std::runtime_error("The sample count of channel group '" + channel_group.Name() +
                             "' exceeds its data. Samples: " + std::to_string(samples) +
                             ", Records in data: " + std::to_string(max_records));
  }
  return samples * array_size;
}

uint64_t ArraySizeOf(const IChannel& channel) {
  const IChannelArray* array = channel.ChannelArray();
  return array != nullptr ? array->NofArrayValues() : 1;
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
      channel_group_(&channel_group) {
  const uint64_t size = StorageSize<T>(data_group, channel_group, ArraySizeOf(channel));
  valid_list_.resize(size, false);
  value_list_.resize(size);
  if (static_cast<ChannelType>(channel.Type()) == ChannelType::Vlsd) {
    offset_list_.resize(size, 0);
  }
  AttachObserver();
}

template <typename T>
ChannelObserver<T>::~ChannelObserver() {
  DetachObserver();
}

template <typename T>
bool ChannelObserver<T>::Decode(const std::vector<uint8_t>& record, uint64_t element,
                                uint64_t index) {
  T& value = value_list_[index];
  if constexpr (std::is_arithmetic_v<T>) {
    value = T{};
  } else {
    value.clear();  // keeps the entry's memory for the next read
  }
  return channel_->GetChannelValue(record, value, element);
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
  const uint64_t size = value_list_.size();
  if (count == 0 || sample >= size || sample > (size - 1) / count) {
    return true;  // beyond the storage sized at construction
  }
  const uint64_t base = sample * count;
  const uint64_t end = base + std::min(count, size - base);

  switch (static_cast<ChannelType>(channel_->Type())) {
    case ChannelType::VirtualMaster:
    case ChannelType::VirtualData:
      if (own_record) {
        for (uint64_t index = base; index < end; ++index) {
          SampleNumberAs(sample, value_list_[index]);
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
          if (read_vlsd_data_ && vlsd_record_id == 0) {
            valid = Decode(record, index - base, index);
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
    value = inside ? ByteArrayToHexString(value_list_[index]) : std::string();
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
  if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    if (sample < value_list_.size()) {
      value = value_list_[sample];
    }
  } else {
    value.clear();
  }
  return ValidAt(sample);
}

template <typename T>
uint64_t ChannelObserver<T>::NofSamples() const {
  return channel_group_->NofSamples();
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
