#include "mdf/dgrange.h"

#include <algorithm>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"

namespace mdf {

CgRange::CgRange(IChannelGroup& channel_group) : channel_group_(&channel_group) {}

uint64_t CgRange::RecordId() const {
  return channel_group_->RecordId();
}

DgRange::DgRange(const IDataGroup& data_group, uint64_t min_sample, uint64_t max_sample)
    : data_group_(&data_group), min_sample_(min_sample), max_sample_(max_sample) {
  constexpr uint16_t kVlsd = 0x0001;  // the group holds variable-length values
  for (IChannelGroup* channel_group : data_group.ChannelGroups()) {
    if (channel_group == nullptr) {
      continue;
    }
    const uint64_t record_id = channel_group->RecordId();
    bool active = data_group.HasObserverForRecord(record_id);
    // The records of a variable-length group are counted apart from the
    // samples of the group that refers to them.
    if ((channel_group->Flags() & kVlsd) == 0) {
      active = active && min_sample_ <= channel_group->NofSamples();
    }
    CgRange range(*channel_group);
    range.IsActive(active);
    cg_range_list_.emplace(record_id, range);  // the first group of an id keeps it
  }
}

bool DgRange::IsActive(uint64_t record_id) const {
  const auto found = cg_range_list_.find(record_id);
  return found != cg_range_list_.end() && found->second.IsActive();
}

CgRange* DgRange::GetCgRange(uint64_t record_id) {
  const auto found = cg_range_list_.find(record_id);
  return found != cg_range_list_.end() ? &found->second : nullptr;
}

bool DgRange::IsFinished() const {
  return std::none_of(cg_range_list_.begin(), cg_range_list_.end(),
                      [](const auto& entry) { return entry.second.IsActive(); });
}

}  // namespace mdf
