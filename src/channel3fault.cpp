#include "channel3fault.h"

#include <algorithm>

#include "blockkinds.h"
#include "cc3block.h"
#include "cg3block.h"
#include "channelbitsfault.h"
#include "cn3block.h"
#include "dg3block.h"
#include "mdf/ichannelconversion.h"
#include "mdf/mdf3enums.h"

namespace mdf::detail {

namespace {

using Type3 = Mdf3DataType;

constexpr uint16_t kLastDataType = static_cast<uint16_t>(Type3::DoubleLe);
constexpr uint32_t kMaxIntegerBits = 64;

std::string ChannelAt(const Cn3Block& channel) {
  return BlockAt(channel.Kind(), channel.FilePosition());
}

std::string DataTypeFault(const Cn3Block& channel) {
  const uint16_t type = channel.SignalType();
  if (type > kLastDataType) {
    return ChannelAt(channel) + " has the data type " + std::to_string(type) +
           ", which MDF 3 does not define: its values cannot be read";
  }
  // Their bytes are no IEEE floats: read as such, every value would be wrong.
  if (type >= static_cast<uint16_t>(Type3::VaxFFloat) &&
      type <= static_cast<uint16_t>(Type3::VaxDFloat)) {
    return ChannelAt(channel) + " has the data type " + std::to_string(type) +
           ", a VAX float, which the library does not read: its values cannot be read";
  }
  return {};
}

/// A date or time conversion reads the CANopen date or time of a byte
/// array; of any other channel it would pass the raw values on as its own.
std::string DateTimeFault(const Cn3Block& channel, const Cc3Block& conversion) {
  const auto type = static_cast<Mdf3ConversionType>(conversion.Type3());
  if ((type != Mdf3ConversionType::Date && type != Mdf3ConversionType::Time) ||
      channel.SignalType() == static_cast<uint16_t>(Type3::ByteArray)) {
    return {};
  }
  return BlockAt(conversion.Kind(), conversion.FilePosition()) + ", a " +
         (type == Mdf3ConversionType::Date ? "date" : "time") + " conversion, converts " +
         ChannelAt(channel) + ", which is no byte array: the values it converts cannot be read";
}

/// ChannelBitsFault as MDF 3 reads a channel: an integer wider than 64 bits
/// reads as values none of which is valid, each told so, so that nothing is
/// read wrong.
std::string Channel3BitsFault(const IChannel& channel) {
  const bool wide_integer = IChannelConversion::IsIntegerDataType(channel.DataType()) &&
                            channel.BitCount() > kMaxIntegerBits;
  return wide_integer ? std::string() : ChannelBitsFault(channel);
}

}  // namespace

std::string Channel3ValueFault(const IChannelGroup& /*group*/, const IChannel& channel) {
  const auto* cn = dynamic_cast<const Cn3Block*>(&channel);
  if (cn == nullptr || cn->FilePosition() <= 0) {
    return {};
  }
  std::string fault = DataTypeFault(*cn);
  if (fault.empty()) {
    fault = Channel3BitsFault(*cn);
  }
  const auto* conversion = dynamic_cast<const Cc3Block*>(cn->ChannelConversion());
  if (fault.empty() && conversion == nullptr) {
    fault = cn->ConversionLinkFault();
  }
  if (fault.empty() && conversion != nullptr && conversion->FilePosition() > 0) {
    fault = conversion->Fault();
    if (fault.empty()) {
      fault = DateTimeFault(*cn, *conversion);
    }
  }
  return fault;
}

std::string Group3FramingFault(const IChannelGroup& group) {
  const auto* cg = dynamic_cast<const Cg3Block*>(&group);
  // A group of no records has no value to take wrong.
  if (cg == nullptr || cg->FilePosition() <= 0 || cg->NofSamples() == 0) {
    return {};
  }
  return RecordsOutOfStep(*cg, cg->RecordSize(), cg->FilePosition(), &Channel3BitsFault);
}

std::string Reduced3FramingFault(const IChannelGroup& group) {
  std::string fault = Group3FramingFault(group);
  // A group of no records takes no bytes of its data group's.
  if (!fault.empty() || group.NofSamples() == 0) {
    return fault;
  }
  const auto* data_group = dynamic_cast<const Dg3Block*>(group.DataGroup());
  return data_group != nullptr ? data_group->RecordsBeyondData() : std::string();
}

std::string RecordFramingFault(const Dg3Block& data_group) {
  const Dg3Block::Cg3List& groups = data_group.Cg3();
  const auto count = static_cast<uint64_t>(std::count_if(
      groups.begin(), groups.end(), [](const auto& group) { return group != nullptr; }));
  if (count < 2) {
    return {};
  }
  for (const auto& group : groups) {
    if (!group || group->NofSamples() == 0) {
      continue;
    }
    const std::string fault = FirstChannelOutsideRecord(*group, group->RecordSize(),
                                                        group->FilePosition(), &Channel3BitsFault);
    if (!fault.empty()) {
      return fault + "; " + BlockAt(data_group.Kind(), data_group.FilePosition()) +
             " frames the records of its " + CountOf(count, "channel group") +
             " by their sizes: none of them can be read";
    }
  }
  return {};
}

}  // namespace mdf::detail
