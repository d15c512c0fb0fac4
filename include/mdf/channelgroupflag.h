#pragma once

#include <cstdint>

namespace mdf {

/// Bits of a channel group's flags.
enum class ChannelGroupFlag : uint16_t {
  Vlsd = 0x0001,           ///< The group's records are variable-length values of a channel.
  BusEvent = 0x0002,       ///< The group holds bus events.
  PlainBusEvent = 0x0004,  ///< The bus events use the plain layout.
  RemoteMaster = 0x0008,   ///< The block has a seventh link, to a remote master.
};

}  // namespace mdf
