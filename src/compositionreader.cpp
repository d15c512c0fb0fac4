#include "compositionreader.h"

#include <stdexcept>

#include "ca4block.h"
#include "cn4block.h"
#include "mdfblock.h"

namespace mdf::detail {

void CompositionGuard::Visit(int64_t position) {
  if (!visited_.insert(position).second) {
    throw std::runtime_error("Channel composition loops back to an earlier block");
  }
}

void CompositionGuard::Enter() {
  if (depth_ >= kMaxDepth) {
    throw std::runtime_error("Channel composition nested too deep");
  }
  ++depth_;
}

void ReadComposition(MdfBlock& owner, std::streambuf& buffer, int64_t position,
                     std::vector<std::unique_ptr<MdfBlock>>& list, CompositionGuard& guard) {
  if (!list.empty() || position == 0) {
    return;
  }
  guard.Enter();
  struct Leave {
    CompositionGuard& guard;
    ~Leave() { guard.Leave(); }
  } leave{guard};

  static constexpr BlockKinds kCompositionKinds{"CA", "CN"};
  if (ReadLinkedKind(buffer, position, kCompositionKinds) == MakeBlockKind('C', 'A')) {
    auto array = std::make_unique<Ca4Block>();
    array->Init(owner);
    array->ParentChannel(dynamic_cast<Cn4Block*>(&owner));
    SetFilePosition(buffer, position);
    array->ReadGuarded(buffer, guard);
    list.push_back(std::move(array));
    return;
  }
  // A list of channels: each one's Read refuses a block of another kind.
  for (int64_t next = position; next != 0;) {
    auto channel = std::make_unique<Cn4Block>();
    channel->Init(owner);
    SetFilePosition(buffer, next);
    channel->ReadGuarded(buffer, guard);
    next = channel->Link(Cn4Block::kLinkNext);
    list.push_back(std::move(channel));
  }
}

}  // namespace mdf::detail
