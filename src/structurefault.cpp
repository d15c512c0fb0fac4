#include "structurefault.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "at4block.h"
#include "blocklinks.h"
#include "ca4block.h"
#include "cc4block.h"
#include "cg4block.h"
#include "ch4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "ev4block.h"
#include "fh4block.h"
#include "hd4block.h"
#include "idblock.h"
#include "si4block.h"
#include "sr4block.h"
#include "mdf/blockproperty.h"
#include "mdf/ichannel.h"
#include "mdf/idblockenums.h"
#include "mdf4file.h"

namespace mdf::detail {

namespace {

/// The repairs that count records: failed, the counts are not known.
constexpr uint16_t kCountFlags = static_cast<uint16_t>(UnfinalizedFlag::UpdateCgCount) |
                                 static_cast<uint16_t>(UnfinalizedFlag::UpdateVlsdDataLength) |
                                 static_cast<uint16_t>(UnfinalizedFlag::UpdateVlsdOffsetLength);

/// The blocks of the tree below block, and those that it shares with other
/// owners (conversions, sources), into pending; shared ones only the first
/// time one of their owners is met.
void AddChildren(const MdfBlock& block, std::vector<const MdfBlock*>& pending,
                 std::unordered_set<const MdfBlock*>& shared) {
  // Backwards, so that a list is checked in its own order.
  const auto add_if = [&pending](const auto& list, const auto& wanted) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (wanted(it->get())) {
        pending.push_back(it->get());
      }
    }
  };
  const auto add = [&add_if](const auto& list) {
    add_if(list, [](const MdfBlock*) { return true; });
  };
  // Plain data blocks are most of a long measurement's blocks, and all that
  // their kind asks is no links: only one that holds some is looked at.
  const auto add_data = [&add_if](const auto& list) {
    add_if(list, [](const MdfBlock* child) {
      return child != nullptr && (child->LinkCount() != 0 || !HoldsDataAlone(child->Kind()));
    });
  };
  const auto add_shared = [&pending, &shared](const MdfBlock* child) {
    if (child != nullptr && shared.insert(child).second) {
      pending.push_back(child);
    }
  };
  // Every block of a tree read from an MDF 4 file is of the class of its kind.
  const BlockKind kind = block.Kind();
  if (kind == MakeBlockKind('H', 'D')) {
    const auto& header = static_cast<const Hd4Block&>(block);
    add(header.Ch4());
    add(header.Ev4());
    add(header.Dg4());
    add(header.At4());
    add(header.Fh4());
    return;
  }
  if (kind == MakeBlockKind('C', 'H')) {
    for (const IChannelHierarchy* child : static_cast<const Ch4Block&>(block).ChannelHierarchies()) {
      pending.push_back(static_cast<const Ch4Block*>(child));
    }
    return;
  }
  if (kind == MakeBlockKind('C', 'C')) {
    const auto& conversion = static_cast<const Cc4Block&>(block);
    for (const auto& reference : conversion.References()) {
      if (reference && reference->Kind() == kind) {
        add_shared(reference.get());
      }
    }
    add_shared(static_cast<const Cc4Block*>(conversion.Inverse()));
    return;
  }
  if (kind == MakeBlockKind('C', 'A')) {
    add(static_cast<const Ca4Block&>(block).Compositions());
    return;
  }
  if (kind == MakeBlockKind('C', 'G')) {
    const auto& group = static_cast<const Cg4Block&>(block);
    add(group.Sr4());
    add(group.Cn4());
    add_shared(static_cast<const Si4Block*>(group.SourceInformation()));
    return;
  }
  if (kind == MakeBlockKind('C', 'N')) {
    const auto& channel = static_cast<const Cn4Block&>(block);
    add(channel.Compositions());
    add_data(channel.DataBlocks());
    add_shared(channel.Cc4());
    add_shared(static_cast<const Si4Block*>(channel.SourceInformation()));
    return;
  }
  if (kind == MakeBlockKind('D', 'G')) {
    const auto& group = static_cast<const Dg4Block&>(block);
    add(group.Cg4());
    add_data(group.DataBlocks());
    return;
  }
  if (kind == MakeBlockKind('S', 'R') || kind == MakeBlockKind('D', 'L') ||
      kind == MakeBlockKind('H', 'L') || kind == MakeBlockKind('L', 'D')) {
    add_data(static_cast<const DataListBlock&>(block).DataBlocks());
  }
}

/// Why a block of the tree does not hold the links and fields its kind and
/// fields give it (BlockShapeFault); the first in the order of the tree.
/// A list of pending blocks rather than recursion: the nesting came from the
/// file. Each block once: shared ones are met by many owners.
std::string ShapeFault(const Mdf4File& file) {
  const uint16_t version = file.Id().Version();
  std::unordered_set<const MdfBlock*> shared;
  std::vector<const MdfBlock*> pending{&file.Hd()};
  while (!pending.empty()) {
    const MdfBlock* block = pending.back();
    pending.pop_back();
    if (block == nullptr) {
      continue;
    }
    if (std::string fault = BlockShapeFault(*block, version); !fault.empty()) {
      return fault;
    }
    AddChildren(*block, pending, shared);
  }
  return {};
}

/// Why a group of the data group flagged as one of values of variable length
/// (VLSD) is none: such a group's records are the values of a channel of its
/// data group (Dg4Block::VlsdOwner, the rule writers write by), and it holds
/// no channels of its own.
/// Read as lengths and values, the records of a group of fixed records whose
/// flag a damage set are neither its channels' records nor any channel's
/// values. Empty when every such group is one.
std::string VlsdGroupFault(const Dg4Block& data_group) {
  for (const auto& group : data_group.Cg4()) {
    if (!group || !group->IsVlsd() || data_group.VlsdOwner(*group) != nullptr) {
      continue;
    }
    const std::string place = BlockAt(group->Kind(), group->FilePosition());
    if (!group->Cn4().empty()) {
      return place + ", flagged as a group of values of variable length (VLSD), holds " +
             CountOf(group->Cn4().size(), "channel") +
             ": the records of such a group are values of another group's channel";
    }
    return place + ", flagged as a group of values of variable length (VLSD), is named by " +
           "the data link of no channel of its data group: its records are values of none";
  }
  return {};
}

/// Why the blocks of the file cannot frame records at all: the links and
/// fields of a block, then what each group's records are. Where each channel
/// takes its value from them is its group's read's (ChannelValueFault): the
/// other groups read.
std::string BlocksFault(const Mdf4File& file) {
  // Links and fields first: what a block short of links holds is read from
  // them.
  std::string fault = ShapeFault(file);
  for (const auto& data_group : file.Hd().Dg4()) {
    if (fault.empty() && data_group) {
      fault = VlsdGroupFault(*data_group);
    }
  }
  return fault;
}

}  // namespace

std::string StructureFault(const Mdf4File& file, std::streambuf& buffer) {
  std::string fault = BlocksFault(file);
  // Then whether the records can be framed up to the counts.
  if (fault.empty() && (file.UnrepairedFlags() & kCountFlags) == 0) {
    for (const auto& data_group : file.Hd().Dg4()) {
      if (fault.empty() && data_group) {
        fault = data_group->CountsBeyondData(buffer);
      }
    }
  }
  return fault;
}

std::string ReadStructureFault(Mdf4File& file, std::streambuf& buffer) {
  const auto& data_groups = file.Hd().Dg4();
  for (const auto& data_group : data_groups) {
    if (data_group) {
      data_group->RecordsBeyondData({});
    }
  }
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  if (!file.IsFinalized(standard_flags, custom_flags)) {
    return StructureFault(file, buffer);
  }
  std::string fault = BlocksFault(file);
  if (!fault.empty()) {
    return fault;
  }
  for (const auto& data_group : data_groups) {
    if (data_group) {
      data_group->RecordsBeyondData(data_group->CountsBeyondData(buffer));
    }
  }
  return {};
}

}  // namespace mdf::detail
