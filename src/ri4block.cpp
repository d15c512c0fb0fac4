#include "ri4block.h"

namespace mdf::detail {

Ri4Block::~Ri4Block() = default;

uint64_t Ri4Block::Read(std::streambuf& buffer) {
  return ReadHeaderAndDataPosition(buffer, kKinds);
}

uint64_t Ri4Block::DataSize() const {
  return PlainDataSize();
}

}  // namespace mdf::detail
