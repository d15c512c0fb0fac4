#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/elementreference.h"
#include "mdf/iblock.h"

namespace mdf {

class IChannelConversion;

/// What the array's values mean.
enum class ArrayType : uint8_t {
  Array = 0,
  ScalingAxis = 1,
  LookUp = 2,
  IntervalAxis = 3,
  ClassificationResult = 4,
};

/// Where the array's values are stored.
enum class ArrayStorage : uint8_t {
  CnTemplate = 0,  ///< All values in the channel's record.
  CgTemplate = 1,  ///< One value per record of a channel group.
  DgTemplate = 2,  ///< One value per data block of a data group.
};

/// Flag bits of a channel array.
enum class ArrayFlag : uint32_t {
  DynamicSize = 0x01,
  InputQuantity = 0x02,
  OutputQuantity = 0x04,
  ComparisonQuantity = 0x08,
  Axis = 0x10,
  FixedAxis = 0x20,
  InverseLayout = 0x40,
  LeftOpenInterval = 0x80,
};

/// The shape of a channel whose value in one record is an array: its
/// dimensions, how the values are stored, fixed axis values, cycle counts and
/// the references to the channels and conversions that take part.
///
/// The non-const list accessors grow their list to the size that the flags,
/// the storage and the shape ask for; none of them shrinks a list.
class IChannelArray : public IBlock {
 public:
  IChannelArray() = default;
  ~IChannelArray() override = default;

  IChannelArray(const IChannelArray&) = delete;
  IChannelArray& operator=(const IChannelArray&) = delete;

  virtual void Type(uint8_t type) = 0;  ///< ArrayType
  [[nodiscard]] virtual uint8_t Type() const = 0;
  virtual void Storage(uint8_t storage) = 0;  ///< ArrayStorage
  [[nodiscard]] virtual uint8_t Storage() const = 0;
  virtual void Flags(uint32_t flags) = 0;  ///< ArrayFlag bits
  [[nodiscard]] virtual uint32_t Flags() const = 0;
  [[nodiscard]] virtual uint16_t Dimensions() const = 0;
  /// Sets the size of every dimension; the number of dimensions follows.
  virtual void Shape(const std::vector<uint64_t>& sizes) = 0;
  [[nodiscard]] virtual const std::vector<uint64_t>& Shape() const = 0;
  /// The size of one dimension, 0 beyond the shape.
  [[nodiscard]] virtual uint64_t DimensionSize(uint64_t dimension) const = 0;
  [[nodiscard]] virtual const std::vector<double>& AxisValues() const = 0;
  /// With FixedAxis, first grows the list to SumOfArray() values.
  virtual std::vector<double>& AxisValues() = 0;
  [[nodiscard]] virtual const std::vector<uint64_t>& CycleCounts() const = 0;
  /// With CG or DG template storage, first grows the list to ProductOfArray().
  virtual std::vector<uint64_t>& CycleCounts() = 0;
  /// Sizes every list to what the flags, storage and shape ask for, growing
  /// or shrinking; the axis conversion list is left alone.
  virtual void ResizeArrays();
  /// Sum of the dimension sizes.
  [[nodiscard]] virtual uint64_t SumOfArray() const = 0;
  /// Product of the dimension sizes, a size of 0 counting as 1; saturates at
  /// the largest uint64_t instead of wrapping.
  [[nodiscard]] virtual uint64_t ProductOfArray() const = 0;

  /// Number of values of the channel in one record.
  [[nodiscard]] uint64_t NofArrayValues() const { return ProductOfArray(); }
  /// "N" and "[size]" per dimension, e.g. N[2][3].
  [[nodiscard]] std::string DimensionAsString() const;

  std::vector<uint64_t>& DataLinks();
  [[nodiscard]] const std::vector<uint64_t>& DataLinks() const { return data_links_; }
  std::vector<ElementReference>& DynamicSizeList();
  [[nodiscard]] const std::vector<ElementReference>& DynamicSizeList() const {
    return dynamic_size_list_;
  }
  std::vector<ElementReference>& InputQuantityList();
  [[nodiscard]] const std::vector<ElementReference>& InputQuantityList() const {
    return input_quantity_list_;
  }
  ElementReference& OutputQuantity() { return output_quantity_; }
  [[nodiscard]] const ElementReference& OutputQuantity() const { return output_quantity_; }
  ElementReference& ComparisonQuantity() { return comparison_quantity_; }
  [[nodiscard]] const ElementReference& ComparisonQuantity() const { return comparison_quantity_; }
  std::vector<const IChannelConversion*>& AxisConversionList();
  [[nodiscard]] const std::vector<const IChannelConversion*>& AxisConversionList() const {
    return axis_conversion_list_;
  }
  std::vector<ElementReference>& AxisList();
  [[nodiscard]] const std::vector<ElementReference>& AxisList() const { return axis_list_; }

  [[nodiscard]] bool HasFlag(ArrayFlag flag) const {
    return (Flags() & static_cast<uint32_t>(flag)) != 0;
  }
  /// Storage CgTemplate or DgTemplate: one cycle count per array value.
  [[nodiscard]] bool HasCycleCounts() const;

 protected:
  std::vector<uint64_t> data_links_;
  std::vector<ElementReference> dynamic_size_list_;
  std::vector<ElementReference> input_quantity_list_;
  ElementReference output_quantity_;
  ElementReference comparison_quantity_;
  std::vector<const IChannelConversion*> axis_conversion_list_;
  std::vector<ElementReference> axis_list_;
};

}  // namespace mdf
