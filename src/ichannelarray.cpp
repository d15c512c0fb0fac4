/*
 * Sizes the side lists of a channel array from its storage kind and flags. ResizeArrays resizes
 * every flagged list at once. Each list accessor only grows its own list on demand before handing
 * back a mutable reference, so a caller never gets a list shorter than the current sizes. Most
 * lists hold one entry per dimension. Data links and cycle counts follow ProductOfArray, and fixed
 * axis values follow SumOfArray.
 */
#include "mdf/ichannelarray.h"

namespace mdf {

namespace {

// Only grows: a longer list keeps its extra entries, so an accessor never drops data that
// ResizeArrays would cut away.
template <typename T>
void GrowTo(std::vector<T>& list, uint64_t size) {
  if (list.size() < size) {
    list.resize(static_cast<size_t>(size));
  }
}

bool IsStorage(const IChannelArray& array, ArrayStorage storage) {
  return array.Storage() == static_cast<uint8_t>(storage);
}

}  // namespace

bool IChannelArray::HasCycleCounts() const {
  return IsStorage(*this, ArrayStorage::CgTemplate) || IsStorage(*this, ArrayStorage::DgTemplate);
}

// Unlike the accessors, resize here may also shrink a list and discard entries past the new size;
// lists whose storage kind or flag is not set are left as they are.
void IChannelArray::ResizeArrays() {
  const uint64_t dimensions = Dimensions();
  if (IsStorage(*this, ArrayStorage::DgTemplate)) {
    data_links_.resize(static_cast<size_t>(ProductOfArray()), 0);
  }
  if (HasFlag(ArrayFlag::DynamicSize)) {
    dynamic_size_list_.resize(dimensions);
  }
  if (HasFlag(ArrayFlag::InputQuantity)) {
    input_quantity_list_.resize(dimensions);
  }
  // Axis references are kept only when axes are not fixed; fixed axes store their values in
  // AxisValues instead, sized by SumOfArray.
  if (HasFlag(ArrayFlag::Axis) && !HasFlag(ArrayFlag::FixedAxis)) {
    axis_list_.resize(dimensions);
  }
  if (HasFlag(ArrayFlag::FixedAxis)) {
    AxisValues().resize(static_cast<size_t>(SumOfArray()), 0.0);
  }
  if (HasCycleCounts()) {
    CycleCounts().resize(static_cast<size_t>(ProductOfArray()), 0);
  }
}

// A shape of {2, 3} gives "N[2][3]"; an empty shape gives just "N".
std::string IChannelArray::DimensionAsString() const {
  std::string text = "N";
  for (const uint64_t size : Shape()) {
    text += '[';
    text += std::to_string(size);
    text += ']';
  }
  return text;
}

std::vector<uint64_t>& IChannelArray::DataLinks() {
  if (IsStorage(*this, ArrayStorage::DgTemplate)) {
    GrowTo(data_links_, ProductOfArray());
  }
  return data_links_;
}

std::vector<ElementReference>& IChannelArray::DynamicSizeList() {
  if (HasFlag(ArrayFlag::DynamicSize)) {
    GrowTo(dynamic_size_list_, Dimensions());
  }
  return dynamic_size_list_;
}

std::vector<ElementReference>& IChannelArray::InputQuantityList() {
  if (HasFlag(ArrayFlag::InputQuantity)) {
    GrowTo(input_quantity_list_, Dimensions());
  }
  return input_quantity_list_;
}

// Grows with the Axis flag even when FixedAxis is also set, unlike AxisList below.
std::vector<const IChannelConversion*>& IChannelArray::AxisConversionList() {
  if (HasFlag(ArrayFlag::Axis)) {
    GrowTo(axis_conversion_list_, Dimensions());
  }
  return axis_conversion_list_;
}

std::vector<ElementReference>& IChannelArray::AxisList() {
  if (HasFlag(ArrayFlag::Axis) && !HasFlag(ArrayFlag::FixedAxis)) {
    GrowTo(axis_list_, Dimensions());
  }
  return axis_list_;
}

}  // namespace mdf
