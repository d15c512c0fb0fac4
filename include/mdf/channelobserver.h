#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/ichannelobserver.h"

namespace mdf {

class IChannel;
class IChannelGroup;
class IDataGroup;

namespace detail {

/// The observer that collects one channel's values as T: one value and one
/// valid bit per sample and array element, at sample × array size + element.
/// All storage is sized when the observer is made, from the channel group's
/// sample count, so that reading the records stores values in place without
/// growing anything.
///
/// Made for twelve value types only: std::vector<uint8_t>, std::string, the
/// eight fixed-width integers, float and double.
template <typename T>
class ChannelObserver : public IChannelObserver {
 public:
  /// Sizes the storage and attaches to the data group. Throws
  /// std::runtime_error, before allocating, when the group's sample count
  /// cannot be right: its storage would not fit in memory, or the data
  /// group's data is too short to hold that many records.
  ChannelObserver(const IDataGroup& data_group, const IChannelGroup& channel_group,
                  const IChannel& channel);
  /// A window of nof_samples samples, whatever the group counts, and not
  /// attached: the owner hands it the records itself. Sample s lives in slot
  /// s modulo nof_samples, so that a window of one sample decodes one record
  /// at a time (virtual channels still see their sample numbers).
  ChannelObserver(const IDataGroup& data_group, const IChannelGroup& channel_group,
                  const IChannel& channel, uint64_t nof_samples);
  ~ChannelObserver() override;

  /// Stores the channel's value(s) from a record of the observed group, or of
  /// the channel's own variable-length group. Always true.
  bool OnSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) override;

  bool GetSampleUnsigned(uint64_t sample, uint64_t& value, uint64_t array_index) const override;
  bool GetSampleSigned(uint64_t sample, int64_t& value, uint64_t array_index) const override;
  bool GetSampleFloat(uint64_t sample, double& value, uint64_t array_index) const override;
  /// The stored value as display text (decimal numbers, the stream's default
  /// floating-point form, hexadecimal bytes).
  bool GetSampleText(uint64_t sample, std::string& value, uint64_t array_index) const override;
  /// Addresses the stored entry `sample` directly, without an array stride.
  bool GetSampleByteArray(uint64_t sample, std::vector<uint8_t>& value) const override;
  [[nodiscard]] uint64_t NofSamples() const override;

  /// The stored values by flat index.
  [[nodiscard]] const std::vector<T>& Values() const { return value_list_; }

 private:
  uint64_t record_id_ = 0;
  std::vector<T> value_list_;
  const IChannelGroup* channel_group_ = nullptr;
  uint64_t window_ = 0;  ///< Samples kept by a detached observer; 0: all of them.

  [[nodiscard]] uint64_t Slot(uint64_t sample) const {
    return window_ == 0 ? sample : sample % window_;
  }

  [[nodiscard]] uint64_t FlatIndex(uint64_t sample, uint64_t array_index, bool& inside) const;
  [[nodiscard]] bool ValidAt(uint64_t index) const {
    return index < valid_list_.size() && valid_list_[index];
  }
  /// Decodes element `element` of the record into the value list at `index`.
  bool Decode(const std::vector<uint8_t>& record, uint64_t element, uint64_t index);
};

extern template class ChannelObserver<std::vector<uint8_t>>;
extern template class ChannelObserver<std::string>;
extern template class ChannelObserver<uint8_t>;
extern template class ChannelObserver<uint16_t>;
extern template class ChannelObserver<uint32_t>;
extern template class ChannelObserver<uint64_t>;
extern template class ChannelObserver<int8_t>;
extern template class ChannelObserver<int16_t>;
extern template class ChannelObserver<int32_t>;
extern template class ChannelObserver<int64_t>;
extern template class ChannelObserver<float>;
extern template class ChannelObserver<double>;

}  // namespace detail
}  // namespace mdf
