#pragma once

#include <cstdint>
#include <map>

#include "mdf/cgrange.h"

namespace mdf {

class IDataGroup;

/// The sample range of a partial read of one data group. Sample numbers are
/// 1-based and inclusive: the first record of a channel group is sample
/// number 1. Every channel group takes part while some observer wants its
/// records and, unless it holds variable-length data, it has samples from the
/// first number on; a group drops out once a record beyond the last number
/// was met.
class DgRange {
 public:
  DgRange(const IDataGroup& data_group, uint64_t min_sample, uint64_t max_sample);

  [[nodiscard]] const IDataGroup& DataGroup() const { return *data_group_; }
  [[nodiscard]] uint64_t MinSample() const { return min_sample_; }
  [[nodiscard]] uint64_t MaxSample() const { return max_sample_; }

  /// The group of that record id has an entry and it is active.
  [[nodiscard]] bool IsActive(uint64_t record_id) const;
  /// The entry of a record id; null when there is none.
  [[nodiscard]] CgRange* GetCgRange(uint64_t record_id);
  /// No entry is active (also when there are no entries).
  [[nodiscard]] bool IsFinished() const;
  /// Whether sample number `number` lies within [min, max].
  [[nodiscard]] bool Contains(uint64_t number) const {
    return number >= min_sample_ && number <= max_sample_;
  }

 private:
  const IDataGroup* data_group_;
  uint64_t min_sample_;
  uint64_t max_sample_;
  std::map<uint64_t, CgRange> cg_range_list_;
};

}  // namespace mdf
