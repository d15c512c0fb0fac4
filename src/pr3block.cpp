/*
 * Reads and writes the MDF 3 "PR" block, a 4-byte header followed by the program data, with no
 * links.
 */
#include "pr3block.h"

#include <algorithm>
#include <stdexcept>

#include "mdf3block.h"

namespace mdf::detail {

uint64_t Pr3Block::Read(std::streambuf& buffer) {
  ReadHeader3(buffer, kKinds);
  // The block size counts the 4 header bytes, so a size of 4 or less leaves no data to read.
  uint64_t data_size = block_size_ > 4 ? block_size_ - 4U : 0U;
  // A size that runs past the end of the file ends the data there.
  data_size = std::min(data_size, BytesLeft(buffer));
  ReadStr(buffer, data_, data_size);
  return block_size_;
}

uint64_t Pr3Block::Write(std::streambuf& buffer) {
  block_id_ = "PR";
  // The size is worked out again from the data, so a changed text is never written under an old
  // size.
  block_size_ = BlockSize3(4 + static_cast<uint64_t>(data_.size()), "program data");
  block_length_ = block_size_;
  link_list_.clear();
  WriteHeader3(*this, buffer);
  const auto size = static_cast<std::streamsize>(data_.size());
  // A short write throws rather than leaving a block shorter than its size says.
  if (size > 0 && buffer.sputn(data_.data(), size) != size) {
    ThrowWriteError("Invalid number of bytes written");
  }
  return block_size_;
}

}  // namespace mdf::detail
