#pragma once

#include <cstdint>

namespace mdf {

class IChannelGroup;

/// One channel group's part of a partial read: whether the group still has
/// records to give within the range.
class CgRange {
 public:
  explicit CgRange(IChannelGroup& channel_group);

  [[nodiscard]] uint64_t RecordId() const;
  [[nodiscard]] IChannelGroup& ChannelGroup() const { return *channel_group_; }

  [[nodiscard]] bool IsActive() const { return active_; }
  void IsActive(bool active) { active_ = active; }

 private:
  IChannelGroup* channel_group_;
  bool active_ = false;
};

}  // namespace mdf
