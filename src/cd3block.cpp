#include "cd3block.h"

#include <algorithm>

#include "mdf3block.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kFixedSize = 8;
constexpr uint64_t kTripleSize = 12;
// Types from this value on are N-dimensional, N = type - kDimensional.
constexpr uint16_t kDimensional = 256;
}  // namespace

Cd3Block::Cd3Block() {
  block_id_ = "CD";
  version_ = 330;
}

uint64_t Cd3Block::Read(std::streambuf& buffer) {
  uint64_t count = ReadTypedHeader3(*this, buffer, "CD");
  count += ReadNumber(buffer, type_);
  count += ReadNumber(buffer, nof_dependencies_);
  dependencies_.clear();
  dimensions_.clear();
  if (type_ == 0 || (type_ > 2 && type_ < kDimensional)) {
    return count;
  }
  const uint64_t room = block_size_ > count ? block_size_ - count : 0;
  const uint64_t nof_triples = std::min<uint64_t>(nof_dependencies_, room / kTripleSize);
  dependencies_.reserve(nof_triples);
  for (uint64_t index = 0; index < nof_triples; ++index) {
    Dependency links{};
    for (uint32_t& link : links) {
      count += ReadNumber(buffer, link);
    }
    dependencies_.push_back(links);
  }
  if (type_ >= kDimensional) {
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

uint64_t Cd3Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_size_;
  }
  nof_dependencies_ = Count16(dependencies_.size(), "dependencies");
  block_id_ = "CD";
  block_size_ = BlockSize3(kFixedSize + kTripleSize * dependencies_.size() + 2 * dimensions_.size(),
                           "dependency block");
  block_length_ = block_size_;
  link_list_.clear();
  WriteHeader3(*this, buffer);
  WriteNumber(buffer, type_);
  WriteNumber(buffer, nof_dependencies_);
  for (const Dependency& links : dependencies_) {
    for (const uint32_t link : links) {
      WriteNumber(buffer, link);
    }
  }
  for (const uint16_t size : dimensions_) {
    WriteNumber(buffer, size);
  }
  return block_size_;
}

}  // namespace mdf::detail
