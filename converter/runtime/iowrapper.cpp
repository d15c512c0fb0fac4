/*
 * Adapts a cStream_t to std::streambuf with one shared buffer whose stream offset is
 * bufferPosition: the get area holds bytes read from there and the put area holds bytes still to
 * be written there. Every switch from writing to reading or seeking goes through sync, which
 * writes and clears the put area. underflow, xsgetn and seekoff then move bufferPosition past the
 * get bytes already consumed and seek the stream again before they touch it, so the stream's own
 * position is not relied on between calls. Write and seek failures keep their errno once in error
 * through failed. getSize grows from 16 to 1024 over refills and drops back to 16 at each seek.
 */
#include "iowrapper.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

cIO_wrapper::cIO_wrapper(cStream_t* s)
    : buffer{}, bufferPosition(0), getSize(kFirstGetSize), stream(s), error(0) {
  if (stream == nullptr) throw std::invalid_argument("No input argument");
  // Puts the stream at offset 0 so that it agrees with bufferPosition; the result of this seek is
  // not checked.
  streamSeek(stream, 0, 0);
  // Both areas start empty, so the first read goes to underflow or xsgetn and the first write goes
  // to overflow, which sets up the put area.
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
}

cIO_wrapper::~cIO_wrapper() = default;

bool cIO_wrapper::failed() {
  int none = 0;
  // The exchange succeeds only while error is 0, so only the first reason is kept; an errno of 0
  // is kept as EIO.
  error.compare_exchange_strong(none, errno != 0 ? errno : EIO, std::memory_order_relaxed);
  // Always false, so callers can write "ok || failed()" to record the reason and fail in one
  // expression.
  return false;
}

// A seek of a file stream writes what it holds, so a full disk often shows here first.
bool cIO_wrapper::seekToBuffer() {
  errno = 0;
  // Succeeds only when the stream reports it reached exactly bufferPosition.
  return streamSeek(stream, bufferPosition, 0) == bufferPosition || failed();
}

cIO_wrapper::int_type cIO_wrapper::overflow(int_type c) {
  if (!seekToBuffer()) return traits_type::eof();
  const int64_t n = pptr() - pbase();
  if (n > 0) {
    // A short write keeps the pending bytes: the put fails and nothing is lost.
    errno = 0;
    if (streamWrite(stream, buffer, uint64_t(n)) != n) {
      failed();
      return traits_type::eof();
    }
    // For example, a full put area of 65536 bytes written at position 0 moves bufferPosition to
    // 65536, and the buffer then restarts as an empty put area.
    bufferPosition += n;
  }
  setp(buffer, buffer + sizeof buffer);
  // An eof argument only flushes; it leaves an empty put area.
  if (traits_type::eq_int_type(c, traits_type::eof())) return c;
  buffer[0] = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

// Pending output stays in the put area when it cannot be written, so the
// failure reaches the caller (-1) and a later sync can try again.
int cIO_wrapper::sync() {
  // No put area means nothing is pending, for example while reading, so the get area is left as it
  // is.
  if (pptr() == nullptr) return 0;
  const int64_t n = pptr() - pbase();
  if (!seekToBuffer()) return -1;
  errno = 0;
  if (n > 0 && streamWrite(stream, pbase(), uint64_t(n)) != n) {
    failed();
    return -1;
  }
  // The put area is cleared and the position advanced only after the whole write succeeded.
  setp(nullptr, nullptr);
  bufferPosition += n;
  return 0;
}

cIO_wrapper::int_type cIO_wrapper::underflow() {
  // The put area shares the buffer, so pending output must reach the stream before the buffer is
  // refilled.
  if (sync() != 0) return traits_type::eof();
  // Only the bytes actually consumed advance the position; bytes read but not consumed are read
  // again after the seek.
  bufferPosition += gptr() - eback();
  setg(nullptr, nullptr, nullptr);
  if (streamSeek(stream, bufferPosition, 0) != bufferPosition) return traits_type::eof();
  const int64_t got = streamRead(stream, buffer, getSize);
  if (got <= 0) return traits_type::eof();
  // Refill sizes run 16, 64, 256, then 1024 from then on; the size grows only after a read that
  // returned bytes.
  getSize = getSize < kGetSize / 4 ? getSize * 4 : kGetSize;
  setg(buffer, buffer, buffer + got);
  return traits_type::to_int_type(buffer[0]);
}

std::streamsize cIO_wrapper::xsgetn(char_type* s, std::streamsize n) {
  if (n <= 0) return 0;
  std::streamsize done = 0;
  const std::streamsize held = egptr() - gptr();
  if (held > 0) {
    done = held < n ? held : n;
    std::memcpy(s, gptr(), size_t(done));
    // done is at most the held bytes, which are at most 1024, so it fits in an int.
    gbump(int(done));
  }
  if (done == n) return done;
  if (sync() != 0) return done;
  // The get area is emptied, so bufferPosition alone now gives the logical position for the direct
  // reads below.
  bufferPosition += gptr() - eback();
  setg(nullptr, nullptr, nullptr);
  if (streamSeek(stream, bufferPosition, 0) != bufferPosition) return done;
  while (done < n) {
    const int64_t got = streamRead(stream, s + done, uint64_t(n - done));
    // A short read loops for the rest; zero or an error stops it and returns the bytes copied so
    // far.
    if (got <= 0) break;
    done += got;
    bufferPosition += got;
  }
  return done;
}

cIO_wrapper::pos_type cIO_wrapper::seekoff(off_type off, std::ios_base::seekdir dir,
                                           std::ios_base::openmode) {
  if (dir != std::ios_base::cur && dir != std::ios_base::beg && dir != std::ios_base::end) {
    return pos_type(off_type(-1));
  }
  if (sync() != 0) return pos_type(off_type(-1));
  int64_t result = -1;
  errno = 0;
  if (dir == std::ios_base::cur) {
    int64_t target = 0;
    // The logical position is bufferPosition plus the consumed get bytes: 100 plus 5 consumed with
    // off -10 gives 95. An overflowing or negative target gives -1 without seeking.
    if (__builtin_add_overflow(bufferPosition + (gptr() - eback()), int64_t(off), &target)) {
      target = -1;
    }
    result = target < 0 ? -1 : streamSeek(stream, target, 0);
  } else if (dir == std::ios_base::beg) {
    result = streamSeek(stream, int64_t(off), 0);
  } else {
    result = streamSeek(stream, int64_t(off), 2);
  }
  // result is -1 here either because the stream seek failed or because the cur target was invalid.
  if (result < 0) failed();
  setg(nullptr, nullptr, nullptr);
  bufferPosition = result;
  // Every seek restarts the growth of the refill size at 16 bytes.
  getSize = kFirstGetSize;
  return pos_type(off_type(result));
}

cIO_wrapper::pos_type cIO_wrapper::seekpos(pos_type pos, std::ios_base::openmode mode) {
  return seekoff(off_type(pos), std::ios_base::beg, mode);
}
