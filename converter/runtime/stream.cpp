#include "stream.h"

#include <cstring>

int64_t streamRead(cStream_t* s, void* buf, uint64_t n) {
  if (s == nullptr || s->ops->read == nullptr) return -2;
  return s->ops->read(s, buf, n);
}

int64_t streamWrite(cStream_t* s, const void* buf, uint64_t n) {
  if (s == nullptr || s->ops->write == nullptr) return -2;
  return s->ops->write(s, buf, n);
}

int64_t streamTell(cStream_t* s) {
  if (s == nullptr || s->ops->tell == nullptr) return -2;
  return s->ops->tell(s);
}

int64_t streamSeek(cStream_t* s, int64_t offset, int whence) {
  if (s == nullptr || s->ops->seek == nullptr) return -2;
  return s->ops->seek(s, offset, whence);
}

int streamClose(cStream_t* s) {
  if (s == nullptr || s->ops->close == nullptr) return 0;
  return s->ops->close(s);
}

bool streamGetPos(cStream_t* s, int64_t* pos) {
  if (s == nullptr || pos == nullptr) return false;
  *pos = streamTell(s);
  return *pos >= 0;
}

bool streamSetPos(cStream_t* s, const int64_t* pos) {
  if (s == nullptr || pos == nullptr) return false;
  return streamSeek(s, *pos, 0) == *pos;
}

// A stream whose position cannot be told, that cannot reach its end, or that cannot go back
// has no size to report: a wrong size would bound reads wrongly, and a lost position would
// misplace the caller's next read.
int64_t streamSize(cStream_t* s) {
  if (s == nullptr) return -1;
  int64_t pos = 0;
  if (!streamGetPos(s, &pos)) return pos;
  const int64_t end = streamSeek(s, 0, 2);
  if (end < 0) return end;
  const int64_t size = streamTell(s);
  if (!streamSetPos(s, &pos)) return -1;
  return size;
}

int64_t streamCopy(cStream_t* from, cStream_t* to) {
  if (from == nullptr || to == nullptr) return -1;
  uint8_t chunk[4096];
  int64_t total = 0;
  for (;;) {
    const int64_t got = streamRead(from, chunk, sizeof chunk);
    if (got == 0) return total;
    if (got < 0) return -1;
    if (streamWrite(to, chunk, uint64_t(got)) != got) return -1;
    total += got;
  }
}
