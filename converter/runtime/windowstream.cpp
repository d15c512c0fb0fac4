/*
 * Confines another stream to the byte range from start to end, reporting and taking positions
 * relative to start. An end of zero or less leaves the window unbounded above. Read and write
 * shrink each transfer to the room left before end and then pass it to the inner stream. Seek
 * clamps its target into the window. All calls reach the window through kWindowOps, and the cast
 * in asWindow treats the cStream_t as the start of a cWindowStream_t.
 */
#include <cstdlib>

#include "stream.h"

namespace {

cWindowStream_t* asWindow(cStream_t* s) {
  return reinterpret_cast<cWindowStream_t*>(s);
}

bool isBounded(const cWindowStream_t* w) {
  return w->end > 0;
}

// The count a transfer may move at the inner position: up to the end of a
// bounded window; -1 when the inner position is unknown.
int64_t windowRoom(cWindowStream_t* w, uint64_t n) {
  // With no end, n is capped at INT64_MAX so that the count fits the signed result.
  if (!isBounded(w)) return n > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(n);
  const int64_t t = streamTell(w->inner);
  if (t < 0) return -1;
  // At or past end there is no room, so a transfer returns 0 as at end of file.
  if (t >= w->end) return 0;
  const uint64_t room = uint64_t(w->end - t);
  // For example, with end 100, position 90 and n 50, only 10 bytes may move.
  return int64_t(n < room ? n : room);
}

int64_t windowRead(cStream_t* s, void* buf, uint64_t n) {
  cWindowStream_t* w = asWindow(s);
  if (w->inner == nullptr) return -1;
  const int64_t count = windowRoom(w, n);
  // A count of 0 or -1 is returned as is, without calling the inner stream.
  if (count <= 0) return count;
  return streamRead(w->inner, buf, uint64_t(count));
}

int64_t windowWrite(cStream_t* s, const void* buf, uint64_t n) {
  cWindowStream_t* w = asWindow(s);
  if (w->inner == nullptr) return -1;
  const int64_t count = windowRoom(w, n);
  if (count <= 0) return count;
  return streamWrite(w->inner, buf, uint64_t(count));
}

int64_t windowTell(cStream_t* s) {
  cWindowStream_t* w = asWindow(s);
  if (w->inner == nullptr) return -1;
  const int64_t t = streamTell(w->inner);
  if (t < 0) return t;
  if (isBounded(w) && t > w->end) return -1;
  return t - w->start;
}

int64_t windowSeek(cStream_t* s, int64_t offset, int whence) {
  cWindowStream_t* w = asWindow(s);
  if (w->inner == nullptr) return -1;
  int64_t base = 0;
  // whence 0, 1 and 2 take offset from start, from the inner stream's current position and from
  // the end (the bounded end, or the inner size).
  if (whence == 0) {
    base = w->start;
  } else if (whence == 1) {
    base = streamTell(w->inner);
    if (base < 0) return -1;
  } else if (whence == 2) {
    base = isBounded(w) ? w->end : streamSize(w->inner);
    if (base < 0) return -1;
  } else {
    return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) return -1;
  // For example, with start 10, end 50 and a seek of 60 from start, the target is 70, which is
  // clamped to 50, so the result is 40.
  if (isBounded(w) && target > w->end) target = w->end;
  if (target < w->start) target = w->start;
  if (target < 0) return -1;
  // The seek succeeds only when the inner stream lands exactly on target.
  if (streamSeek(w->inner, target, 0) != target) return -1;
  return target - w->start;
}

// Only the window is freed; the inner stream is not closed.
int windowClose(cStream_t* s) {
  std::free(s);
  return 0;
}

const cStreamOps_t kWindowOps = {windowRead, windowWrite, windowTell, windowSeek, windowClose};

}  // namespace

cStream_t* windowStreamNew(cStream_t* inner, int64_t start, int64_t end) {
  if (inner == nullptr) return nullptr;
  auto* w = static_cast<cWindowStream_t*>(std::calloc(1, sizeof(cWindowStream_t)));
  if (w == nullptr) return nullptr;
  w->base.ops = &kWindowOps;
  w->inner = inner;
  w->start = start;
  w->end = end;
  // Places the inner stream at start so that the first transfer begins at the window.
  streamSeek(inner, start, 0);
  return &w->base;
}
