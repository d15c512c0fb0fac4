#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/itimestamp.h"

namespace mdf {

class IAttachment;
class IChannelHierarchy;
class IDataGroup;
class IEvent;
class IFileHistory;
class IMetaData;

/// Where the measurement start time came from (MDF 4 time class; MDF 3 keeps
/// it as its time quality).
enum class TimeSource : uint8_t {
  PcTime = 0,
  External = 10,
  NtpPtp = 16,
};

/// The file header: start time, descriptive texts and the lists of data
/// groups, file histories, attachments, events and channel hierarchies.
///
/// The operations that only MDF 4 has keep their default bodies in headers
/// of other versions: setters do nothing, getters give empty values.
class IHeader : public IBlock {
 public:
  ~IHeader() override = default;

  virtual void Author(const std::string& author) = 0;
  [[nodiscard]] virtual std::string Author() const = 0;
  virtual void Department(const std::string& department) = 0;
  [[nodiscard]] virtual std::string Department() const = 0;
  virtual void Project(const std::string& project) = 0;
  [[nodiscard]] virtual std::string Project() const = 0;
  virtual void Subject(const std::string& subject) = 0;
  [[nodiscard]] virtual std::string Subject() const = 0;
  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;
  virtual void MeasurementUuid(const std::string& uuid);
  [[nodiscard]] virtual std::string MeasurementUuid() const;
  virtual void RecorderUuid(const std::string& uuid);
  [[nodiscard]] virtual std::string RecorderUuid() const;
  virtual void RecorderFileIndex(int64_t index);
  [[nodiscard]] virtual int64_t RecorderFileIndex() const;

  /// Sets the start time as UTC nanoseconds since 1970.
  virtual void StartTime(uint64_t ns) = 0;
  /// Sets the start time with the kind and offsets of the time stamp.
  virtual void StartTime(const ITimestamp& timestamp) = 0;
  [[nodiscard]] virtual uint64_t StartTime() const = 0;
  [[nodiscard]] virtual const IMdfTimestamp* StartTimestamp() const = 0;

  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual const IMetaData* MetaData() const;

  virtual IAttachment* CreateAttachment();
  [[nodiscard]] virtual std::vector<IAttachment*> Attachments() const;
  virtual IFileHistory* CreateFileHistory();
  [[nodiscard]] virtual std::vector<IFileHistory*> FileHistories() const;
  virtual IEvent* CreateEvent();
  [[nodiscard]] virtual std::vector<IEvent*> Events() const;
  virtual IChannelHierarchy* CreateChannelHierarchy();
  [[nodiscard]] virtual std::vector<IChannelHierarchy*> ChannelHierarchies() const;
  virtual IDataGroup* CreateDataGroup() = 0;
  [[nodiscard]] virtual std::vector<IDataGroup*> DataGroups() const = 0;
  /// The data group added last, null when there is none.
  [[nodiscard]] virtual IDataGroup* LastDataGroup() const = 0;

  /// Start angle in radians; empty when the header holds none.
  virtual void StartAngle(double angle);
  [[nodiscard]] virtual std::optional<double> StartAngle() const;
  /// Start distance in metres; empty when the header holds none.
  virtual void StartDistance(double distance);
  [[nodiscard]] virtual std::optional<double> StartDistance() const;
};

}  // namespace mdf
