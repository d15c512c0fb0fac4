#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/ichannel.h"

namespace mdf {

class IAttachment;
class IChannelGroup;
class IDataGroup;
class IMetaData;

enum class EventType : uint8_t {
  Recording = 0,
  RecordingInterrupt = 1,
  AcquisitionInterrupt = 2,
  StartRecording = 3,
  StopRecording = 4,
  Trigger = 5,
  Marker = 6,
};

enum class EventCause : uint8_t {
  Other = 0,
  Error = 1,
  Tool = 2,
  Script = 3,
  User = 4,
};

/// Whether an event is a point or begins or ends a range.
enum class RangeType : uint8_t {
  Point = 0,
  Begin = 1,
  End = 2,
};

/// Bits of an event's flags field.
namespace EventFlag {
constexpr uint8_t PostProcessing = 0x01;
/// Set when the event is written with a group name.
constexpr uint8_t GroupNameValid = 0x02;
}  // namespace EventFlag

/// Listing texts; "Unknown" for values outside the tables.
std::string EventTypeToString(EventType type);
std::string EventCauseToString(EventCause cause);
std::string RangeTypeToString(RangeType type);

/// A point or range in a measurement: a recording start or stop, a trigger, a
/// marker, an interruption. Its references (parent, range begin, scopes,
/// attachments) are not owned.
class IEvent : public IBlock {
 public:
  ~IEvent() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual const std::string& Name() const = 0;
  virtual void GroupName(const std::string& group_name) = 0;
  [[nodiscard]] virtual const std::string& GroupName() const = 0;
  virtual void Type(EventType type) = 0;
  [[nodiscard]] virtual EventType Type() const = 0;
  virtual void SyncType(mdf::SyncType type) = 0;
  [[nodiscard]] virtual mdf::SyncType SyncType() const = 0;
  virtual void RangeType(mdf::RangeType type) = 0;
  [[nodiscard]] virtual mdf::RangeType RangeType() const = 0;
  virtual void Cause(EventCause cause) = 0;
  [[nodiscard]] virtual EventCause Cause() const = 0;
  /// Index of the file-history entry that created the event.
  virtual void CreatorIndex(uint16_t index) = 0;
  [[nodiscard]] virtual uint16_t CreatorIndex() const = 0;
  /// The event's position in its sync domain is base value x factor.
  virtual void SyncBaseValue(int64_t value) = 0;
  [[nodiscard]] virtual int64_t SyncBaseValue() const = 0;
  virtual void SyncFactor(double factor) = 0;
  [[nodiscard]] virtual double SyncFactor() const = 0;
  virtual void ParentEvent(const IEvent* parent) = 0;
  [[nodiscard]] virtual const IEvent* ParentEvent() const = 0;
  /// The begin event of the range this event ends.
  virtual void RangeEvent(const IEvent* range_begin) = 0;
  [[nodiscard]] virtual const IEvent* RangeEvent() const = 0;
  /// A channel group or channel the event applies to, given as its block
  /// object (mdf::detail::MdfBlock), not as its interface. Null is ignored.
  virtual void AddScope(const void* scope) = 0;
  [[nodiscard]] virtual const std::vector<const void*>& Scopes() const = 0;
  /// Null is ignored.
  virtual void AddAttachment(const IAttachment* attachment) = 0;
  [[nodiscard]] virtual const std::vector<const IAttachment*>& Attachments() const = 0;

  /// The comment, made when missing.
  virtual IMetaData* CreateMetaData() = 0;
  /// The comment, or null when there is none.
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;

  /// A channel, channel group or data group the event applies to, given by its
  /// interface; the block behind it is found and added as with the block form.
  /// Null, and an object that is no block of a file, are ignored.
  virtual void AddScope(const IChannel* channel) = 0;
  virtual void AddScope(const IChannelGroup* channel_group) = 0;
  virtual void AddScope(const IDataGroup* data_group) = 0;
};

}  // namespace mdf
