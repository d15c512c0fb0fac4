#include "blockindex.h"

#include <vector>

#include "at4block.h"
#include "cc4block.h"
#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "ev4block.h"
#include "hd4block.h"
#include "mdf/ichannel.h"

namespace mdf::detail {

BlockIndex::BlockIndex(const Hd4Block& header) {
  // In the order of the header's own search, which answers the first block it
  // meets at a position.
  header.ForEachChannelGroup([this](Dg4Block&, Cg4Block& channel_group) {
    for (IChannel* channel : channel_group.Channels()) {
      const auto* block = dynamic_cast<const Cn4Block*>(channel);
      if (block != nullptr) {
        Add(block);
        AddConversion(dynamic_cast<const MdfBlock*>(block->ChannelConversion()));
      }
    }
    Add(&channel_group);
  });
  for (const auto& data_group : header.Dg4()) {
    Add(data_group.get());
  }
  for (const auto& attachment : header.At4()) {
    Add(attachment.get());
  }
  for (const auto& event : header.Ev4()) {
    Add(event.get());
  }
}

const MdfBlock* BlockIndex::Find(int64_t index) const {
  const auto found = blocks_.find(index);
  return found != blocks_.end() ? found->second : nullptr;
}

uint64_t BlockIndex::Read(std::streambuf&) {
  return 0;
}

void BlockIndex::Add(const MdfBlock* block) {
  if (block != nullptr && block->Index() > 0) {
    blocks_.emplace(block->Index(), block);
  }
}

void BlockIndex::AddConversion(const MdfBlock* conversion) {
  // Conversion trees are bounded when they are read; a list keeps them off
  // the call stack all the same. Channels and tables share conversions: each
  // is added once, not once per path to it.
  std::vector<const MdfBlock*> pending{conversion};
  while (!pending.empty()) {
    const auto* block = dynamic_cast<const Cc4Block*>(pending.back());
    pending.pop_back();
    if (block == nullptr || !added_conversions_.insert(block).second) {
      continue;
    }
    Add(block);
    pending.push_back(dynamic_cast<const MdfBlock*>(block->Inverse()));
    for (const auto& reference : block->References()) {
      pending.push_back(reference.get());
    }
  }
}

}  // namespace mdf::detail
