#pragma once

#include <atomic>
#include <cstdint>
#include <streambuf>

#include "stream.h"

// A standard stream buffer over a converter stream, so that code written for
// std::streambuf (the MDF library) reads and writes the converter's streams.
//
// One buffer serves as the get area while reading and as the put area while
// writing; reading and writing are separated by a seek or a sync. A read of
// several bytes takes from the stream just what it asks for, straight into the
// caller's memory, so that a piece of a file read at its own place (a block's
// header, a small block) costs no more than its bytes: reading ahead is the
// stream's to decide. Only reads byte by byte go through the get area: 16
// bytes after a seek (a block's id, a short text), four times as many at each
// refill up to 1024 (a long text). The put area takes the whole buffer, so that records
// written one by one reach the stream in large writes.
// There is one position for both directions: the open mode of the seeks is
// ignored, so in, out and in|out all work. The stream is not owned, and
// pending output is written only by sync, a seek or a read, not by the
// destructor.
class cIO_wrapper : public std::streambuf {
 public:
  explicit cIO_wrapper(cStream_t* stream);
  ~cIO_wrapper() override;

  cIO_wrapper(const cIO_wrapper&) = delete;
  cIO_wrapper& operator=(const cIO_wrapper&) = delete;

  // The errno value (EIO where the stream told none) of the first write, flush or seek of the
  // stream that failed; 0 while none did. The library sees a failed write only as a failed
  // stream, on the thread that wrote: the reason stays here for whoever tells the user.
  [[nodiscard]] int lastError() const { return error.load(std::memory_order_relaxed); }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type pos,
                   std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out) override;
  int sync() override;
  int_type underflow() override;
  int_type overflow(int_type c = traits_type::eof()) override;
  std::streamsize xsgetn(char_type* s, std::streamsize n) override;

 private:
  static constexpr int64_t kFirstGetSize = 16;
  static constexpr int64_t kGetSize = 1024;
  char buffer[64 * 1024];
  int64_t bufferPosition;  // stream position of buffer[0]
  int64_t getSize;         // bytes the next refill of the get area asks for
  cStream_t* stream;       // not owned
  std::atomic<int> error;  // see lastError

  // Keeps errno as the reason of a failed write or seek, unless one is kept already; false.
  bool failed();
  // Seeks the stream to bufferPosition; false (the reason kept) when it cannot.
  bool seekToBuffer();
};
