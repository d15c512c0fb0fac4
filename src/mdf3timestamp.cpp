/*
 * Fills the MDF 3 header time fields from a nanosecond UTC time or from an ITimestamp, choosing
 * the conversion by the timestamp's dynamic type. Each path sets the date and time texts, the
 * stored nanoseconds and the UTC offset in whole hours, resets the quality to 0 and sets the timer
 * id.
 */
#include "mdf3timestamp.h"

#include "mdf/mdfhelper.h"

namespace mdf::detail {

namespace {
constexpr int64_t kNsPerMin = 60'000'000'000;
constexpr int64_t kNsPerHour = 60 * kNsPerMin;
constexpr const char* kTimerId = "Local PC Reference Time";
}  // namespace

void Mdf3Timestamp::SetTime(uint64_t ns) {
  const int64_t tz_offset = TimeZoneOffsetNs();
  date_ = NsToLocalDate(ns);
  time_ = NsToLocalTime(ns);
  // A negative zone offset, cast to unsigned, wraps, so the sum still subtracts it.
  local_timestamp_ = ns + static_cast<uint64_t>(tz_offset);
  // Integer division drops part hours: a 5 h 30 min offset, 19,800,000,000,000 ns, stores 5.
  utc_offset_ = static_cast<int16_t>(tz_offset / kNsPerHour);
  time_quality_ = 0;
  timer_id_ = kTimerId;
}

void Mdf3Timestamp::SetTime(const ITimestamp& timestamp) {
  if (dynamic_cast<const UtcTimestamp*>(&timestamp) != nullptr) {
    SetTime(timestamp.TimeNs());
  } else if (dynamic_cast<const LocalTimestamp*>(&timestamp) != nullptr) {
    // The local wall time is kept as given; the stored nanoseconds drop the
    // daylight saving, as MDF 3 wants local standard time.
    const uint64_t local_ns = timestamp.TimeNs();
    date_ = NsToUtcDate(local_ns);
    time_ = NsToUtcTime(local_ns);
    local_timestamp_ = local_ns - static_cast<uint64_t>(DstOffsetNs());
    utc_offset_ = static_cast<int16_t>(TimeZoneOffsetNs() / kNsPerHour);
    time_quality_ = 0;
    timer_id_ = kTimerId;
  } else if (dynamic_cast<const TimezoneTimestamp*>(&timestamp) != nullptr) {
    const uint64_t utc_ns = timestamp.TimeNs();
    const int16_t tz = timestamp.TzOffsetMin();
    const int16_t dst = timestamp.DstOffsetMin();
    date_ = NsToTimezoneDate(utc_ns, tz, dst);
    time_ = NsToTimezoneTime(utc_ns, tz, dst);
    // Only the zone offset is added, not daylight saving; tz / 60 below truncates, so 330 minutes
    // gives 5.
    local_timestamp_ = utc_ns + static_cast<uint64_t>(static_cast<int64_t>(tz) * kNsPerMin);
    utc_offset_ = static_cast<int16_t>(tz / 60);
    time_quality_ = 0;
    timer_id_ = kTimerId;
  }
}

uint64_t Mdf3Timestamp::Read(std::streambuf&) {
  // Reads nothing and reports zero bytes.
  return 0;
}

}  // namespace mdf::detail
