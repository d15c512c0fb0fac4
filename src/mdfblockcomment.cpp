#include "mdfblock.h"

// Comment handling of the block base. The TX/MD block classes are not in the
// library yet: until they are, blocks carry no comment.

namespace mdf::detail {

std::string MdfBlock::Comment() const {
  return {};
}

IMetaData* MdfBlock::CreateMetaData() {
  return nullptr;
}

IMetaData* MdfBlock::MetaData() const {
  return nullptr;
}

}  // namespace mdf::detail
