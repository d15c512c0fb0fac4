#pragma once

#include <cstdint>
#include <ios>
#include <optional>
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
///
/// The commit is undone when it fails part-way: the bytes it wrote over are
/// put back, so that the file may be cut back to its old end. Where they
/// cannot be put back either, the file keeps the first of the held-back
/// writes, each of which links only what is in the file: the writes are made
/// in the order the block tree made them.
class HoldBackBuffer : public std::streambuf {
 public:
  explicit HoldBackBuffer(std::streambuf& file);

  /// The size of the file when the write began.
  [[nodiscard]] int64_t HeldEnd() const { return held_end_; }
  /// Flushes what was appended, then writes the held-back bytes into the
  /// file, in the order they were written, and flushes them. A failure throws
  /// std::runtime_error with its reason, after the bytes written over were
  /// put back where that was possible (see IsFileAsItWas).
  void Commit();
  /// False once a failed commit could not put back every byte it wrote over:
  /// the file then holds some of the held-back writes, and must not be cut
  /// back below what they link.
  [[nodiscard]] bool IsFileAsItWas() const { return file_as_it_was_; }
  /// After a Commit that succeeded: puts back the bytes it wrote over, last
  /// first, and flushes them; false when they could not all be put back (or
  /// not be read before the commit).
  bool Undo();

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
  /// What the last commit wrote over, as the file held it, for Undo.
  std::optional<std::vector<Patch>> committed_over_;
  bool file_as_it_was_ = true;

  /// Moves the file to position_; false when it cannot get there.
  bool FileToPosition();
  /// The bytes the file holds where each patch goes, read before any is
  /// written; none when the file cannot be read.
  [[nodiscard]] std::optional<std::vector<Patch>> ReadOverwritten();
  /// Writes the patches from first to last, and flushes; false at the first
  /// one the file did not take. done counts those attempted.
  bool WritePatches(const std::vector<Patch>& patches, size_t& done);
  /// Puts back the first count of the bytes overwritten, from the last to
  /// the first, so that whatever stops this too leaves a file holding the
  /// first patches only; false when the file did not take them all.
  bool PutBack(const std::vector<Patch>& overwritten, size_t count);
};

}  // namespace mdf::detail
