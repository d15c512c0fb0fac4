/*
 * Reads the DV block's header and data position through the shared helpers, accepting only kKinds.
 * Writing hands the block to KeepReadOnlyBlock.
 */
#include "dv4block.h"

#include "readonlyblock.h"

namespace mdf::detail {

Dv4Block::~Dv4Block() = default;

// The listing adds only the data size to the common header items.
void Dv4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  AppendDataSizeProperty(dest);
}

uint64_t Dv4Block::Read(std::streambuf& buffer) {
  return ReadHeaderAndDataPosition(buffer, kKinds);
}

uint64_t Dv4Block::DataSize() const {
  return PlainDataSize();
}

uint64_t Dv4Block::Write(std::streambuf& /*buffer*/) {
  return KeepReadOnlyBlock(*this, "DV");
}

}  // namespace mdf::detail
