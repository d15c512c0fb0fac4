#include "mdf/channelobserverfactory.h"

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/channelobserver.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"

namespace mdf {

namespace {

template <typename T>
std::unique_ptr<IChannelObserver> Make(const IDataGroup& data_group,
                                       const IChannelGroup& channel_group,
                                       const IChannel& channel) {
  return std::make_unique<detail::ChannelObserver<T>>(data_group, channel_group, channel);
}

}  // namespace

std::unique_ptr<IChannelObserver> CreateChannelObserver(const IDataGroup& data_group,
                                                        const IChannelGroup& channel_group,
                                                        const IChannel& channel) {
  // The width of one value. A channel's bit count, and so its data bytes,
  // is that of one array element: the elements lie bit count apart in the
  // record. Dividing by the array size again would pick a type too narrow for
  // the values (an array of three 16-bit signed values would become int8_t).
  const uint64_t width = channel.DataBytes();

  switch (static_cast<ChannelDataType>(channel.DataType())) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      switch (width) {
        case 1:
          return Make<uint8_t>(data_group, channel_group, channel);
        case 2:
          return Make<uint16_t>(data_group, channel_group, channel);
        case 4:
          return Make<uint32_t>(data_group, channel_group, channel);
        default:
          return Make<uint64_t>(data_group, channel_group, channel);
      }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      if (width <= 1) {
        return Make<int8_t>(data_group, channel_group, channel);
      }
      if (width == 2) {
        return Make<int16_t>(data_group, channel_group, channel);
      }
      if (width <= 4) {
        return Make<int32_t>(data_group, channel_group, channel);
      }
      return Make<int64_t>(data_group, channel_group, channel);
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      if (width <= 4) {
        return Make<float>(data_group, channel_group, channel);
      }
      return Make<double>(data_group, channel_group, channel);
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
      return Make<std::string>(data_group, channel_group, channel);
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return Make<std::vector<uint8_t>>(data_group, channel_group, channel);
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime:
      return Make<uint64_t>(data_group, channel_group, channel);
    default:
      return {};
  }
}

std::unique_ptr<IChannelObserver> CreateChannelObserver(const IDataGroup& data_group,
                                                        const std::string& channel_name) {
  const IChannelGroup* found_group = nullptr;
  const IChannel* found_channel = nullptr;
  uint64_t most_samples = 0;
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    if (group == nullptr) {
      continue;
    }
    for (const IChannel* channel : group->Channels()) {
      if (channel == nullptr || CompareNoCase(channel->Name().c_str(), channel_name.c_str()) != 0) {
        continue;
      }
      if (group->NofSamples() >= most_samples) {
        most_samples = group->NofSamples();
        found_group = group;
        found_channel = channel;
      }
    }
  }
  if (found_channel == nullptr) {
    return {};
  }
  return CreateChannelObserver(data_group, *found_group, *found_channel);
}

void CreateChannelObserversForChannelGroup(const IDataGroup& data_group,
                                           const IChannelGroup& channel_group,
                                           ChannelObserverList& dest) {
  for (const IChannel* channel : channel_group.Channels()) {
    if (channel != nullptr) {
      dest.push_back(CreateChannelObserver(data_group, channel_group, *channel));
    }
  }
}

void CreateChannelObserversForDataGroup(const IDataGroup& data_group, ChannelObserverList& dest) {
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    if (group != nullptr && group->NofSamples() > 0) {
      CreateChannelObserversForChannelGroup(data_group, *group, dest);
    }
  }
}

}  // namespace mdf
