/*
 * Resolves one link of a block to a block already read, and checks its kind against what the link
 * allows. Find asks the block tree for the position. When the tree does not know it, the kind
 * found in the file itself decides. FindElement applies Find to three consecutive links.
 */
#include "referencefinder.h"

#include <exception>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

ReferenceFinder::ReferenceFinder(const MdfBlock& blocks, std::streambuf& file)
    : blocks_(blocks), file_(file) {}

const MdfBlock* ReferenceFinder::Find(const MdfBlock& holder, uint64_t link_index,
                                      const BlockKinds& allowed) const {
  const int64_t link = holder.Link(link_index);
  if (link == 0) {
    return nullptr;
  }
  const MdfBlock* found = nullptr;
  // A throwing search is treated as not found.
  try {
    found = blocks_.Find(link);
  } catch (const std::exception&) {
    // A search that fails finds nothing: the file tells what lies there.
  }
  return FollowLink(holder, link_index, [&]() -> const MdfBlock* {
    if (found != nullptr) {
      CheckBlockKind(link, KindOfId(found->BlockId(), true), allowed);
      return found;
    }
    // Checks the kind stored at that place in the file; an allowed block there yields null.
    ReadLinkedKind(file_, link, allowed);
    return nullptr;
  });
}

ElementReference ReferenceFinder::FindElement(const MdfBlock& owner, uint64_t first_link) const {
  ElementReference element;
  // dynamic_cast gives null when the block found does not implement the interface.
  element.data_group = dynamic_cast<const IDataGroup*>(Find(owner, first_link, kDataGroup));
  element.channel_group =
      dynamic_cast<const IChannelGroup*>(Find(owner, first_link + 1, kChannelGroup));
  element.channel = dynamic_cast<const IChannel*>(Find(owner, first_link + 2, kChannel));
  return element;
}

}  // namespace mdf::detail
