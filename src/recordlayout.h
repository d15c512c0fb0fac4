#pragma once

#include <cstdint>

namespace mdf::detail {

/// The record sizes of an MDF 4 channel group, which its channels need to
/// find their invalidation bits (they follow the data bytes) and its sample
/// reductions to cut their data into records. The channel group block
/// implements it.
class RecordLayout {
 public:
  virtual ~RecordLayout() = default;
  /// Bytes of a record's data part.
  [[nodiscard]] virtual uint32_t NofDataBytes() const = 0;
  /// Bytes of a record's invalidation part, after the data bytes.
  [[nodiscard]] virtual uint32_t NofInvalidBytes() const = 0;
};

}  // namespace mdf::detail
