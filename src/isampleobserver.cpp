/*
 * Connects a sample callback to one data group for the observer's lifetime. The constructor
 * gathers the record ids of the group's channel groups and registers with the group, and the
 * destructor unregisters. The attached_ flag keeps attach and detach from running twice. OnSample
 * forwards each record to the DoOnSample callback, and answers true while no callback is set.
 */
#include "mdf/isampleobserver.h"

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"

namespace mdf {

ISampleObserver::ISampleObserver(const IDataGroup& data_group) : data_group_(&data_group) {
  // Null channel group entries are skipped, so only real groups add a record id.
  for (const IChannelGroup* channel_group : data_group.ChannelGroups()) {
    if (channel_group != nullptr) {
      record_id_list_.insert(channel_group->RecordId());
    }
  }
  // Last: a constructor that fails (memory that runs out) leaves no destructor to detach it.
  ISampleObserver::AttachObserver();
}

ISampleObserver::~ISampleObserver() {
  ISampleObserver::DetachObserver();
}

// Attaching twice would register this observer twice with the data group. The flag makes repeated
// calls harmless and lets the destructor detach only what was attached.
void ISampleObserver::AttachObserver() {
  if (!attached_) {
    data_group_->AttachSampleObserver(this);
    attached_ = true;
  }
}

void ISampleObserver::DetachObserver() {
  if (attached_) {
    data_group_->DetachSampleObserver(this);
    attached_ = false;
  }
}

bool ISampleObserver::OnSample(uint64_t sample, uint64_t record_id,
                               const std::vector<uint8_t>& record) {
  return DoOnSample ? DoOnSample(sample, record_id, record) : true;
}

}  // namespace mdf
