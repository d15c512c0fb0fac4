/*
 * Builds and writes an SD block of length-prefixed values. A map from value bytes to offset
 * removes duplicates when values are appended, and DataReplaced empties that map so it never hands
 * out offsets into data that was replaced.
 */
#include "sd4block.h"

#include <limits>
#include <stdexcept>

namespace mdf::detail {

Sd4Block::~Sd4Block() = default;

uint64_t Sd4Block::Read(std::streambuf& buffer) {
  return ReadHeaderAndDataPosition(buffer, kKinds);
}

uint64_t Sd4Block::Write(std::streambuf& buffer) {
  // A block already in the file is not written again, and its stored length is returned as the
  // bytes it takes.
  if (file_position_ > 0) {
    return block_length_;
  }
  block_id_ = "##SD";
  link_list_.clear();
  // The header is 24 bytes, with the link list emptied above, so two 5-byte values give a block
  // length of 24 + 10 = 34.
  block_length_ = 24 + data_.size();
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteByte(buffer, data_);
  return bytes;
}

uint64_t Sd4Block::DataSize() const {
  return PlainDataSize();
}

uint64_t Sd4Block::AppendData(const std::vector<uint8_t>& bytes) {
  if (const auto found = value_map_.find(bytes); found != value_map_.end()) {
    return found->second;
  }
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Signal data value too large");
  }
  const uint64_t offset = data_.size();
  const auto count = static_cast<uint32_t>(bytes.size());
  // The count is little endian whatever the host.
  for (int shift = 0; shift < 32; shift += 8) {
    data_.push_back(static_cast<uint8_t>(count >> shift));
  }
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  value_map_.emplace(bytes, offset);
  return offset;
}

uint64_t Sd4Block::AppendData(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return AppendData(bytes);
}

void Sd4Block::DataReplaced() {
  value_map_.clear();
}

}  // namespace mdf::detail
