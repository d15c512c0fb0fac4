/*
 * Reads the DI block's header and data position through the shared helpers, passing kKinds so that
 * only a DI block is accepted. Writing hands the block to KeepReadOnlyBlock.
 */
#include "di4block.h"

#include "readonlyblock.h"

namespace mdf::detail {

Di4Block::~Di4Block() = default;

// The listing adds only the data size to the common header items; the invalidation bits themselves
// are not shown.
void Di4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  AppendDataSizeProperty(dest);
}

uint64_t Di4Block::Read(std::streambuf& buffer) {
  return ReadHeaderAndDataPosition(buffer, kKinds);
}

uint64_t Di4Block::DataSize() const {
  return PlainDataSize();
}

uint64_t Di4Block::Write(std::streambuf& /*buffer*/) {
  return KeepReadOnlyBlock(*this, "DI");
}

}  // namespace mdf::detail
