#pragma once

#include <cstdint>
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
/// channel group; null for a data type without an observer type. A channel
/// of an MDF 4 file whose version does not define its data type gets one
/// that reads no valid value, so that the read of its data group fails with
/// the reason. Throws std::runtime_error when the group's sample count cannot
/// be right (see detail::ChannelObserver).
std::unique_ptr<IChannelObserver> CreateChannelObserver(const IDataGroup& data_group,
                                                        const IChannelGroup& channel_group,
                                                        const IChannel& channel);

/// An observer as CreateChannelObserver makes it, but keeping a window of
/// nof_samples samples (sample s in slot s modulo nof_samples) whatever the
/// channel group counts, and not attached to the data group: its owner hands
/// it records itself (OnSample) and reads them back with the getters while
/// they are in the window. With one sample it decodes one record at a time,
/// with the value types and conversions of the observers. nof_samples must
/// not be 0.
std::unique_ptr<IChannelObserver> CreateDetachedChannelObserver(const IDataGroup& data_group,
                                                                const IChannelGroup& channel_group,
                                                                const IChannel& channel,
                                                                uint64_t nof_samples);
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
