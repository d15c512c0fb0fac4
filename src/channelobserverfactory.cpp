#include "mdf/channelobserverfactory.h"

#include <cstdint>
#include <string>
#include <vector>

#include "blocklinks.h"
#include "cn4block.h"
#include "mdf/channelobserver.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"

namespace mdf {

namespace {

/// The observer of the channel's value type, made by make.template
/// operator()<T>(); null for a data type without an observer type.
template <typename Make>
std::unique_ptr<IChannelObserver> ByValueType(const IChannel& channel, const Make& make) {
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
          return make.template operator()<uint8_t>();
        case 2:
          return make.template operator()<uint16_t>();
        case 4:
          return make.template operator()<uint32_t>();
        default:
          return make.template operator()<uint64_t>();
      }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      if (width <= 1) {
        return make.template operator()<int8_t>();
      }
      if (width == 2) {
        return make.template operator()<int16_t>();
      }
      if (width <= 4) {
        return make.template operator()<int32_t>();
      }
      return make.template operator()<int64_t>();
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      if (width <= 4) {
        return make.template operator()<float>();
      }
      return make.template operator()<double>();
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
      return make.template operator()<std::string>();
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return make.template operator()<std::vector<uint8_t>>();
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime:
      return make.template operator()<uint64_t>();
    default:
      return {};
  }
}

/// Whether the channel is one of an MDF 4 file whose version does not define
/// its data type.
bool HasUndefinedDataType(const IChannel& channel) {
  const auto* cn = dynamic_cast<const detail::Cn4Block*>(&channel);
  return cn != nullptr && !detail::DataTypeFault(*cn, cn->Version()).empty();
}

}  // namespace

std::unique_ptr<IChannelObserver> CreateChannelObserver(const IDataGroup& data_group,
                                                        const IChannelGroup& channel_group,
                                                        const IChannel& channel) {
  const auto make = [&]<typename T>() -> std::unique_ptr<IChannelObserver> {
    return std::make_unique<detail::ChannelObserver<T>>(data_group, channel_group, channel);
  };
  if (std::unique_ptr<IChannelObserver> observer = ByValueType(channel, make)) {
    return observer;
  }
  // No value type, but no data type either: attached, it makes the read of its group fail with
  // the reason, where no observer would pass for a channel that was not asked for. Its values
  // read as not valid.
  if (HasUndefinedDataType(channel)) {
    return make.template operator()<uint64_t>();
  }
  return {};
}

std::unique_ptr<IChannelObserver> CreateDetachedChannelObserver(const IDataGroup& data_group,
                                                                const IChannelGroup& channel_group,
                                                                const IChannel& channel,
                                                                uint64_t nof_samples) {
  return ByValueType(channel, [&]<typename T>() -> std::unique_ptr<IChannelObserver> {
    return std::make_unique<detail::ChannelObserver<T>>(data_group, channel_group, channel,
                                                        nof_samples);
  });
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
