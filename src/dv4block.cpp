#include "dv4block.h"

namespace mdf::detail {

Dv4Block::~Dv4Block() = default;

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

}  // namespace mdf::detail
