/*
 * The RD block is only read: its header, then the place of its data in the file.
 */
#include "rd4block.h"

namespace mdf::detail {

Rd4Block::~Rd4Block() = default;

uint64_t Rd4Block::Read(std::streambuf& buffer) {
  return ReadHeaderAndDataPosition(buffer, kKinds);
}

uint64_t Rd4Block::DataSize() const {
  return PlainDataSize();
}

}  // namespace mdf::detail
