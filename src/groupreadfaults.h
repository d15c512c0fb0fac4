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

/// The channel groups of a data group whose read fails for damage that
/// touches the values of one of their channels that the read is asked for (a
/// bit count its data type cannot take, a conversion that cannot convert
/// ...): the damage takes that group, not the data group nor the file. Made
/// as a read starts, it prepares the data group's observers for it
/// (IDataGroup::PrepareSampleObservers) with the records of those groups,
/// and the values of their channels' VLSD groups, withheld from every
/// observer; the other groups' records are handed on as without the damage,
/// and the read fails at its end with the reasons. Gone, it gives the
/// observers back every record: nothing of it stays in the blocks. The one
/// mechanism of every version's reads, each with its check of a channel.
class GroupReadFaults {
 public:
  /// Asks the check of the channels of the groups taking part (all, or
  /// those active in the range) that an observer wants. A null check finds
  /// no damage.
  GroupReadFaults(IDataGroup& data_group, ChannelValueCheck check, const DgRange* range = nullptr);
  ~GroupReadFaults();
  GroupReadFaults(const GroupReadFaults&) = delete;
  GroupReadFaults& operator=(const GroupReadFaults&) = delete;
  GroupReadFaults(GroupReadFaults&&) = delete;
  GroupReadFaults& operator=(GroupReadFaults&&) = delete;

  /// The groups whose records are withheld, in file order, each with why.
  [[nodiscard]] const std::vector<FailedGroup>& Failed() const { return failed_; }
  /// Throws the reasons, when a group failed: the end of a read whose other
  /// failures were told first.
  void ThrowIfAny() const;

 private:
  IDataGroup& data_group_;
  std::vector<FailedGroup> failed_;
};

}  // namespace mdf::detail
