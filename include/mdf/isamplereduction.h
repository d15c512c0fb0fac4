#pragma once

#include <cstdint>

#include "mdf/iblock.h"
#include "mdf/ichannel.h"

namespace mdf {

class IChannelGroup;

/// Mean, minimum and maximum of one channel over one reduction interval, each
/// with the channel's valid flag in its record.
template <typename T>
struct ReducedValue {
  T mean = {};
  T min = {};
  T max = {};
  bool mean_valid = false;
  bool min_valid = false;
  bool max_valid = false;
};

/// A sample reduction of a channel group: one reduced sample per interval of
/// time, angle, distance or index, each holding a mean, a minimum and a
/// maximum record of the group.
class ISampleReduction : public IBlock {
 public:
  ISampleReduction() = default;
  ~ISampleReduction() override = default;

  ISampleReduction(const ISampleReduction&) = delete;
  ISampleReduction& operator=(const ISampleReduction&) = delete;

  /// Number of reduced samples.
  virtual void NofSamples(uint64_t nof_samples) = 0;
  [[nodiscard]] virtual uint64_t NofSamples() const = 0;
  /// Length of one interval, in the unit of the sync type.
  virtual void Interval(double interval) = 0;
  [[nodiscard]] virtual double Interval() const = 0;
  virtual void SyncType(mdf::SyncType type);
  [[nodiscard]] virtual mdf::SyncType SyncType() const;
  virtual void Flags(uint8_t flags);
  [[nodiscard]] virtual uint8_t Flags() const;
  [[nodiscard]] virtual const IChannelGroup* ChannelGroup() const = 0;
  /// Drops the loaded reduction data.
  virtual void ClearData() = 0;
  /// Decodes the channel's mean, minimum and maximum of reduced sample
  /// `sample`. Without a group or loaded data the value is left untouched; a
  /// part whose record the loaded data do not hold whole is 0 and not valid.
  virtual void GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<uint64_t>& value) const = 0;
  virtual void GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<int64_t>& value) const = 0;
  virtual void GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<double>& value) const = 0;
};

}  // namespace mdf
