/*
 * Reads the composition tree of a channel or array from the file: either one CA block or a chain
 * of CN blocks, chosen by the kind of the first block. Each block's position is recorded in a
 * CompositionGuard, so a position met twice or nesting beyond kMaxDepth throws. The members'
 * ReadGuarded calls share the same guard, which makes the read recursive. Enter and Leave bracket
 * each level.
 */
#include "compositionreader.h"

#include <stdexcept>

#include "ca4block.h"
#include "cn4block.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace {

constexpr BlockKind kArray = MakeBlockKind('C', 'A');
constexpr BlockKind kChannel = MakeBlockKind('C', 'N');

}  // namespace

void CompositionGuard::Visit(int64_t position, BlockKind kind, const MdfBlock& from,
                             uint64_t link) {
  // emplace never overwrites, so added is false only for a position already read under this guard;
  // entry->second is then the kind recorded at that earlier visit.
  const auto [entry, added] = visited_.emplace(position, kind);
  if (!added) {
    // Link 0 of a channel is its next, of an array its composition.
    const bool next = from.Kind() == kChannel && link == Cn4Block::kLinkNext;
    ThrowLoopBack(next ? "The CN chain" : "Channel composition", from, link, entry->second,
                  position);
  }
}

void CompositionGuard::Enter() {
  if (depth_ >= kMaxDepth) {
    throw std::runtime_error("Channel composition nested too deep");
  }
  ++depth_;
}

void ReadComposition(MdfBlock& owner, std::streambuf& buffer, uint64_t link_index,
                     std::vector<std::unique_ptr<MdfBlock>>& list, CompositionGuard& guard) {
  const int64_t position = owner.Link(link_index);
  // A filled list means the composition was already read, and link 0 means there is none; both
  // return before Enter, so the depth is untouched.
  if (!list.empty() || position == 0) {
    return;
  }
  guard.Enter();
  // Leave runs in a destructor so that the depth drops again even when a nested read throws.
  struct Leave {
    CompositionGuard& guard;
    ~Leave() { guard.Leave(); }
  } leave{guard};

  static constexpr BlockKinds kCompositionKinds{"CA", "CN"};
  if (FollowLink(owner, link_index,
                 [&] { return ReadLinkedKind(buffer, position, kCompositionKinds); }) == kArray) {
    guard.Visit(position, kArray, owner, link_index);
    auto array = std::make_unique<Ca4Block>();
    array->Init(owner);
    // For an array owner the dynamic_cast yields null, so a nested array gets no parent channel.
    array->ParentChannel(dynamic_cast<Cn4Block*>(&owner));
    SetFilePosition(buffer, position);
    array->ReadGuarded(buffer, guard);
    list.push_back(std::move(array));
    return;
  }
  // A list of channels: each one's Read refuses a block of another kind.
  const MdfBlock* from = &owner;
  uint64_t link = link_index;
  // Example: the owner's link leads to A, whose next link leads to B, whose next link is 0; the
  // list becomes A, B. If B's next led back to A, Visit would name B and kLinkNext, which reports
  // a CN chain loop.
  for (int64_t next = position; next != 0;) {
    guard.Visit(next, kChannel, *from, link);
    auto channel = std::make_unique<Cn4Block>();
    channel->Init(owner);
    SetFilePosition(buffer, next);
    FollowLink(*from, link, [&] { channel->ReadGuarded(buffer, guard); });
    next = channel->Link(Cn4Block::kLinkNext);
    // from may keep pointing into the list because moving the unique_ptr does not move the channel
    // it owns.
    from = list.emplace_back(std::move(channel)).get();
    link = Cn4Block::kLinkNext;
  }
}

}  // namespace mdf::detail
