#pragma once

#include <atomic>
#include <cstdint>

#include "mdf4writer.h"

namespace mdf::detail {

/// An MDF 4 writer for bulk writing. It keeps the file open from
/// InitMeasurement to FinalizeMeasurement instead of opening it for every save
/// pass, writes every queued sample whatever its time (no pre-trigger
/// trimming, no stop time), and its worker acts on any notification: from
/// StartMeasurement, StopMeasurement, and from every sample queued while
/// measuring with more than kWakeBytes counted.
class MdfConverter : public Mdf4Writer {
 public:
  static constexpr uint64_t kWakeBytes = 8'000'000;

  MdfConverter() = default;
  /// Stops the worker and closes a file still open.
  ~MdfConverter() override;

  bool InitMeasurement() override;

 protected:
  void TrimQueue() override {}
  void OpenForUpdate() override {}
  void CloseAfterUpdate() override {}
  [[nodiscard]] uint64_t SaveStopTime() const override { return 0; }
  void SampleQueued() override;

 private:
  void WorkThread();

  /// Set past kWakeBytes while measuring; the worker clears it when it wakes.
  std::atomic<bool> wake_requested_ = false;
};

}  // namespace mdf::detail
