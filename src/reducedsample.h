#pragma once

// The records of a sample reduction's data: three parts per reduced sample
// (mean, minimum, maximum), each a record of the channel group's layout, or
// its data bytes with its invalidation bytes stored apart. Shared by the
// reductions of both versions, so that a part the data do not hold whole is
// told the same way: never decoded from bytes of another part or from zeros.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blockkinds.h"
#include "groupreadfaults.h"
#include "mdf/ichannel.h"
#include "mdf/isamplereduction.h"
#include "mdfblock.h"
#include "saturating.h"

namespace mdf::detail {

/// Where one kind of bytes of the parts lies: the part p of reduced sample s
/// at start + (3s + p) x bytes.
struct ReducedParts {
  uint64_t start = 0;
  uint64_t bytes = 0;
};

/// The bytes of `cycles` reduced samples of three parts of part_bytes each;
/// past 2^64 none that data hold.
[[nodiscard]] inline uint64_t ReducedBytes(uint64_t cycles, uint64_t part_bytes) {
  return SaturatingMul(SaturatingMul(3, cycles), part_bytes);
}

/// Where part `part` (0 mean, 1 minimum, 2 maximum) of reduced sample `sample`
/// lies in data of `size` bytes; false when it does not lie wholly inside.
inline bool ReducedPartAt(const ReducedParts& parts, uint64_t sample, uint64_t part, uint64_t size,
                          uint64_t& position) {
  const uint64_t index = SaturatingAdd(SaturatingMul(3, sample), part);
  position = SaturatingAdd(parts.start, SaturatingMul(index, parts.bytes));
  return position != kSaturated && parts.bytes <= size && position <= size - parts.bytes;
}

/// Decodes the mean, minimum and maximum of reduced sample `sample` from the
/// data: each part from a record of record_size bytes, its data bytes taken
/// from `values` and, when invalidation.bytes is not 0, its invalidation bytes
/// behind them from `invalidation` (zeros where the data do not hold them, as
/// the invalidation blocks of value blocks are not loaded). A part whose data
/// bytes the data do not hold whole is delivered as 0, not valid; so is every
/// part where the data cannot hold one record (damage: nothing is allocated
/// for it).
template <typename T>
void DecodeReducedSample(const IChannel& channel, const std::vector<uint8_t>& data,
                         uint64_t record_size, const ReducedParts& values,
                         const ReducedParts& invalidation, uint64_t sample, uint64_t array_index,
                         ReducedValue<T>& value) {
  T* const targets[3] = {&value.mean, &value.min, &value.max};
  bool* const valids[3] = {&value.mean_valid, &value.min_valid, &value.max_valid};
  const uint64_t size = data.size();
  // Allocated once a part lies in the data, so never larger than the data.
  std::vector<uint8_t> record;
  for (uint64_t part = 0; part < 3; ++part) {
    uint64_t position = 0;
    if (record_size > size || values.bytes > record_size ||
        !ReducedPartAt(values, sample, part, size, position)) {
      *targets[part] = T{};
      *valids[part] = false;
      continue;
    }
    if (record.empty()) {
      record.resize(static_cast<size_t>(record_size));
    }
    const auto at = [&data](uint64_t offset) {
      return data.begin() + static_cast<std::ptrdiff_t>(offset);
    };
    std::copy_n(at(position), values.bytes, record.begin());
    const uint64_t invalid_bytes = std::min(invalidation.bytes, record_size - values.bytes);
    const auto invalid_begin = record.begin() + static_cast<std::ptrdiff_t>(values.bytes);
    if (invalid_bytes > 0 && invalid_bytes == invalidation.bytes &&
        ReducedPartAt(invalidation, sample, part, size, position)) {
      std::copy_n(at(position), invalid_bytes, invalid_begin);
    } else {
      std::fill_n(invalid_begin, invalid_bytes, uint8_t{0});
    }
    *valids[part] = channel.GetChannelValue(record, *targets[part], array_index);
  }
}

/// Why the reduction's data cannot be read: its parts are records of its
/// group's layout, read out of step where the group's records cannot be
/// framed (check, its version's: GroupReadFaults). Empty when they can, and
/// without a group.
[[nodiscard]] inline std::string ReducedRecordsFault(const MdfBlock& reduction,
                                                     const IChannelGroup* group,
                                                     GroupFramingCheck check) {
  std::string fault = group != nullptr ? check(*group) : std::string();
  if (fault.empty()) {
    return fault;
  }
  return "The reduction data of " + BlockAt(reduction.Kind(), reduction.FilePosition()) +
         " cannot be read: " + fault;
}

}  // namespace mdf::detail
