#pragma once

// The blocks the library reads and never makes: the value and invalidation
// blocks of MDF 4.2 and their "LD" list. A file the writers open may hold
// them, and a write of the file passes over them.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

/// The Write of such a block: one that stands in the file is left where and as
/// it is, so that every link to it still leads to its data; one that is not in
/// the file has nothing the library could fill it with, and throws naming its
/// type. Returns the block length.
inline uint64_t KeepReadOnlyBlock(const MdfBlock& block, const char* type) {
  if (block.FilePosition() < 1) {
    throw std::runtime_error(std::string("A new ") + type +
                             " block cannot be written: the library only reads that kind");
  }
  return block.BlockLength();
}

}  // namespace mdf::detail
