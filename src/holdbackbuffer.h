#pragma once

#include <cstdint>
#include <ios>
#include <streambuf>
#include <vector>

namespace mdf::detail {

/// A stream buffer over a file for one write of its block tree. Bytes written
/// at or beyond the end the file had when the write began (new blocks) go
/// straight through; bytes written over what the file held (links patched in
/// standing blocks, counters and fields rewritten in place) are held back
/// until Commit. A write that fails before Commit thus leaves every byte the
/// file held as it was: nothing it held links what was appended. Reads see
/// the held-back bytes.
class HoldBackBuffer : public std::streambuf {
 public:
  explicit HoldBackBuffer(std::streambuf& file);

  /// The size of the file when the write began.
  [[nodiscard]] int64_t HeldEnd() const { return held_end_; }
  /// Writes the held-back bytes into the file, in the order they were
  /// written. A short write throws std::runtime_error.
  void Commit();

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  std::streamsize xsputn(const char* src, std::streamsize count) override;
  int_type overflow(int_type c) override;
  std::streamsize xsgetn(char* dest, std::streamsize count) override;
  int_type underflow() override;
  int_type uflow() override;
  int sync() override;

 private:
  struct Patch {
    int64_t position;
    std::vector<char> bytes;
  };

  std::streambuf& file_;
  int64_t held_end_ = 0;
  int64_t position_ = 0;
  /// The file's own position is position_: not after a held-back write or a
  /// seek, which are not passed on until the file is used.
  bool file_at_position_ = false;
  std::vector<Patch> patches_;

  /// Moves the file to position_; false when it cannot get there.
  bool FileToPosition();
};

}  // namespace mdf::detail
