/*
 * Gives a channel group its default behaviour: most properties store nothing, while lookups scan
 * Channels() in order, skipping null entries, so the first match wins. ClearData resets only the
 * sample counter.
 */
#include "mdf/ichannelgroup.h"

#include "mdf/ichannel.h"
#include "mdf/mdfhelper.h"

namespace mdf {

uint16_t IChannelGroup::Flags() const {
  return 0;
}

void IChannelGroup::Flags(uint16_t) {}

uint16_t IChannelGroup::PathSeparator() const {
  return u'/';
}

void IChannelGroup::PathSeparator(uint16_t) {}

ISourceInformation* IChannelGroup::CreateSourceInformation() {
  return nullptr;
}

const ISourceInformation* IChannelGroup::SourceInformation() const {
  return nullptr;
}

// Returns an existing channel with exactly this name before creating a new one; a null result from
// CreateChannel() is passed on without naming it.
IChannel* IChannelGroup::CreateChannel(std::string_view name) {
  for (IChannel* channel : Channels()) {
    if (channel != nullptr && channel->Name() == name) {
      return channel;
    }
  }
  IChannel* created = CreateChannel();
  if (created != nullptr) {
    created->Name(std::string(name));
  }
  return created;
}

// Matches any channel whose name contains name, so "Speed" finds "EngineSpeed", and an empty name
// matches the first channel.
IChannel* IChannelGroup::FindChannel(std::string_view name) const {
  for (IChannel* channel : Channels()) {
    if (channel != nullptr && channel->Name().find(name) != std::string::npos) {
      return channel;
    }
  }
  return nullptr;
}

// Only a master channel with time sync qualifies; a virtual master or a master synced on another
// quantity does not.
const IChannel* IChannelGroup::TimeMaster() const {
  for (const IChannel* channel : Channels()) {
    if (channel != nullptr && channel->Type() == static_cast<uint8_t>(ChannelType::Master) &&
        channel->Sync() == static_cast<uint8_t>(SyncType::Time)) {
      return channel;
    }
  }
  return nullptr;
}

void IChannelGroup::ClearData() {
  sample_ = 0;
}

IMetaData* IChannelGroup::CreateMetaData() {
  return nullptr;
}

IMetaData* IChannelGroup::MetaData() const {
  return nullptr;
}

// The timestamp is the time of this call, not of any sample.
SampleRecord IChannelGroup::GetSampleRecord() const {
  SampleRecord record;
  record.timestamp = NowNs();
  record.record_id = RecordId();
  record.record_buffer = sample_buffer_;
  return record;
}

}  // namespace mdf
