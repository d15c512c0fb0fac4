#pragma once

#include <cstdint>
#include <string>

#include "mdf/itimestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

/// The time fields of the MDF 3 header block: date and time texts of the local
/// wall time, local standard time in nanoseconds, UTC offset in whole hours,
/// time quality and timer id. The header block reads and writes the fields
/// itself; this object only keeps them consistent.
class Mdf3Timestamp : public IMdfTimestamp, public MdfBlock {
 public:
  Mdf3Timestamp() = default;
  ~Mdf3Timestamp() override = default;

  /// Takes over a UTC time, shown in the machine's local zone.
  void SetTime(uint64_t ns) override;
  /// Takes over a UTC, local or time-zone time; any other kind is ignored.
  void SetTime(const ITimestamp& timestamp) override;
  [[nodiscard]] uint64_t TimeNs() const override { return local_timestamp_; }
  [[nodiscard]] int16_t TzOffsetMin() const override {
    return static_cast<int16_t>(utc_offset_ * 60);
  }
  [[nodiscard]] int16_t DstOffsetMin() const override { return 0; }
  [[nodiscard]] uint8_t TimeType() const override { return 2; }

  uint64_t Read(std::streambuf& buffer) override;

  // The fields as the header block moves them.
  [[nodiscard]] const std::string& Date() const { return date_; }
  void Date(const std::string& date) { date_ = date; }
  [[nodiscard]] const std::string& Time() const { return time_; }
  void Time(const std::string& time) { time_ = time; }
  void TimeNs(uint64_t ns) { local_timestamp_ = ns; }
  [[nodiscard]] int16_t UtcOffset() const { return utc_offset_; }
  void UtcOffset(int16_t hours) { utc_offset_ = hours; }
  [[nodiscard]] uint16_t TimeQuality() const { return time_quality_; }
  void TimeQuality(uint16_t quality) { time_quality_ = quality; }
  [[nodiscard]] const std::string& TimerId() const { return timer_id_; }
  void TimerId(const std::string& timer_id) { timer_id_ = timer_id; }

 private:
  std::string date_ = "01:01:1970";
  std::string time_ = "00:00:00";
  uint64_t local_timestamp_ = 0;
  int16_t utc_offset_ = 0;
  uint16_t time_quality_ = 0;
  std::string timer_id_ = "Local PC Reference Time";
};

}  // namespace mdf::detail
