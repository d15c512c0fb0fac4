#pragma once

#include <cstdint>
#include <ios>
#include <streambuf>
#include <utility>
#include <vector>

namespace mdf::detail {

/// A file held in memory: one position for reading and writing, as a file
/// has, and a write beyond the end fills the gap with 0x00. A new file's
/// blocks are written here first, so that the file takes them in one piece
/// and a write that the file refuses leaves the blocks' places as they are
/// in this image, for the next attempt.
class MemoryFileBuffer : public std::streambuf {
 public:
  MemoryFileBuffer() = default;
  explicit MemoryFileBuffer(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] const std::vector<char>& Bytes() const { return bytes_; }
  /// The bytes, leaving the buffer empty.
  std::vector<char> TakeBytes();

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  std::streamsize xsputn(const char* src, std::streamsize count) override;
  int_type overflow(int_type c) override;
  std::streamsize xsgetn(char* dest, std::streamsize count) override;
  int_type underflow() override;
  int_type uflow() override;

 private:
  std::vector<char> bytes_;
  uint64_t position_ = 0;
};

}  // namespace mdf::detail
