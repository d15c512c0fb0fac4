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

}  // namespace

std::string Channel3ValueFault(const IChannelGroup& group, const IChannel& channel) {
  const auto* cn = dynamic_cast<const Cn3Block*>(&channel);
  const auto* cg = dynamic_cast<const Cg3Block*>(&group);
  if (cn == nullptr || cg == nullptr || cn->FilePosition() <= 0) {
    return {};
  }
  std::string fault = DataTypeFault(*cn);
  // An integer wider than 64 bits reads as values none of which is valid,
  // each told so: nothing is read wrong.
  const bool wide_integer =
      IChannelConversion::IsIntegerDataType(cn->DataType()) && cn->BitCount() > kMaxIntegerBits;
  if (fault.empty() && !wide_integer) {
    fault = ChannelBitsFault(*cn);
  }
  // A group of no records has no value to take wrong.
  if (fault.empty() && cg->NofSamples() > 0) {
    fault = ChannelOutsideRecord(*cn, cg->RecordSize(), cg->FilePosition());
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
    for (const auto& channel : group->Cn3()) {
      if (!channel) {
        continue;
      }
      const std::string fault =
          ChannelOutsideRecord(*channel, group->RecordSize(), group->FilePosition());
      if (!fault.empty()) {
        return fault + "; " + BlockAt(data_group.Kind(), data_group.FilePosition()) +
               " frames the records of its " + CountOf(count, "channel group") +
               " by their sizes: none of them can be read";
      }
    }
  }
  return {};
}

}  // namespace mdf::detail
