#include "groupreadfaults.h"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "mdf/dgrange.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

std::string GroupReadChecks::ChannelFault(const IChannelGroup& group,
                                          const IChannel& channel) const {
  std::string fault = framing_check != nullptr ? framing_check(group) : std::string();
  if (fault.empty() && channel_check != nullptr) {
    fault = channel_check(group, channel);
  }
  return fault;
}

GroupReadFaults::GroupReadFaults(IDataGroup& data_group, const GroupReadChecks& checks,
                                 const DgRange* range)
    : data_group_(data_group) {
  // Records of none of the groups framed: every group that counts some fails.
  const bool unframed =
      checks.data_group_check != nullptr && !checks.data_group_check(data_group).empty();
  std::set<uint64_t> withheld;
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    if (group == nullptr || (range != nullptr && !range->IsActive(group->RecordId()))) {
      continue;
    }
    const std::vector<IChannel*> channels = group->Channels();
    std::string fault =
        checks.framing_check != nullptr ? checks.framing_check(*group) : std::string();
    bool fails = true;
    if (!fault.empty()) {
      // Every record of the group would be read out of step: the read that
      // wants any of them fails, whichever channels it asks for. The records
      // are withheld all the same, so that nothing of the group is loaded.
      fails = unframed || data_group.HasObserverForRecord(group->RecordId());
    } else if (checks.channel_check != nullptr) {
      for (const IChannel* channel : channels) {
        if (channel == nullptr) {
          continue;
        }
        // The check first: most channels pass it, and the search of the
        // observers costs a pass over them.
        std::string channel_fault = checks.channel_check(*group, *channel);
        if (!channel_fault.empty() && data_group.HasObserverForChannel(*channel)) {
          fault = std::move(channel_fault);
          break;
        }
      }
    }
    if (fault.empty()) {
      continue;
    }
    withheld.insert(group->RecordId());
    for (const IChannel* member : channels) {
      if (member != nullptr && member->VlsdRecordId() != 0) {
        withheld.insert(member->VlsdRecordId());
      }
    }
    if (fails) {
      failed_.push_back(FailedGroup{.group = group, .reason = std::move(fault)});
    }
  }
  data_group.PrepareSampleObservers(std::move(withheld));
}

GroupReadFaults::~GroupReadFaults() {
  data_group_.withheld_.clear();
}

bool GroupReadFaults::Withholds(const IChannelGroup& group) const {
  return data_group_.withheld_.count(group.RecordId()) > 0;
}

void GroupReadFaults::ThrowIfAny() const {
  if (failed_.empty()) {
    return;
  }
  // Groups that fail for their data group's damage share its reason: told
  // once.
  std::string reasons;
  std::unordered_set<std::string_view> told;
  for (const FailedGroup& failed : failed_) {
    if (told.insert(failed.reason).second) {
      reasons += (reasons.empty() ? "" : "; ") + failed.reason;
    }
  }
  throw std::runtime_error(reasons);
}

}  // namespace mdf::detail
