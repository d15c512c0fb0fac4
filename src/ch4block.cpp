#include "ch4block.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "blockchain.h"
#include "checkedchain.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "referencefinder.h"
#include "standingchange.h"

namespace {

constexpr uint64_t kLinkNext = 0;
constexpr uint64_t kLinkFirstChild = 1;
constexpr uint64_t kFirstElementLink = 4;
constexpr uint64_t kDataLength = 8;
/// The least a block takes, as the header counts the blocks of its chain.
constexpr uint64_t kMinLength = 24;

}  // namespace

namespace mdf::detail {

Ch4Block::Ch4Block() {
  block_id_ = "##CH";
}

IChannelHierarchy* Ch4Block::CreateChannelHierarchy() {
  auto child = std::make_unique<Ch4Block>();
  child->Init(*this);
  return children_.emplace_back(std::move(child)).get();
}

std::vector<IChannelHierarchy*> Ch4Block::ChannelHierarchies() const {
  std::vector<IChannelHierarchy*> list;
  list.reserve(children_.size());
  for (const auto& child : children_) {
    list.push_back(child.get());
  }
  return list;
}

const MdfBlock* Ch4Block::Find(int64_t index) const {
  for (const auto& child : children_) {
    if (const MdfBlock* block = child->Find(index)) {
      return block;
    }
  }
  return MdfBlock::Find(index);
}

void Ch4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next CH", ToHexString(Link(0)), "", BlockItemType::LinkItem);
  dest.emplace_back("First CH", ToHexString(Link(1)), "", BlockItemType::LinkItem);
  dest.emplace_back("Name TX", ToHexString(Link(2)), name_, BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(3)), Comment(), BlockItemType::LinkItem);
  // One row triple per element whose links the block holds: a count read
  // from a file may promise far more than there are.
  const uint64_t nof_links = link_list_.size();
  for (uint64_t element = 0; element < nof_elements_; ++element) {
    const uint64_t link = kFirstElementLink + 3 * element;
    if (link >= nof_links) {
      break;
    }
    dest.emplace_back("Reference DG", ToHexString(Link(link)), "", BlockItemType::LinkItem);
    dest.emplace_back("Reference CG", ToHexString(Link(link + 1)), "", BlockItemType::LinkItem);
    dest.emplace_back("Reference CN", ToHexString(Link(link + 2)), "", BlockItemType::LinkItem);
  }
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Nof Elements", std::to_string(nof_elements_));
  dest.emplace_back("Type", std::to_string(type_));
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

uint64_t Ch4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, kKinds);

  // Child and next links of a damaged file may lead back into the tree; every
  // node of one tree is read once at most. Each level of the tree is a level
  // of recursion here, so the depth is bounded as well.
  const auto* parent = dynamic_cast<const Ch4Block*>(parent_);
  const Ch4Block* top = parent != nullptr ? parent->top_ : this;
  top_ = top;
  depth_ = parent != nullptr ? parent->depth_ + 1 : 1;
  if (depth_ > kMaxDepth) {
    throw std::runtime_error("Channel hierarchy nests deeper than " + std::to_string(kMaxDepth) +
                             " levels");
  }
  if (top == this) {
    tree_positions_.clear();
  }
  if (!top->tree_positions_.insert(file_position_).second) {
    // Only a child meets its tree again (a top block starts a tree of its
    // own): the parent's last child read so far links here as its next, or,
    // before the first, the parent as its first child.
    const Ch4Block& from = parent->children_.empty() ? *parent : *parent->children_.back();
    ThrowLoopBack("Channel hierarchy", from,
                  parent->children_.empty() ? kLinkFirstChild : kLinkNext, Kind(), file_position_);
  }

  bytes += ReadNumber(buffer, nof_elements_);
  bytes += ReadNumber(buffer, type_);
  bytes += StepFilePosition(buffer, 3);
  name_ = ReadTx4(buffer, 2);
  ReadMdComment(buffer, 3);
  try {
    // A child that another node's chain holds too, in this tree or another,
    // or the header's chain, is refused as every block of two owners is.
    ReadCheckedChain(*this, buffer, children_, kLinkFirstChild, "CH", kMinLength);
  } catch (...) {
    if (top == this) {
      tree_positions_.clear();
    }
    throw;
  }
  if (top == this) {
    tree_positions_.clear();
  }
  stored_digest_ = FieldsDigest();
  return bytes;
}

uint64_t Ch4Block::FieldsDigest() const {
  FieldDigest digest;
  digest.Add(type_).Add(static_cast<uint64_t>(elements_.size()));
  for (const ElementReference& element : elements_) {
    digest.Add(reinterpret_cast<uintptr_t>(element.data_group))
        .Add(reinterpret_cast<uintptr_t>(element.channel_group))
        .Add(reinterpret_cast<uintptr_t>(element.channel));
  }
  return digest.Value();
}

void Ch4Block::CheckChanges() const {
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, name_.Text(), "its type or elements changed");
  }
  CheckChildChanges(children_);
}

int64_t Ch4Block::MemberLink(const IBlock* member) const {
  // A block of another file (or of no file) has a position there, not here.
  const auto* block = dynamic_cast<const MdfBlock*>(member);
  if (block == nullptr || block->HeaderBlock() != HeaderBlock() || block->Index() < 1) {
    return 0;
  }
  return block->Index();
}

void Ch4Block::WriteElementLinks(std::streambuf& buffer) {
  if (file_position_ > 0) {
    for (size_t element = 0; element < elements_.size(); ++element) {
      const ElementReference& reference = elements_[element];
      const IBlock* const members[3] = {reference.data_group, reference.channel_group,
                                        reference.channel};
      for (uint64_t member = 0; member < 3; ++member) {
        const uint64_t link = kFirstElementLink + 3 * element + member;
        // Links the node holds stand in the file: only those written as 0
        // for a block are still to be written.
        if (members[member] == nullptr || link >= link_list_.size() || link_list_[link] != 0) {
          continue;
        }
        if (const int64_t position = MemberLink(members[member]); position > 0) {
          UpdateLink(buffer, link, position);
          unwritten_links_.erase(link);
          continue;
        }
        if (!unwritten_links_.insert(link).second) {
          continue;
        }
        static constexpr const char* kMembers[3] = {"data group", "channel group", "channel"};
        const auto* block = dynamic_cast<const MdfBlock*>(members[member]);
        const bool of_file = block != nullptr && block->HeaderBlock() == HeaderBlock();
        MDF_ERROR() << "The CH block '" << name_.Text() << "' at " << ToHexString(file_position_)
                    << " drops its reference to a " << kMembers[member] << " (element "
                    << element << ", link " << link << "): "
                    << (of_file ? "the block is not written to the file"
                                : "the block is not one of this file");
      }
    }
  }
  for (const auto& child : children_) {
    if (child) {
      child->WriteElementLinks(buffer);
    }
  }
}

bool Ch4Block::HasUnwrittenReferences() const {
  return !unwritten_links_.empty() ||
         std::any_of(children_.begin(), children_.end(),
                     [](const auto& child) { return child && child->HasUnwrittenReferences(); });
}

void Ch4Block::FindReferencedBlocks(const ReferenceFinder& finder) {
  elements_.clear();
  const uint64_t nof_links = link_list_.size();
  for (uint64_t element = 0; element < nof_elements_; ++element) {
    const uint64_t link = kFirstElementLink + 3 * element;
    if (link >= nof_links) {
      break;  // the count comes from the file: only links that exist are visited
    }
    elements_.push_back(finder.FindElement(*this, link));
  }
  stored_digest_ = FieldsDigest();
  for (const auto& child : children_) {
    child->FindReferencedBlocks(finder);
  }
}

uint64_t Ch4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    WriteTx4(buffer, 2, name_);
    WriteMdComment(buffer, 3);
    WriteBlockChain(*this, buffer, children_, 1, ChainRewrite::All);
    return block_length_;
  }
  nof_elements_ = static_cast<uint32_t>(elements_.size());
  block_id_ = "##CH";
  link_list_.resize(kFirstElementLink + 3 * elements_.size(), 0);
  block_length_ = 24 + 8 * link_list_.size() + kDataLength;
  // Blocks not in the file yet are linked once they are (WriteElementLinks).
  for (size_t element = 0; element < elements_.size(); ++element) {
    const ElementReference& reference = elements_[element];
    const size_t link = kFirstElementLink + 3 * element;
    link_list_[link] = MemberLink(reference.data_group);
    link_list_[link + 1] = MemberLink(reference.channel_group);
    link_list_[link + 2] = MemberLink(reference.channel);
  }
  WriteTx4(buffer, 2, name_);
  WriteMdComment(buffer, 3);
  // The subtree goes first, so that the first-child link is known.
  WriteBlockChain(*this, buffer, children_, 1, ChainRewrite::None);

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_elements_);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteBytes(buffer, 3);
  UpdateBlockSize(buffer, bytes);
  stored_digest_ = FieldsDigest();
  return bytes;
}

}  // namespace mdf::detail
