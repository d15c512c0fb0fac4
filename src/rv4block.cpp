/*
 * Reads an RV block's header and data position and reports its plain data size. Writing goes to
 * KeepReadOnlyBlock.
 */
#include "rv4block.h"

#include "readonlyblock.h"

namespace mdf::detail {

Rv4Block::~Rv4Block() = default;

uint64_t Rv4Block::Read(std::streambuf& buffer) {
  return ReadHeaderAndDataPosition(buffer, kKinds);
}

uint64_t Rv4Block::DataSize() const {
  return PlainDataSize();
}

uint64_t Rv4Block::Write(std::streambuf& /*buffer*/) {
  return KeepReadOnlyBlock(*this, "RV");
}

}  // namespace mdf::detail
