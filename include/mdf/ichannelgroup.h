#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/samplerecord.h"

namespace mdf {

class IChannel;
class IDataGroup;
class IMetaData;
class ISourceInformation;

/// A channel group: the channels whose values make up one kind of record in a
/// data group, identified there by its record id. It also holds the one record
/// being assembled for writing (the sample buffer) and the counter of records
/// read or written.
///
/// CreateChannel(std::string_view) is hidden by an override of CreateChannel()
/// in a derived class: bring it back there with `using IChannelGroup::CreateChannel;`.
class IChannelGroup : public IBlock {
 public:
  IChannelGroup() = default;
  ~IChannelGroup() override = default;

  IChannelGroup(const IChannelGroup&) = delete;
  IChannelGroup& operator=(const IChannelGroup&) = delete;

  virtual void RecordId(uint64_t record_id) = 0;
  [[nodiscard]] virtual uint64_t RecordId() const = 0;
  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual std::string Name() const = 0;
  virtual void Description(const std::string& text) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;
  /// Number of records of the group.
  [[nodiscard]] virtual uint64_t NofSamples() const = 0;
  virtual void NofSamples(uint64_t count) = 0;
  /// ChannelGroupFlag bits.
  [[nodiscard]] virtual uint16_t Flags() const;
  virtual void Flags(uint16_t flags);
  /// The UTF-16 code unit between the parts of channel names ('/').
  [[nodiscard]] virtual uint16_t PathSeparator() const;
  virtual void PathSeparator(uint16_t separator);
  [[nodiscard]] virtual std::vector<IChannel*> Channels() const = 0;
  virtual IChannel* CreateChannel() = 0;
  /// The first channel of exactly that name, else a new channel given that
  /// name; null when none could be made.
  virtual IChannel* CreateChannel(std::string_view name);
  /// The first channel whose name contains the text; an empty text finds the
  /// first channel.
  [[nodiscard]] virtual IChannel* FindChannel(std::string_view name) const;
  /// The group's master channel of time: the first channel, in Channels()
  /// order, of type Master and sync type Time; null when none is. The
  /// writers stamp each sample's time into it.
  [[nodiscard]] const IChannel* TimeMaster() const;
  /// The channel that serves as x axis for the reference channel.
  [[nodiscard]] virtual const IChannel* FindXChannel(const IChannel& reference) const = 0;
  /// The group's own source to change: made when there is none, copied first
  /// when its channels or other groups share it.
  virtual ISourceInformation* CreateSourceInformation();
  /// The source, for reading: its channels may share it.
  [[nodiscard]] virtual const ISourceInformation* SourceInformation() const;
  /// Resets the sample counter.
  virtual void ClearData();
  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;
  [[nodiscard]] virtual const IDataGroup* DataGroup() const = 0;

  /// The one record being assembled: data bytes, then invalidation bytes;
  /// empty until the group is prepared for writing. The channels of the group
  /// set their values in it, and they reach the group only through const
  /// pointers, hence a writable buffer from a const group.
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() const { return sample_buffer_; }
  void IncrementSample() { ++sample_; }
  /// The 0-based index of the next record read or written.
  [[nodiscard]] uint64_t Sample() const { return sample_; }
  /// A copy of the sample buffer, stamped with the current time.
  [[nodiscard]] SampleRecord GetSampleRecord() const;

 protected:
  mutable std::vector<uint8_t> sample_buffer_;
  uint64_t sample_ = 0;
};

}  // namespace mdf
