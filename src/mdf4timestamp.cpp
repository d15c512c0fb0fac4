/*
 * Keeps the four fields of an MDF 4 time stamp, fills them from raw nanoseconds or from a UTC,
 * local or time-zone timestamp, renders them as text and block properties, and reads or writes
 * them as 13 bytes (8+2+2+1). Read records where the bytes lie, so that a later Write goes back
 * over them.
 */
#include "mdf4timestamp.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace mdf::detail {

namespace {
// Nanoseconds per second and per minute, which turn the minute offsets into nanoseconds in
// IsoText.
constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kNsPerMin = 60 * kNsPerSec;
}  // namespace

void Mdf4Timestamp::SetTime(uint64_t ns) {
  utc_timestamp_ = ns;
  tz_offset_ = 0;
  dst_offset_ = 0;
  flags_ = 0;
}

void Mdf4Timestamp::SetTime(const ITimestamp& timestamp) {
  utc_timestamp_ = timestamp.TimeNs();
  // The kind is chosen by the timestamp's dynamic type, so each new kind needs its own branch
  // here.
  if (dynamic_cast<const UtcTimestamp*>(&timestamp) != nullptr) {
    tz_offset_ = 0;
    dst_offset_ = 0;
    flags_ = 0;
  } else if (dynamic_cast<const LocalTimestamp*>(&timestamp) != nullptr) {
    // Local nanoseconds carry their zone implicitly; the offsets are not stored.
    tz_offset_ = 0;
    dst_offset_ = 0;
    flags_ = TimestampFlag::LocalTime;
  } else if (dynamic_cast<const TimezoneTimestamp*>(&timestamp) != nullptr) {
    tz_offset_ = timestamp.TzOffsetMin();
    dst_offset_ = timestamp.DstOffsetMin();
    flags_ = TimestampFlag::TimeOffsetsValid;
  } else {
    throw std::runtime_error("Unknown timestamp type");
  }
}

// Offsets valid wins over the local flag: both set gives 3, local alone 1, neither 0.
uint8_t Mdf4Timestamp::TimeType() const {
  if ((flags_ & TimestampFlag::TimeOffsetsValid) != 0) {
    return 3;
  }
  return (flags_ & TimestampFlag::LocalTime) != 0 ? 1 : 0;
}

std::string Mdf4Timestamp::IsoText() const {
  // Example: tz 60 and DST 60 give 120 minutes, 7'200'000'000'000 ns added to the UTC time.
  const int64_t offset_ns = (static_cast<int64_t>(dst_offset_) + tz_offset_) * kNsPerMin;
  // Unsigned sum: a hostile time near the end of the range wraps instead of
  // overflowing.
  const auto local_ns = static_cast<int64_t>(utc_timestamp_ + static_cast<uint64_t>(offset_ns));
  const int64_t seconds = local_ns / kNsPerSec;
  const auto time = static_cast<std::time_t>(seconds);
  std::tm broken{};
  std::ostringstream text;
  if (::gmtime_r(&time, &broken) != nullptr) {
    text << std::put_time(&broken, "%Y-%m-%d %H:%M:%S");
  }
  // The fraction comes from the unshifted UTC time; whole-minute offsets leave it unchanged.
  // Example: 1'500'000'000 ns prints " + 500000000 ns".
  text << " + " << (utc_timestamp_ % static_cast<uint64_t>(kNsPerSec)) << " ns";
  if ((flags_ & TimestampFlag::TimeOffsetsValid) != 0) {
    // Integer division shows whole hours only: an offset of 90 minutes prints GMT+1.
    text << "[GMT" << (tz_offset_ >= 0 ? "+" : "") << tz_offset_ / 60 << ", ";
    if (dst_offset_ <= 0) {
      text << "no DST]";
    } else {
      text << "DST+" << dst_offset_ / 60 << "h]";
    }
  } else if ((flags_ & TimestampFlag::LocalTime) != 0) {
    text << " [Local]";
  }
  return text.str();
}

void Mdf4Timestamp::GetBlockProperty(BlockPropertyList& dest) const {
  dest.emplace_back("ISO Time", IsoText());
  dest.emplace_back("TZ Offset [min]", std::to_string(tz_offset_));
  dest.emplace_back("DST Offset [min]", std::to_string(dst_offset_));
  std::string flags = (flags_ & TimestampFlag::LocalTime) != 0 ? "Local" : "UTC";
  flags += ",";
  flags += (flags_ & TimestampFlag::TimeOffsetsValid) != 0 ? "Offset" : "No Offset";
  dest.emplace_back("Time Flags", flags);
}

uint64_t Mdf4Timestamp::Read(std::streambuf& buffer) {
  file_position_ = GetFilePosition(buffer);
  ReadNumber(buffer, utc_timestamp_);
  ReadNumber(buffer, tz_offset_);
  ReadNumber(buffer, dst_offset_);
  ReadNumber(buffer, flags_);
  return kSize;
}

uint64_t Mdf4Timestamp::Write(std::streambuf& buffer) {
  // A position of zero or less means the block has never been written, so it is placed at the
  // current position.
  if (file_position_ <= 0) {
    file_position_ = GetFilePosition(buffer);
  } else {
    SetFilePosition(buffer, file_position_);
  }
  WriteNumber(buffer, utc_timestamp_);
  WriteNumber(buffer, tz_offset_);
  WriteNumber(buffer, dst_offset_);
  WriteNumber(buffer, flags_);
  return kSize;
}

}  // namespace mdf::detail
