/*
 * Reads an RI block's header and data position and reports its plain data size. Writing goes to
 * KeepReadOnlyBlock.
 */
#include "ri4block.h"

#include "readonlyblock.h"

namespace mdf::detail {

Ri4Block::~Ri4Block() = default;

uint64_t Ri4Block::Read(std::streambuf& buffer) {
  return ReadHeaderAndDataPosition(buffer, kKinds);
}

uint64_t Ri4Block::DataSize() const {
  return PlainDataSize();
}

uint64_t Ri4Block::Write(std::streambuf& /*buffer*/) {
  return KeepReadOnlyBlock(*this, "RI");
}

}  // namespace mdf::detail
