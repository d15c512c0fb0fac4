#pragma once

#include <cstdint>
#include <vector>

namespace mdf {

/// One queued sample: a copy of a channel group's record, taken when the
/// sample was saved, and its variable-length bytes if it has any.
struct SampleRecord {
  uint64_t timestamp = 0;              ///< Nanoseconds since 1970.
  uint64_t record_id = 0;              ///< Record id of the channel group.
  std::vector<uint8_t> record_buffer;  ///< Data bytes, then invalidation bytes.
  bool vlsd_data = false;              ///< True when vlsd_buffer belongs to the record.
  std::vector<uint8_t> vlsd_buffer;
};

}  // namespace mdf
