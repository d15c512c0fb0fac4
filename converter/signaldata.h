// The signal data of a variable-length output field (the data bytes of CAN FD frames): one entry
// per record, in record order, of a u32 little-endian length and the bytes, each record holding
// the offset of its own entry. Readers take the offsets as rising with the records and count one
// value per entry, so a payload that repeats is stored again rather than shared. The entries
// gather in a buffer of fixed size and go to a stream (a scratch file beside the output) in large
// pieces: memory stays the same whatever the number of records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "reason.h"
#include "stream.h"

class cSignalDataWriter_t {
 public:
  // Bytes gathered before they go to the stream.
  static constexpr size_t kBufferSize = size_t{64} << 10;

  // data: a stream open for writing at its start, not owned. Throws std::bad_alloc when the
  // buffer cannot be had.
  explicit cSignalDataWriter_t(cStream_t* data);

  // Appends the entry of a value; its offset in the signal data. A write that fails is kept, with
  // the bytes that reached the stream, and every later call does nothing: finish tells it.
  uint64_t put(const uint8_t* bytes, uint32_t size);
  // Writes what the buffer holds and has the stream write what it still holds itself: only then
  // did every entry reach its file. False, with the first failure in *failure, when any write
  // failed.
  bool finish(cFailure_t* failure);
  // Bytes of the entries put so far: the size of the signal data.
  [[nodiscard]] uint64_t size() const { return written_; }

 private:
  cStream_t* data_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;  // entry bytes put, flushed or not
  uint64_t flushed_ = 0;  // bytes the stream took
  cFailure_t failure_{};

  bool flush();
  void append(const uint8_t* bytes, size_t size);
};
