// The MDF library's reader over an MDF 3 or MDF 4 file in memory, as far as a caller can take
// it: the header, the measurement structure and every block but the data, the header's texts;
// for each data group its records into the observers that the factory makes, their values as
// text and a partial read; the values of variable-length MIME-sample channels; the sample
// reductions; the attachments.
//
// Only the reader's constructor (a stream too short for an identification block) and the
// observer factory (a sample count the file cannot hold) may throw; any other exception that
// leaves the library ends the run as a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cg3block.h"
#include "cg4block.h"
#include "fuzzsupport.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf/reducedvaluetext.h"
#include "memorystreambuf.h"
#include "sr3block.h"
#include "sr4block.h"

namespace {

// Values looked at per observer and reduction: enough to decode every kind of value, few enough
// to keep a run short.
constexpr uint64_t kSamplesShown = 16;

bool IsMimeSampleVlsd(const mdf::IChannel& channel) {
  return channel.DataType() == static_cast<uint8_t>(mdf::ChannelDataType::MimeSample) &&
         channel.Type() == static_cast<uint8_t>(mdf::ChannelType::Vlsd);
}

// The offsets of the channel's values that its observer collected; none without an observer.
std::vector<uint64_t> VlsdOffsetsOf(const mdf::ChannelObserverList& observers,
                                    const mdf::IChannel& channel) {
  for (const auto& observer : observers) {
    if (observer != nullptr && &observer->Channel() == &channel) return observer->VlsdOffsets();
  }
  return {};
}

void ReadGroupValues(mdf::MdfReader& reader, mdf::IDataGroup& group) {
  mdf::ChannelObserverList observers;
  try {
    mdf::CreateChannelObserversForDataGroup(group, observers);
  } catch (const std::runtime_error&) {
    return;
  }
  if (reader.ReadData(group)) {
    for (const auto& observer : observers) {
      if (observer == nullptr) continue;
      const uint64_t samples = std::min(observer->NofSamples(), kSamplesShown);
      for (uint64_t sample = 0; sample < samples; ++sample)
        (void)observer->EngValueToString(sample);
    }
    // The values of MIME-sample channels: those the observers found, then all of them.
    size_t bytes = 0;
    const mdf::VlsdValueFunction count = [&bytes](uint64_t, const std::vector<uint8_t>& value) {
      bytes += value.size();
    };
    for (mdf::IChannelGroup* channelGroup : group.ChannelGroups()) {
      if (channelGroup == nullptr) continue;
      for (mdf::IChannel* channel : channelGroup->Channels()) {
        if (channel == nullptr || !IsMimeSampleVlsd(*channel)) continue;
        (void)reader.ReadVlsdData(group, *channel, VlsdOffsetsOf(observers, *channel), count);
        (void)reader.ReadVlsdData(group, *channel, {}, count);
      }
    }
  }
  (void)reader.ReadPartialData(group, 2, 3);
}

void ReadReductions(mdf::MdfReader& reader, mdf::IChannelGroup& group) {
  std::vector<mdf::ISampleReduction*> reductions;
  if (auto* cg4 = dynamic_cast<mdf::detail::Cg4Block*>(&group); cg4 != nullptr) {
    for (const auto& reduction : cg4->Sr4()) reductions.push_back(reduction.get());
  } else if (auto* cg3 = dynamic_cast<mdf::detail::Cg3Block*>(&group); cg3 != nullptr) {
    for (const auto& reduction : cg3->Sr3()) reductions.push_back(reduction.get());
  }
  for (mdf::ISampleReduction* reduction : reductions) {
    if (reduction == nullptr) continue;
    // A read that fails keeps what the data hold: decoded all the same, one
    // sample past the count too.
    (void)reader.ReadSrData(*reduction);
    const uint64_t samples = std::min(reduction->NofSamples(), kSamplesShown) + 1;
    for (const mdf::IChannel* channel : group.Channels()) {
      if (channel == nullptr) continue;
      for (uint64_t sample = 0; sample < samples; ++sample) {
        mdf::ReducedValue<std::string> value;
        mdf::GetEngValue(*reduction, *channel, sample, 0, value);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer =
      std::make_shared<test_support::MemoryStreamBuf>(std::vector<uint8_t>(data, data + size));
  std::unique_ptr<mdf::MdfReader> reader;
  try {
    reader = std::make_unique<mdf::MdfReader>(buffer);
  } catch (const std::exception&) {
    return 0;
  }
  // The stages in turn, each building on the tree the one before read.
  if (reader->File() == nullptr || !reader->ReadHeader() || !reader->ReadMeasurementInfo() ||
      !reader->ReadEverythingButData()) {
    return 0;
  }
  mdf::IHeader* header = reader->Header();
  if (header == nullptr) return 0;
  (void)header->Author();
  (void)header->Description();
  for (mdf::IDataGroup* group : header->DataGroups()) {
    if (group == nullptr) continue;
    ReadGroupValues(*reader, *group);
    for (mdf::IChannelGroup* channelGroup : group->ChannelGroups()) {
      if (channelGroup != nullptr) ReadReductions(*reader, *channelGroup);
    }
  }
  for (const mdf::IAttachment* attachment : header->Attachments()) {
    if (attachment == nullptr) continue;
    test_support::MemoryStreamBuf sink;
    (void)reader->ExportAttachmentData(*attachment, sink);
  }
  return 0;
}
