#pragma once

#include <cstdint>
#include <string>

#include "mdf/itimestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

/// The 13-byte MDF 4 time stamp: UINT64 nanoseconds, INT16 time-zone and
/// daylight-saving offsets in minutes, UINT8 time flags. Embedded in the header
/// and file-history blocks, which place it directly after their links.
class Mdf4Timestamp : public IMdfTimestamp, public MdfBlock {
 public:
  Mdf4Timestamp() = default;
  ~Mdf4Timestamp() override = default;

  void SetTime(uint64_t ns) override;
  /// Throws std::runtime_error for a kind other than UTC, local and time zone.
  void SetTime(const ITimestamp& timestamp) override;
  [[nodiscard]] uint64_t TimeNs() const override { return utc_timestamp_; }
  [[nodiscard]] int16_t TzOffsetMin() const override { return tz_offset_; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return dst_offset_; }
  [[nodiscard]] uint8_t TimeType() const override;
  [[nodiscard]] uint8_t Flags() const { return flags_; }

  void GetBlockProperty(BlockPropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  /// Writes at the current position the first time, later over the same bytes.
  uint64_t Write(std::streambuf& buffer) override;

  /// The time as text, with the offsets applied when they are valid.
  [[nodiscard]] std::string IsoText() const;

  static constexpr uint64_t kSize = 13;

 private:
  uint64_t utc_timestamp_ = 0;
  int16_t tz_offset_ = 0;
  int16_t dst_offset_ = 0;
  uint8_t flags_ = 0;
};

}  // namespace mdf::detail
