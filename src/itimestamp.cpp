/*
 * Local wall-clock timestamps in nanoseconds. Time zone and daylight offsets are captured in
 * minutes when the object is built, and UTC is derived by subtracting the offset.
 */
#include "mdf/itimestamp.h"

#include "mdf/mdfhelper.h"

namespace mdf {

namespace {
constexpr int64_t kNsPerMin = 60'000'000'000;
}  // namespace

// The offsets are read once here; later changes to the zone do not reach this object. Integer
// division truncates, so 3,600,000,000,000 ns gives 60 minutes.
LocalTimestamp::LocalTimestamp(uint64_t local_ns)
    : ITimestamp(local_ns),
      tz_offset_min_(static_cast<int16_t>(TimeZoneOffsetNs() / kNsPerMin)),
      dst_offset_min_(static_cast<int16_t>(DstOffsetNs() / kNsPerMin)) {}

uint64_t LocalTimestamp::UtcTimeNs() const {
  // With UtcOffsetSec() at 3600, the result is 3,600,000,000,000 ns less than the stored local
  // time.
  return timestamp_ - static_cast<uint64_t>(UtcOffsetSec() * 1'000'000'000);
}

}  // namespace mdf
