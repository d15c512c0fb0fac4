#pragma once

#include <string>
#include <vector>

#include "mdf/datagroupstream.h"

namespace mdf {
class DgRange;
class IChannel;
class IChannelGroup;
class IDataGroup;
}  // namespace mdf

namespace mdf::detail {

/// Why the values of a channel of the group cannot be read as its fields
/// say; empty when they can. Each version of the format has its own.
using ChannelValueCheck = std::string (*)(const IChannelGroup& group, const IChannel& channel);

/// Why the records of the group cannot be framed as its fields say (a
/// channel that ends past them: RecordsOutOfStep), so that whichever of its
/// channels is read, every value would be read out of step; empty when they
/// can. Each version of the format has its own.
using GroupFramingCheck = std::string (*)(const IChannelGroup& group);

/// Why none of the records of the data group can be framed as its fields
/// say (its counts need more bytes than its data hold), which the framing
/// check of each of its groups that counts records tells as well; empty when
/// they can. Each version of the format that has such damage has its own.
using DataGroupFramingCheck = std::string (*)(const IDataGroup& data_group);

/// The checks of one version of the format that its reads ask. A null check
/// finds no damage.
struct GroupReadChecks {
  GroupFramingCheck framing_check = nullptr;
  ChannelValueCheck channel_check = nullptr;
  DataGroupFramingCheck data_group_check = nullptr;

  /// Why the values of the channel of the group cannot be read: its group's
  /// records first, then its own fields. Empty when they can.
  [[nodiscard]] std::string ChannelFault(const IChannelGroup& group, const IChannel& channel) const;
};

/// The channel groups of a data group whose read fails for damage that
/// touches the values of their channels: records that cannot be framed, which
/// take every read that wants the group's records, whichever channels it asks
/// for (and, where none of the data group's records can be framed, every
/// read of a group that counts records, wanted or not); or a channel that the
/// read is asked for whose values cannot be read (a bit count its data type
/// cannot take, a conversion that cannot convert ...). The damage takes that
/// group, or that data group, not the file. Made
/// as a read starts, it prepares the data group's observers for it
/// (IDataGroup::PrepareSampleObservers) with the records of those groups,
/// and the values of their channels' VLSD groups, withheld from every
/// observer (those of a group whose records cannot be framed even when no
/// observer wants them, so that nothing of it is loaded); the other groups'
/// records are handed on as without the damage, and the read fails at its
/// end with the reasons. Gone, it gives the observers back every record:
/// nothing of it stays in the blocks. The one mechanism of every version's
/// reads, each with its checks.
class GroupReadFaults {
 public:
  /// Asks the framing check of the groups taking part (all, or those active
  /// in the range), and the channel check of their channels that an observer
  /// wants.
  GroupReadFaults(IDataGroup& data_group, const GroupReadChecks& checks,
                  const DgRange* range = nullptr);
  ~GroupReadFaults();
  GroupReadFaults(const GroupReadFaults&) = delete;
  GroupReadFaults& operator=(const GroupReadFaults&) = delete;
  GroupReadFaults(GroupReadFaults&&) = delete;
  GroupReadFaults& operator=(GroupReadFaults&&) = delete;

  /// The groups whose read fails, in file order, each with why.
  [[nodiscard]] const std::vector<FailedGroup>& Failed() const { return failed_; }
  /// Whether the read withholds the group's records.
  [[nodiscard]] bool Withholds(const IChannelGroup& group) const;
  /// Throws the reasons, when a group failed: the end of a read whose other
  /// failures were told first.
  void ThrowIfAny() const;

 private:
  IDataGroup& data_group_;
  std::vector<FailedGroup> failed_;
};

}  // namespace mdf::detail
