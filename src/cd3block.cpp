/*
 * Reads an MDF 3 "CD" dependency block. After the header it takes the dependency type and count.
 * Types 1, 2 and the N-dimensional types from 256 on then read link triples, each link checked as
 * it is read. N-dimensional types follow them with up to N 16-bit dimension sizes. Type 0 and
 * types 3 to 255 stop after the count.
 */
#include "cd3block.h"

#include <algorithm>
#include <string>

#include "filereadstate.h"
#include "mdf3block.h"

namespace mdf::detail {

namespace {
// Each dependency is three 32-bit links.
constexpr uint64_t kTripleSize = 12;
// Types from this value on are N-dimensional, N = type - kDimensional.
constexpr uint16_t kDimensional = 256;
}  // namespace

Cd3Block::Cd3Block() {
  block_id_ = "CD";
  version_ = 330;
}

uint64_t Cd3Block::Read(std::streambuf& buffer) {
  uint64_t count = ReadHeader3(buffer, kKinds);
  CountSharedBytes(*this, buffer, block_size_);
  count += ReadNumber(buffer, type_);
  count += ReadNumber(buffer, nof_dependencies_);
  // Cleared before the type is looked at, so a second read never keeps lists from the first.
  dependencies_.clear();
  dimensions_.clear();
  if (type_ == 0 || (type_ > 2 && type_ < kDimensional)) {
    return count;
  }
  // Bytes the block has left after what was read. It is zero when the count already reaches the
  // block size, which avoids an unsigned wrap. Example: 30 bytes left and a count of 5 read only 2
  // triples (30 / 12).
  const uint64_t room = block_size_ > count ? block_size_ - count : 0;
  const uint64_t nof_triples = std::min<uint64_t>(nof_dependencies_, room / kTripleSize);
  dependencies_.reserve(nof_triples);
  for (uint64_t index = 0; index < nof_triples; ++index) {
    Dependency links{};
    for (uint32_t& link : links) {
      count += ReadNumber(buffer, link);
      CheckLink(buffer, link, "dependency " + std::to_string(index));
    }
    dependencies_.push_back(links);
  }
  if (type_ >= kDimensional) {
    // Each size takes 2 bytes. Example: type 258 asks for 2 sizes, but 3 bytes left give only 1.
    const uint64_t left = block_size_ > count ? (block_size_ - count) / 2 : 0;
    const uint64_t nof_dimensions = std::min<uint64_t>(type_ - kDimensional, left);
    dimensions_.reserve(nof_dimensions);
    for (uint64_t index = 0; index < nof_dimensions; ++index) {
      uint16_t size = 0;
      count += ReadNumber(buffer, size);
      dimensions_.push_back(size);
    }
  }
  return count;
}

}  // namespace mdf::detail
