#pragma once

#include <cstdint>

#include "mdf/iblock.h"
#include "mdf/imetadata.h"
#include "mdf/itimestamp.h"

namespace mdf {

/// One entry of a file's history: when which tool created or changed the file.
/// The tool is named in the entry's XML comment ("tool_id", "tool_vendor",
/// "tool_version", "TX").
class IFileHistory : public IBlock {
 public:
  ~IFileHistory() override = default;

  /// Sets a UTC time; offsets and flags are cleared.
  virtual void Time(uint64_t ns) = 0;
  /// Sets a time of any kind (UTC, local or with time-zone offsets).
  virtual void Time(const ITimestamp& timestamp) = 0;
  /// The stored nanoseconds: local time when the time stamp says so.
  [[nodiscard]] virtual uint64_t Time() const = 0;
  [[nodiscard]] virtual const IMdfTimestamp* Timestamp() const = 0;

  /// The comment, made with its root element when there is none yet.
  virtual IMetaData* CreateMetaData() = 0;
  /// The comment, or null when there is none.
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;
};

}  // namespace mdf
