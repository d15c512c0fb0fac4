#pragma once

namespace mdf {

class IChannel;
class IChannelGroup;
class IDataGroup;

/// A reference to a channel, a channel group or a data group of the file; on
/// disk the link triple (DG, CG, CN), a null member being link 0. The members
/// are not owned.
struct ElementReference {
  const IDataGroup* data_group = nullptr;
  const IChannelGroup* channel_group = nullptr;
  const IChannel* channel = nullptr;

  bool operator==(const ElementReference&) const = default;
};

}  // namespace mdf
