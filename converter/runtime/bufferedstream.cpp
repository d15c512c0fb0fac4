#include <cstdlib>
#include <cstring>

#include "bigbuffer.h"
#include "stream.h"

namespace {

cBufferedStream_t* asBuffered(cStream_t* s) {
  return reinterpret_cast<cBufferedStream_t*>(s);
}

int64_t bufferedTell(cStream_t* s) {
  const cBufferedStream_t* b = asBuffered(s);
  return b->bufferOffset + int64_t(b->cursor);
}

// Refills the buffer from the inner stream at target; the read count, or 0 when
// the inner stream could not be placed there (nothing is read then).
int64_t refill(cBufferedStream_t* b, int64_t target) {
  if (streamSeek(b->inner, target, 0) != target) return 0;
  return streamRead(b->inner, b->buffer, b->bufferSize);
}

int64_t bufferedRead(cStream_t* s, void* out, uint64_t n) {
  cBufferedStream_t* b = asBuffered(s);
  if (n == 0) return 0;
  if (n > uint64_t(INT64_MAX)) n = uint64_t(INT64_MAX);
  auto* dst = static_cast<uint8_t*>(out);
  uint64_t delivered = 0;
  while (delivered < n) {
    if (b->cursor == b->filled) {
      const int64_t target = bufferedTell(s);
      const int64_t got = refill(b, target);
      if (got <= 0) return int64_t(delivered);
      b->filled = uint64_t(got);
      b->cursor = 0;
      b->bufferOffset = target;
    }
    const uint64_t available = b->filled - b->cursor;
    const uint64_t count = n - delivered < available ? n - delivered : available;
    std::memcpy(dst + delivered, b->buffer + b->cursor, count);
    b->cursor += count;
    delivered += count;
  }
  return int64_t(n);
}

int64_t bufferedSeek(cStream_t* s, int64_t offset, int whence) {
  cBufferedStream_t* b = asBuffered(s);
  const int64_t current = bufferedTell(s);
  int64_t target = 0;
  if (whence == 0) {
    target = offset;
  } else if (whence == 1) {
    if (__builtin_add_overflow(current, offset, &target)) return -1;
  } else if (whence == 2) {
    target = streamSeek(b->inner, offset, 2);
  } else {
    return -1;
  }
  if (target < 0) return -1;
  if (target >= b->bufferOffset && target - b->bufferOffset <= int64_t(b->filled)) {
    b->cursor = uint64_t(target - b->bufferOffset);
    return target;
  }
  const int64_t got = refill(b, target);
  if (got > 0 || whence == 2) {
    b->filled = got > 0 ? uint64_t(got) : 0;
    b->cursor = 0;
    b->bufferOffset = target;
    return target;
  }
  // Nothing there: report the unchanged position so the caller sees no move.
  return current;
}

int bufferedClose(cStream_t* s) {
  if (s == nullptr) return -1;
  cBufferedStream_t* b = asBuffered(s);
  int r = 0;
  // An owned inner stream is released by its close even when that fails, so
  // this object goes too and the failure is passed on.
  if (b->inner != nullptr && (b->flags & cBufferedStream_OwnsInner) != 0) r = streamClose(b->inner);
  if ((b->flags & cBufferedStream_BigBuffer) != 0) bigBufferFree(b->buffer, b->bufferSize);
  std::free(b);
  return r;
}

const cStreamOps_t kBufferedOps = {bufferedRead, nullptr, bufferedTell, bufferedSeek,
                                   bufferedClose};

cBufferedStream_t* allocate(cStream_t* inner, uint8_t ownsInner, uint64_t extra) {
  if (extra > SIZE_MAX - sizeof(cBufferedStream_t)) return nullptr;
  auto* b = static_cast<cBufferedStream_t*>(std::calloc(1, sizeof(cBufferedStream_t) + extra));
  if (b == nullptr) return nullptr;
  b->base.ops = &kBufferedOps;
  b->inner = inner;
  b->flags = ownsInner != 0 ? cBufferedStream_OwnsInner : 0;
  return b;
}

}  // namespace

cStream_t* bufferedStreamNew(cStream_t* inner, uint8_t ownsInner, uint64_t size) {
  if (size > UINT64_MAX - 7) return nullptr;
  const uint64_t rounded = (size + 7) & ~uint64_t(7);
  if (rounded >= BIG_BUFFER_MIN) {
    // A file read ahead whole: its own mapping, filled in huge pages.
    void* buffer = bigBufferAlloc(rounded);
    cBufferedStream_t* b = buffer != nullptr ? allocate(inner, ownsInner, 0) : nullptr;
    if (b == nullptr) {
      bigBufferFree(buffer, rounded);
      return nullptr;
    }
    b->buffer = static_cast<uint8_t*>(buffer);
    b->bufferSize = rounded;
    b->flags |= cBufferedStream_BigBuffer;
    return &b->base;
  }
  cBufferedStream_t* b = allocate(inner, ownsInner, rounded);
  if (b == nullptr) return nullptr;
  b->buffer = reinterpret_cast<uint8_t*>(b + 1);
  b->bufferSize = rounded;
  return &b->base;
}

cStream_t* bufferedStreamNewWithBuffer(cStream_t* inner, uint8_t ownsInner, void* buffer,
                                       uint64_t size) {
  if (buffer == nullptr) return bufferedStreamNew(inner, ownsInner, size);
  cBufferedStream_t* b = allocate(inner, ownsInner, 0);
  if (b == nullptr) return nullptr;
  b->buffer = static_cast<uint8_t*>(buffer);
  b->bufferSize = size;
  return &b->base;
}
