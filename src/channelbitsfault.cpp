#include "channelbitsfault.h"

#include <limits>

#include "mdf/blockproperty.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"

namespace mdf::detail {

std::string ChannelBitsFault(const IChannel& channel) {
  const auto type = static_cast<ChannelType>(channel.Type());
  // Their values are the records' numbers: nothing of the record says them.
  if (type == ChannelType::VirtualMaster || type == ChannelType::VirtualData) {
    return {};
  }
  const auto place = [&channel] { return "the CN block at " + ToHexString(channel.Index()); };
  constexpr uint16_t kLastBit = 7;
  if (channel.BitOffset() > kLastBit) {
    return place() + " has the bit offset " + std::to_string(channel.BitOffset()) +
           ", where a value begins at bit 0 to 7 of its first byte: its values cannot be read";
  }
  const uint32_t bits = channel.BitCount();
  const auto bit_count = [&place, bits](const char* what, const char* takes) {
    return place() + ", " + what + ", has a bit count of " + std::to_string(bits) + ", where " +
           takes + ": its values cannot be read";
  };
  constexpr uint32_t kMaxIntegerBits = 64;
  // Its record holds the offset of its value in the signal data: an
  // unsigned integer, whatever the type of the value, that the value's
  // reader takes in whole bytes.
  if (type == ChannelType::Vlsd) {
    return bits == 0 || bits > kMaxIntegerBits || bits % 8 != 0
               ? bit_count("a VLSD channel",
                           "the offset of its value in its signal data takes 1 to 8 whole bytes")
               : std::string();
  }
  // Floats, texts and bytes are read from whole bytes: one that begins
  // inside its byte would be read from the bits in front of it.
  const auto whole_bytes = [&place, &channel](const char* what) {
    return place() + ", " + what + ", has the bit offset " + std::to_string(channel.BitOffset()) +
           ", where its value begins at the first bit of its first byte: its values cannot be "
           "read";
  };
  const auto bytes = [&](const char* what) {
    if (channel.BitOffset() != 0) {
      return whole_bytes(what);
    }
    return bits == 0 || bits % 8 != 0 ? bit_count(what, "its value takes whole bytes, 1 or more")
                                      : std::string();
  };
  switch (static_cast<ChannelDataType>(channel.DataType())) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      return bits == 0 || bits > kMaxIntegerBits
                 ? bit_count("an integer", "an integer takes 1 to 64 bits")
                 : std::string();
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      // Half precision is MDF 4.2's; writers of earlier versions use it too
      // (in MDF 3 under any float type, asammdf under the double type), and
      // it reads as it does there. The bit count says the width, whichever
      // float type the channel names.
      if (bits != 16 && bits != 32 && bits != 64) {
        return bit_count("a float", "a float takes 16, 32 or 64 bits");
      }
      return channel.BitOffset() != 0 ? whole_bytes("a float") : std::string();
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
      return bytes("a text");
    case ChannelDataType::ByteArray:
      return bytes("a byte array");
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return bytes("a MIME value");
    default:
      // CANopen dates and times take their fixed bytes whatever the count
      // says.
      return {};
  }
}

std::string ChannelOutsideRecord(const IChannel& channel, uint64_t data_bytes,
                                 int64_t group_position) {
  const auto type = static_cast<ChannelType>(channel.Type());
  if (type == ChannelType::VirtualMaster || type == ChannelType::VirtualData) {
    return {};
  }
  const IChannelArray* array = channel.ChannelArray();
  const uint64_t elements =
      array != nullptr && array->Storage() == static_cast<uint8_t>(ArrayStorage::CnTemplate)
          ? channel.ArraySize()
          : 1;
  const uint64_t start = 8 * uint64_t{channel.ByteOffset()} + channel.BitOffset();
  const uint64_t bits = channel.BitCount();
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const bool too_many = elements != 0 && bits > (kMax - start) / elements;
  const uint64_t end = too_many ? 0 : start + bits * elements;
  const uint64_t end_byte = end / 8 + (end % 8 != 0 ? 1 : 0);
  if (!too_many && end_byte <= data_bytes) {
    return {};
  }
  // Said only of a channel at fault: every channel passes here.
  const std::string place = "the CN block at " + ToHexString(channel.Index());
  const std::string record = "the " + std::to_string(data_bytes) +
                             " data bytes of the records of the CG block at " +
                             ToHexString(group_position);
  if (too_many) {
    return place + " takes " + std::to_string(elements) + " values of " + std::to_string(bits) +
           " bits from bit " + std::to_string(start) + " of its record, past " + record;
  }
  return place + " takes bits up to byte " + std::to_string(end_byte) + " of its record, past " +
         record;
}

std::string FirstChannelOutsideRecord(const IChannelGroup& group, uint64_t data_bytes,
                                      int64_t group_position, ChannelBitsCheck bits_fault) {
  for (const IChannel* channel : group.Channels()) {
    // A channel not in a file yet is laid out by its writer.
    if (channel == nullptr || channel->Index() <= 0) {
      continue;
    }
    std::string fault = ChannelOutsideRecord(*channel, data_bytes, group_position);
    // Asked of a channel past the record alone: every channel passes here.
    if (!fault.empty() && bits_fault(*channel).empty()) {
      return fault;
    }
  }
  return {};
}

std::string RecordsOutOfStep(const IChannelGroup& group, uint64_t data_bytes,
                             int64_t group_position, ChannelBitsCheck bits_fault) {
  std::string fault = FirstChannelOutsideRecord(group, data_bytes, group_position, bits_fault);
  if (!fault.empty()) {
    fault +=
        ": the record size or the channel's place is wrong, and nothing tells which, so "
        "none of the group's records can be read";
  }
  return fault;
}

}  // namespace mdf::detail
