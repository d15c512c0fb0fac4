#include "rv4block.h"

namespace mdf::detail {

Rv4Block::~Rv4Block() = default;

uint64_t Rv4Block::Read(std::streambuf& buffer) {
  return ReadHeaderAndDataPosition(buffer, kKinds);
}

uint64_t Rv4Block::DataSize() const {
  return PlainDataSize();
}

}  // namespace mdf::detail
