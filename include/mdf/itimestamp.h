#pragma once

#include <cstdint>

namespace mdf {

/// Bits of the MDF 4 time flags byte.
namespace TimestampFlag {
/// The nanoseconds are local time; the offsets are not used.
constexpr uint8_t LocalTime = 0x01;
/// The nanoseconds are UTC and the two offsets are valid.
constexpr uint8_t TimeOffsetsValid = 0x02;
}  // namespace TimestampFlag

/// A point in time: nanoseconds since 1970-01-01 00:00:00 and what kind of time
/// they are.
class ITimestamp {
 public:
  virtual ~ITimestamp() = default;

  [[nodiscard]] virtual uint64_t TimeNs() const { return timestamp_; }
  [[nodiscard]] virtual int16_t TzOffsetMin() const = 0;
  [[nodiscard]] virtual int16_t DstOffsetMin() const = 0;
  [[nodiscard]] virtual uint64_t UtcTimeNs() const = 0;

 protected:
  ITimestamp() = default;
  explicit ITimestamp(uint64_t ns) : timestamp_(ns) {}
  ITimestamp(const ITimestamp&) = default;
  ITimestamp& operator=(const ITimestamp&) = default;

  uint64_t timestamp_ = 0;
};

/// UTC time.
class UtcTimestamp : public ITimestamp {
 public:
  explicit UtcTimestamp(uint64_t utc_ns) : ITimestamp(utc_ns) {}

  [[nodiscard]] int16_t TzOffsetMin() const override { return 0; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return 0; }
  [[nodiscard]] uint64_t UtcTimeNs() const override { return timestamp_; }
};

/// The machine's local time. The offsets are those in force at construction.
class LocalTimestamp : public ITimestamp {
 public:
  explicit LocalTimestamp(uint64_t local_ns);

  [[nodiscard]] int16_t TzOffsetMin() const override { return tz_offset_min_; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return dst_offset_min_; }
  /// Converted with the machine's offset at the time of the call.
  [[nodiscard]] uint64_t UtcTimeNs() const override;

 private:
  int16_t tz_offset_min_ = 0;
  int16_t dst_offset_min_ = 0;
};

/// UTC time with an explicit time-zone and daylight-saving offset.
class TimezoneTimestamp : public ITimestamp {
 public:
  TimezoneTimestamp(uint64_t utc_ns, int16_t tz_offset_min, int16_t dst_offset_min)
      : ITimestamp(utc_ns), tz_offset_min_(tz_offset_min), dst_offset_min_(dst_offset_min) {}

  [[nodiscard]] int16_t TzOffsetMin() const override { return tz_offset_min_; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return dst_offset_min_; }
  [[nodiscard]] uint64_t UtcTimeNs() const override { return timestamp_; }

 private:
  int16_t tz_offset_min_ = 0;
  int16_t dst_offset_min_ = 0;
};

/// A time as a file format stores it. Owned and destroyed through the concrete
/// type.
class IMdfTimestamp {
 public:
  virtual void SetTime(uint64_t ns) = 0;
  virtual void SetTime(const ITimestamp& timestamp) = 0;
  [[nodiscard]] virtual uint64_t TimeNs() const = 0;
  [[nodiscard]] virtual int16_t TzOffsetMin() const = 0;
  [[nodiscard]] virtual int16_t DstOffsetMin() const = 0;
  /// 0 UTC, 1 local time, 2 local standard time with a UTC offset (MDF 3),
  /// 3 UTC with valid time-zone and daylight-saving offsets.
  [[nodiscard]] virtual uint8_t TimeType() const = 0;

 protected:
  IMdfTimestamp() = default;
  ~IMdfTimestamp() = default;
  IMdfTimestamp(const IMdfTimestamp&) = default;
  IMdfTimestamp& operator=(const IMdfTimestamp&) = default;
};

}  // namespace mdf
