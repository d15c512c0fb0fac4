#include "mdf/idatagroup.h"

#include <algorithm>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/isampleobserver.h"

namespace mdf {

void IDataGroup::Description(const std::string&) {}

std::string IDataGroup::Description() const {
  return {};
}

void IDataGroup::RecordIdSize(uint8_t) {}

uint8_t IDataGroup::RecordIdSize() const {
  return 0;
}

IMetaData* IDataGroup::CreateMetaData() {
  return nullptr;
}

IMetaData* IDataGroup::MetaData() const {
  return nullptr;
}

void IDataGroup::ClearData() {
  for (IChannelGroup* channel_group : ChannelGroups()) {
    if (channel_group != nullptr) {
      channel_group->ClearData();
    }
  }
}

IChannelGroup* IDataGroup::CreateChannelGroup(std::string_view name) {
  if (!name.empty()) {
    for (IChannelGroup* channel_group : ChannelGroups()) {
      if (channel_group != nullptr && channel_group->Name() == name) {
        return channel_group;
      }
    }
  }
  IChannelGroup* created = CreateChannelGroup();
  if (created != nullptr) {
    created->Name(std::string(name));
  }
  return created;
}

IChannelGroup* IDataGroup::FindChannelGroup(std::string_view name) const {
  for (IChannelGroup* channel_group : ChannelGroups()) {
    if (channel_group != nullptr && channel_group->Name() == name) {
      return channel_group;
    }
  }
  return nullptr;
}

IChannelGroup* IDataGroup::FindChannelGroup(uint64_t record_id) const {
  for (IChannelGroup* channel_group : ChannelGroups()) {
    if (channel_group != nullptr && channel_group->RecordId() == record_id) {
      return channel_group;
    }
  }
  return nullptr;
}

bool IDataGroup::IsEmpty() const {
  const auto groups = ChannelGroups();
  return std::all_of(groups.begin(), groups.end(), [](const IChannelGroup* channel_group) {
    return channel_group == nullptr || channel_group->NofSamples() == 0;
  });
}

void IDataGroup::AttachSampleObserver(ISampleObserver* observer) const {
  observer_list_.push_back(observer);
}

// A detached observer also leaves the record-id index, so that a read never
// calls an observer that has been destroyed since the index was built. The
// index keeps its record ids: which records a read hands on stays as it was.
void IDataGroup::DetachSampleObserver(const ISampleObserver* observer) const {
  std::erase(observer_list_, observer);
  for (auto& [record_id, observers] : observer_index_) {
    std::erase(observers, observer);
  }
}

void IDataGroup::DetachAllSampleObservers() const {
  observer_list_.clear();
  for (auto& [record_id, observers] : observer_index_) {
    observers.clear();
  }
}

void IDataGroup::PrepareSampleObservers() {
  observer_index_.clear();
  for (const IChannelGroup* channel_group : ChannelGroups()) {
    if (channel_group == nullptr || observer_list_.empty()) {
      continue;
    }
    const uint64_t record_id = channel_group->RecordId();
    std::vector<ISampleObserver*> wanting;
    for (ISampleObserver* observer : observer_list_) {
      if (observer != nullptr && observer->WantsRecord(record_id)) {
        wanting.push_back(observer);
      }
    }
    if (!wanting.empty()) {
      // A record id shared by two groups keeps the first group's observers.
      observer_index_.emplace(record_id, std::move(wanting));
    }
  }
}

bool IDataGroup::NotifySampleObservers(uint64_t sample, uint64_t record_id,
                                       const std::vector<uint8_t>& record) const {
  if (observer_index_.empty()) {
    return false;
  }
  // With one observed record id every attached observer sees every record and
  // filters by record id itself; this saves a lookup per record.
  const std::vector<ISampleObserver*>* observers = &observer_list_;
  if (observer_index_.size() > 1) {
    const auto found = observer_index_.find(record_id);
    if (found == observer_index_.end()) {
      return true;
    }
    observers = &found->second;
  }
  // By position: an observer that detaches itself in its callback shrinks the
  // list under the loop, which must not run past the end.
  for (size_t index = 0; index < observers->size(); ++index) {
    ISampleObserver* observer = (*observers)[index];
    if (observer != nullptr && !observer->OnSample(sample, record_id, record)) {
      return false;
    }
  }
  return true;
}

bool IDataGroup::HasObserverForRecord(uint64_t record_id) const {
  return std::any_of(observer_list_.begin(), observer_list_.end(),
                     [record_id](const ISampleObserver* observer) {
                       return observer != nullptr && observer->WantsRecord(record_id);
                     });
}

namespace {

// A channel observer wants one channel; any other observer wants whole
// records, so every channel of a group whose records it wants.
bool ObserverWantsChannel(const std::vector<ISampleObserver*>& observers, const IChannel& channel,
                          bool vlsd_data) {
  const int64_t position = channel.Index();
  bool plain_observer = false;
  for (const ISampleObserver* observer : observers) {
    if (observer == nullptr) {
      continue;
    }
    const auto* channel_observer = dynamic_cast<const IChannelObserver*>(observer);
    if (channel_observer == nullptr) {
      plain_observer = true;
    } else if (channel_observer->Channel().Index() == position &&
               (!vlsd_data || channel_observer->ReadVlsdData())) {
      return true;
    }
  }
  return plain_observer && std::any_of(observers.begin(), observers.end(),
                                       [record_id = channel.RecordId()](const ISampleObserver* o) {
                                         return o != nullptr && o->WantsRecord(record_id);
                                       });
}

}  // namespace

bool IDataGroup::HasObserverForChannel(const IChannel& channel) const {
  return ObserverWantsChannel(observer_list_, channel, false);
}

bool IDataGroup::HasVlsdObserverForChannel(const IChannel& channel) const {
  return ObserverWantsChannel(observer_list_, channel, true);
}

}  // namespace mdf
