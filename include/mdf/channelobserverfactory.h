#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannelobserver.h"

namespace mdf {

class IChannel;
class IChannelGroup;
class IDataGroup;

/// Observers made by the factory; the caller owns them. Destroying an entry
/// detaches its observer from the data group, so the list must go before the
/// data group does.
using ChannelObserverList = std::vector<std::unique_ptr<IChannelObserver>>;

/// The observer whose value type fits the channel's data type and value
/// width, attached to the data group with storage for every sample of the
/// channel group; null for a data type without an observer type. Throws
/// std::runtime_error when the group's sample count cannot be right (see
/// detail::ChannelObserver).
std::unique_ptr<IChannelObserver> CreateChannelObserver(const IDataGroup& data_group,
                                                        const IChannelGroup& channel_group,
                                                        const IChannel& channel);

/// The observer of the channel of that name (ASCII case ignored); among
/// several, the one in the group with the most samples, the later one on a
/// tie. Null when no channel has that name.
std::unique_ptr<IChannelObserver> CreateChannelObserver(const IDataGroup& data_group,
                                                        const std::string& channel_name);

/// One entry per channel of the group, a null entry for a channel without an
/// observer type.
void CreateChannelObserversForChannelGroup(const IDataGroup& data_group,
                                           const IChannelGroup& channel_group,
                                           ChannelObserverList& dest);

/// The entries of every channel group that has samples.
void CreateChannelObserversForDataGroup(const IDataGroup& data_group, ChannelObserverList& dest);

}  // namespace mdf
