/*
 * Makes a file in memory as a std::streambuf over a byte vector, with one position that reads,
 * writes and seeks all share. No get or put area is set, so every stream operation goes through
 * the overrides here. Writes copy at the position and grow the vector, filling any gap with 0x00,
 * while reads stop at the vector's end. A seek may go past the end without growing the vector;
 * only a later write fills that gap.
 */
#include "memoryfilebuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace mdf::detail {

// The position goes back to 0 with the bytes, so a later write starts a new image at its
// beginning.
std::vector<char> MemoryFileBuffer::TakeBytes() {
  position_ = 0;
  return std::exchange(bytes_, {});
}

MemoryFileBuffer::pos_type MemoryFileBuffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                     std::ios_base::openmode /*which*/) {
  off_type base = 0;
  if (dir == std::ios_base::cur) {
    base = static_cast<off_type>(position_);
  } else if (dir == std::ios_base::end) {
    base = static_cast<off_type>(bytes_.size());
  }
  // A target before byte 0, or one that overflows off_type, fails and leaves the position as it
  // was: with 10 bytes, seeking end -11 gives -1.
  if ((offset < 0 && base < -offset) ||
      (offset > 0 && base > std::numeric_limits<off_type>::max() - offset)) {
    return pos_type(off_type(-1));
  }
  position_ = static_cast<uint64_t>(base + offset);
  return pos_type(static_cast<off_type>(position_));
}

MemoryFileBuffer::pos_type MemoryFileBuffer::seekpos(pos_type position,
                                                     std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

std::streamsize MemoryFileBuffer::xsputn(const char* src, std::streamsize count) {
  if (count <= 0) {
    return 0;
  }
  const auto size = static_cast<uint64_t>(count);
  // Writing 3 bytes at position 12 of a 10-byte image resizes it to 15, and bytes 10 and 11 become
  // 0x00.
  if (bytes_.size() < position_ + size) {
    bytes_.resize(position_ + size, '\0');
  }
  std::memcpy(bytes_.data() + position_, src, size);
  position_ += size;
  return count;
}

MemoryFileBuffer::int_type MemoryFileBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    // An EOF argument is only a flush request, and is answered as a success.
    return traits_type::not_eof(c);
  }
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize MemoryFileBuffer::xsgetn(char* dest, std::streamsize count) {
  if (count <= 0 || position_ >= bytes_.size()) {
    return 0;
  }
  // The read is cut to the bytes left: asking for 8 at position 6 of 10 gives 4.
  const uint64_t size = std::min<uint64_t>(static_cast<uint64_t>(count), bytes_.size() - position_);
  std::memcpy(dest, bytes_.data() + position_, size);
  position_ += size;
  return static_cast<std::streamsize>(size);
}

MemoryFileBuffer::int_type MemoryFileBuffer::underflow() {
  // Looks at the byte without moving the position; uflow does the moving.
  return position_ < bytes_.size() ? traits_type::to_int_type(bytes_[position_])
                                   : traits_type::eof();
}

MemoryFileBuffer::int_type MemoryFileBuffer::uflow() {
  const int_type c = underflow();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    ++position_;
  }
  return c;
}

}  // namespace mdf::detail
