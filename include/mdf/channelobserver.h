#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "mdf/ichannelobserver.h"

namespace mdf {

class IChannel;
class IChannelGroup;
class IDataGroup;

namespace detail {

/// The byte arrays of an observer's samples: their bytes one behind the other
/// in one block of memory, each sample an offset and a length into it, so
/// that storing a value allocates nothing of its own.
class ByteArrayList {
 public:
  /// count values: those below count keep what was stored, new ones are empty.
  void resize(size_t count);
  [[nodiscard]] size_t size() const { return slots_.size(); }
  /// Replaces the value at index.
  void assign(size_t index, const uint8_t* data, size_t size);
  /// The value at index, copied into value.
  void get(size_t index, std::vector<uint8_t>& value) const;
  [[nodiscard]] std::vector<uint8_t> at(size_t index) const;

 private:
  struct Slot {
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  std::vector<Slot> slots_;
  std::vector<uint8_t> bytes_;
  uint64_t live_ = 0;  ///< Bytes of bytes_ that values still use.
};

/// How an observer keeps its values: byte arrays in one block, others each as T.
template <typename T>
using ValueList =
    std::conditional_t<std::is_same_v<T, std::vector<uint8_t>>, ByteArrayList, std::vector<T>>;

/// The observer that collects one channel's values as T: one value and one
/// valid bit per sample and array element, at sample × array size + element.
/// All storage is sized when the observer is made, from the channel group's
/// sample count, so that reading the records stores values in place without
/// growing anything. A count past the records that the data group's data can
/// hold is damage that the read tells: the storage, and NofSamples, hold no
/// more than those records (none, where the elements of one value cannot lie
/// in a record).
///
/// Made for twelve value types only: std::vector<uint8_t>, std::string, the
/// eight fixed-width integers, float and double.
template <typename T>
class ChannelObserver : public IChannelObserver {
 public:
  /// Sizes the storage and attaches to the data group. Throws
  /// std::runtime_error, before allocating, when the storage of the samples
  /// the data can hold would not fit in memory.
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
  /// The channel group's sample count, at most the samples its data can hold.
  [[nodiscard]] uint64_t NofSamples() const override;

  /// The stored values by flat index.
  [[nodiscard]] const ValueList<T>& Values() const { return value_list_; }

 private:
  /// A field of the record that is read as it lies: little endian, whole
  /// bytes, no conversion of the data, no invalidation bit.
  enum class PlainRead : uint8_t { None, Unsigned, Signed, Float };

  uint64_t record_id_ = 0;
  ValueList<T> value_list_;
  const IChannelGroup* channel_group_ = nullptr;
  uint64_t window_ = 0;  ///< Samples kept by a detached observer; 0: all of them.
  /// The samples of the channel that the data can hold at most.
  uint64_t max_samples_ = std::numeric_limits<uint64_t>::max();
  /// Entries the storage may grow to as records arrive; 0: sized once, at construction.
  uint64_t grow_to_ = 0;
  PlainRead plain_ = PlainRead::None;
  uint32_t plain_offset_ = 0;
  uint32_t plain_width_ = 0;
  std::vector<uint8_t> bytes_;  ///< A byte array being decoded.

  /// Whether the channel's values can be read plainly, and how.
  void ChoosePlainRead();
  /// Sizes the value, validity and offset lists to `entries`.
  void Resize(uint64_t entries);
  /// Grows the storage up to grow_to_ so that it holds `slot`; false when it may not.
  bool GrowFor(uint64_t slot, uint64_t count);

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
