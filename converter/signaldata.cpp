/*
 * Writes length-prefixed entries through a fixed buffer into a stream. put returns each entry's
 * offset. Flushes happen only when the buffer fills and in finish, and they record the first write
 * failure, after which later flushes write nothing.
 */
#include "signaldata.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

cSignalDataWriter_t::cSignalDataWriter_t(cStream_t* data)
    : data_(data), buffer_(new uint8_t[kBufferSize]) {}

uint64_t cSignalDataWriter_t::put(const uint8_t* bytes, uint32_t size) {
  const uint64_t offset = written_;
  // For example, a size of 300 becomes the bytes 2C 01 00 00.
  const uint8_t length[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  append(length, 4);
  append(bytes, size);
  // written_ counts buffered and flushed bytes alike, so an entry of 5 bytes at offset 0 puts the
  // next one at 9.
  written_ += 4 + uint64_t{size};
  return offset;
}

void cSignalDataWriter_t::append(const uint8_t* bytes, size_t size) {
  // A size of 0 skips memcpy, so a null bytes pointer never reaches it.
  if (size <= kBufferSize - used_) {
    if (size > 0) {
      std::memcpy(buffer_.get() + used_, bytes, size);
    }
    used_ += size;
    return;
  }
  while (size > 0) {
    if (used_ == kBufferSize) {
      flush();
    }
    const size_t taken = std::min(size, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes, taken);
    used_ += taken;
    bytes += taken;
    size -= taken;
  }
}

bool cSignalDataWriter_t::flush() {
  if (failure_.reason == cReason_None && used_ > 0) {
    const int64_t put = data_ != nullptr ? streamWrite(data_, buffer_.get(), used_) : -1;
    // flushed_ counts only the bytes the stream took, for the failure report.
    flushed_ += static_cast<uint64_t>(put > 0 ? put : 0);
    if (put != static_cast<int64_t>(used_)) {
      // errno is read straight after the short write, before other calls can change it.
      const int error = errno;
      failureSetSystem(&failure_, cReason_SignalDataScratchWrite, error,
                       fileStreamWritten(data_, flushed_));
    }
  }
  // The buffer is emptied even after a failure, so append always makes room and its loop ends.
  used_ = 0;
  return failure_.reason == cReason_None;
}

bool cSignalDataWriter_t::finish(cFailure_t* failure) {
  // After the last flush, the stream's end must sit exactly at flushed_; any other result records
  // a failure.
  if (flush() && streamSeek(data_, 0, 2) != static_cast<int64_t>(flushed_)) {
    const int error = errno;
    failureSetSystem(&failure_, cReason_SignalDataScratchWrite, error,
                     fileStreamWritten(data_, flushed_));
  }
  return failure_.reason == cReason_None || failureReport(failure, failure_);
}
