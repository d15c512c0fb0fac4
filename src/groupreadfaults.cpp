#include "groupreadfaults.h"

#include <cstdint>
#include <set>
#include <stdexcept>

#include "mdf/dgrange.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

GroupReadFaults::GroupReadFaults(IDataGroup& data_group, ChannelValueCheck check,
                                 const DgRange* range)
    : data_group_(data_group) {
  std::set<uint64_t> withheld;
  for (const IChannelGroup* group : check != nullptr ? data_group.ChannelGroups()
                                                     : std::vector<IChannelGroup*>()) {
    if (group == nullptr || (range != nullptr && !range->IsActive(group->RecordId()))) {
      continue;
    }
    const std::vector<IChannel*> channels = group->Channels();
    for (const IChannel* channel : channels) {
      if (channel == nullptr) {
        continue;
      }
      // The check first: most channels pass it, and the search of the
      // observers costs a pass over them.
      std::string fault = check(*group, *channel);
      if (fault.empty() || !data_group.HasObserverForChannel(*channel)) {
        continue;
      }
      withheld.insert(group->RecordId());
      for (const IChannel* member : channels) {
        if (member != nullptr && member->VlsdRecordId() != 0) {
          withheld.insert(member->VlsdRecordId());
        }
      }
      failed_.push_back(FailedGroup{.group = group, .reason = std::move(fault)});
      break;
    }
  }
  data_group.PrepareSampleObservers(withheld);
}

GroupReadFaults::~GroupReadFaults() {
  data_group_.withheld_.clear();
}

void GroupReadFaults::ThrowIfAny() const {
  if (failed_.empty()) {
    return;
  }
  std::string reasons;
  for (const FailedGroup& failed : failed_) {
    reasons += (reasons.empty() ? "" : "; ") + failed.reason;
  }
  throw std::runtime_error(reasons);
}

}  // namespace mdf::detail
