#include "structurefault.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "at4block.h"
#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "fh4block.h"
#include "hd4block.h"
#include "mdf/blockproperty.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/idblockenums.h"
#include "mdf4file.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

/// The repairs that count records: failed, the counts are not known.
constexpr uint16_t kCountFlags = static_cast<uint16_t>(UnfinalizedFlag::UpdateCgCount) |
                                 static_cast<uint16_t>(UnfinalizedFlag::UpdateVlsdDataLength) |
                                 static_cast<uint16_t>(UnfinalizedFlag::UpdateVlsdOffsetLength);

/// Why a block read from the file holds fewer than the links its kind has
/// at the least, where the library reads what they lead to and writers link
/// what they add; empty when it holds them.
std::string FewerLinks(const MdfBlock& block, const char* kind, uint64_t links) {
  if (block.FilePosition() <= 0 || block.LinkCount() >= links) {
    return {};
  }
  return std::string("the ") + kind + " block at " + ToHexString(block.FilePosition()) + " holds " +
         std::to_string(block.LinkCount()) + " links where its kind has " + std::to_string(links) +
         ": what they lead to can be neither read nor linked";
}

template <typename List>
std::string FewerLinksInList(const List& list, const char* kind, uint64_t links) {
  for (const auto& block : list) {
    if (block) {
      if (std::string fault = FewerLinks(*block, kind, links); !fault.empty()) {
        return fault;
      }
    }
  }
  return {};
}

/// Why the bits of the channel do not lie within the data bytes of its
/// group's record, as the reader takes them (every element of an array whose
/// values its record holds, one after another); empty when they do. Virtual
/// channels take no bits of the record.
std::string ChannelOutsideRecord(const Cg4Block& group, const IChannel& channel) {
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
  const uint64_t data_bytes = group.NofDataBytes();
  const bool too_many = elements != 0 && bits > (kMax - start) / elements;
  const uint64_t end = too_many ? 0 : start + bits * elements;
  const uint64_t end_byte = end / 8 + (end % 8 != 0 ? 1 : 0);
  if (!too_many && end_byte <= data_bytes) {
    return {};
  }
  // Said only of a channel at fault: every channel of a file passes here.
  const std::string place = "the CN block at " + ToHexString(channel.Index());
  const std::string record = "the " + std::to_string(data_bytes) +
                             " data bytes of the records of the CG block at " +
                             ToHexString(group.FilePosition());
  if (too_many) {
    return place + " takes " + std::to_string(elements) + " values of " + std::to_string(bits) +
           " bits from bit " + std::to_string(start) + " of its record, past " + record;
  }
  return place + " takes bits up to byte " + std::to_string(end_byte) + " of its record, past " +
         record;
}

}  // namespace

std::string StructureFault(const Mdf4File& file, std::streambuf& buffer) {
  const Hd4Block& header = file.Hd();
  // Links first: what a block short of them holds is read from them.
  std::string fault = FewerLinks(header, "HD", 6);
  if (fault.empty()) {
    fault = FewerLinksInList(header.Fh4(), "FH", 2);
  }
  if (fault.empty()) {
    fault = FewerLinksInList(header.At4(), "AT", 4);
  }
  for (const auto& data_group : header.Dg4()) {
    if (!fault.empty() || !data_group) {
      continue;
    }
    fault = FewerLinks(*data_group, "DG", 4);
    for (const auto& group : data_group->Cg4()) {
      if (fault.empty() && group) {
        fault = FewerLinks(*group, "CG", 6);
      }
      for (const IChannel* channel : group ? group->Channels() : std::vector<IChannel*>()) {
        // The channels of an MDF 4 group, compositions included, are its CN
        // blocks: no cast that walks the class tree, once per channel.
        if (fault.empty() && channel != nullptr) {
          fault = FewerLinks(static_cast<const Cn4Block&>(*channel), "CN", 8);
        }
      }
    }
  }
  // Then the records: whether they can be framed at all, then where each
  // channel takes its value from them.
  if (fault.empty() && (file.UnrepairedFlags() & kCountFlags) == 0) {
    for (const auto& data_group : header.Dg4()) {
      if (fault.empty() && data_group) {
        fault = data_group->CountsBeyondData(buffer);
      }
    }
  }
  for (const auto& data_group : header.Dg4()) {
    if (!data_group) {
      continue;
    }
    for (const auto& group : data_group->Cg4()) {
      // The records of a VLSD group are values of another group's channel:
      // its own channels take no bits of them. A group of no records has no
      // value to take wrong (a writer whose measurement failed leaves one
      // whose record was never laid out).
      if (!fault.empty() || !group || group->IsVlsd() || group->NofSamples() == 0) {
        continue;
      }
      for (const IChannel* channel : group->Channels()) {
        if (fault.empty() && channel != nullptr) {
          fault = ChannelOutsideRecord(*group, *channel);
        }
      }
    }
  }
  return fault;
}

}  // namespace mdf::detail
