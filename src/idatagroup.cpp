#include "mdf/idatagroup.h"

#include <algorithm>
#include <cstdint>
#include <new>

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
  CompactSampleObservers(false);
  observer_list_.push_back(observer);  // the one step that may fail, before the observer changes
  if (observer != nullptr) {
    observer->slot_ = observer_list_.size() - 1;
    ++observer->nof_slots_;
  }
}

// A detached observer also leaves the record-id index, so that a read never
// calls an observer that has been destroyed since the index was built: the
// index names slots of the list, and the observer's slot is emptied. The index
// keeps its record ids: which records a read hands on stays as it was.
void IDataGroup::DetachSampleObserver(const ISampleObserver* observer) const {
  if (observer == nullptr) {
    return;
  }
  auto* mutable_observer = const_cast<ISampleObserver*>(observer);  // NOLINT: only its slot
  const size_t slot = observer->slot_;
  if (observer->nof_slots_ == 1 && slot < observer_list_.size() &&
      observer_list_[slot] == observer) {
    observer_list_[slot] = nullptr;
    ++nof_empty_slots_;
  } else {
    // Attached more than once, or by another group's hand: every occurrence.
    for (ISampleObserver*& entry : observer_list_) {
      if (entry == observer) {
        entry = nullptr;
        ++nof_empty_slots_;
      }
    }
  }
  mutable_observer->nof_slots_ = 0;
  // Compacting is for later reads; a destroyed observer detaches here, where no failure may end
  // the program, so the slots wait for the next compaction when memory does not suffice.
  try {
    CompactSampleObservers(false);
  } catch (const std::bad_alloc&) {
  }
}

void IDataGroup::DetachAllSampleObservers() const {
  for (ISampleObserver* observer : observer_list_) {
    if (observer != nullptr) {
      observer->nof_slots_ = 0;
    }
  }
  nof_empty_slots_ += static_cast<size_t>(
      std::count_if(observer_list_.begin(), observer_list_.end(),
                    [](const ISampleObserver* observer) { return observer != nullptr; }));
  std::fill(observer_list_.begin(), observer_list_.end(), nullptr);
  CompactSampleObservers(false);
}

const std::vector<ISampleObserver*>& IDataGroup::SampleObservers() const {
  CompactSampleObservers(true);
  return observer_list_;
}

void IDataGroup::CompactSampleObservers(bool always) const {
  if (notifying_ || nof_empty_slots_ == 0 ||
      (!always && 2 * nof_empty_slots_ <= observer_list_.size())) {
    return;
  }
  std::vector<size_t> moved_to(observer_list_.size(), SIZE_MAX);
  size_t kept = 0;
  for (size_t slot = 0; slot < observer_list_.size(); ++slot) {
    ISampleObserver* observer = observer_list_[slot];
    if (observer == nullptr) {
      continue;
    }
    moved_to[slot] = kept;
    observer->slot_ = kept;
    observer_list_[kept++] = observer;
  }
  observer_list_.resize(kept);
  nof_empty_slots_ = 0;
  // In place: nothing is asked for after the list changed, so that memory that runs out leaves
  // list and index as they were.
  for (auto& [record_id, slots] : observer_index_) {
    size_t remaining = 0;
    for (const size_t slot : slots) {
      if (slot < moved_to.size() && moved_to[slot] != SIZE_MAX) {
        slots[remaining++] = moved_to[slot];
      }
    }
    slots.resize(remaining);
  }
}

void IDataGroup::PrepareSampleObservers(std::set<uint64_t> withheld) {
  CompactSampleObservers(true);
  observer_index_.clear();
  withheld_ = std::move(withheld);
  for (const IChannelGroup* channel_group : ChannelGroups()) {
    if (channel_group == nullptr || observer_list_.empty()) {
      continue;
    }
    const uint64_t record_id = channel_group->RecordId();
    if (withheld_.count(record_id) > 0) {
      continue;
    }
    std::vector<size_t> wanting;
    for (size_t slot = 0; slot < observer_list_.size(); ++slot) {
      const ISampleObserver* observer = observer_list_[slot];
      if (observer != nullptr && observer->WantsRecord(record_id)) {
        wanting.push_back(slot);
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
  // Observers may detach (or attach) in their callbacks: the list keeps its
  // slots meanwhile, and it is walked by position.
  struct Notifying {
    bool& flag;
    bool before;
    explicit Notifying(bool& notifying) : flag(notifying), before(notifying) { flag = true; }
    ~Notifying() { flag = before; }
    Notifying(const Notifying&) = delete;
    Notifying& operator=(const Notifying&) = delete;
  } notifying(notifying_);
  // With one observed record id every attached observer sees every record and
  // filters by record id itself; this saves a lookup per record. Not while
  // records are withheld: the observers of those would see them.
  if (observer_index_.size() == 1 && withheld_.empty()) {
    for (size_t slot = 0; slot < observer_list_.size(); ++slot) {
      ISampleObserver* observer = observer_list_[slot];
      if (observer != nullptr && !observer->OnSample(sample, record_id, record)) {
        return false;
      }
    }
    return true;
  }
  const auto found = observer_index_.find(record_id);
  if (found == observer_index_.end()) {
    return true;
  }
  const std::vector<size_t>& slots = found->second;
  for (size_t index = 0; index < slots.size(); ++index) {
    ISampleObserver* observer =
        slots[index] < observer_list_.size() ? observer_list_[slots[index]] : nullptr;
    if (observer != nullptr && !observer->OnSample(sample, record_id, record)) {
      return false;
    }
  }
  return true;
}

bool IDataGroup::HasObserverForRecord(uint64_t record_id) const {
  return withheld_.count(record_id) == 0 &&
         std::any_of(observer_list_.begin(), observer_list_.end(),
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
