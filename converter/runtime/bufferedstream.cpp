#include <cstdlib>
#include <cstring>

#include "bigbuffer.h"
#include "stream.h"

// The MDF reader reads an input's data groups side by side: each group's blocks at their own
// place, in pieces from a few bytes (block headers, small blocks) to 64 KiB (a group's read
// cache). A window that a seek refilled whole would read the file once for every switch between
// groups, the more the larger the window. So a seek reads nothing, a read outside the window
// reads ahead only where reading ahead has paid, and the rest is read as asked; and a buffer larger
// than kBufferedStreamSpan chooses as one of that size would, keeping only more of what it read.

namespace {

// The first read-ahead at a new place: a block's id and its header behind it.
constexpr uint64_t kFirstAhead = 32;
// How far past the window's end a read still goes on from it: the bytes in between are the
// blocks of other groups, which their readers want next.
constexpr uint64_t kGapAhead = 16384;

cBufferedStream_t* asBuffered(cStream_t* s) {
  return reinterpret_cast<cBufferedStream_t*>(s);
}

int64_t bufferedTell(cStream_t* s) {
  return asBuffered(s)->position;
}

bool inWindow(const cBufferedStream_t* b, int64_t at) {
  return at >= b->windowStart && at < b->windowEnd;
}

bool inPiece(const cBufferedStream_t* b, int64_t at) {
  return at >= b->pieceStart && uint64_t(at - b->pieceStart) < b->pieceFilled;
}

// Reads up to n bytes at the inner stream's place at into dst: the count, short only at the end
// or when the inner stream cannot be placed or read there.
uint64_t readInner(cBufferedStream_t* b, int64_t at, uint8_t* dst, uint64_t n) {
  if (streamSeek(b->inner, at, 0) != at) return 0;
  uint64_t done = 0;
  while (done < n) {
    const int64_t got = streamRead(b->inner, dst + done, n - done);
    if (got <= 0) break;
    done += uint64_t(got);
  }
  b->taken += done;
  return done;
}

// Reads count bytes at the window's end into the ring; the oldest bytes give way once it is full.
void readAhead(cBufferedStream_t* b, uint64_t count) {
  const uint64_t size = b->bufferSize;
  while (count > 0) {
    const uint64_t at = uint64_t(b->windowEnd) % size;
    const uint64_t room = count < size - at ? count : size - at;
    const uint64_t got = readInner(b, b->windowEnd, b->buffer + at, room);
    b->windowEnd += int64_t(got);
    if (uint64_t(b->windowEnd - b->windowStart) > size) {
      b->windowStart = b->windowEnd - int64_t(size);
    }
    if (got < room) return;
    count -= got;
  }
}

// The part of the buffer that the window's choices are made for: all of it, up to
// kBufferedStreamSpan. Choices made for a larger buffer would read more, not less: every place
// behind a window that the buffer could hold with it would be read as asked, piece by piece (for a
// buffer larger than the file, every place behind the window), and more would be read ahead for
// nothing before reading ahead gave way.
uint64_t span(const cBufferedStream_t* b) {
  return b->bufferSize < kBufferedStreamSpan ? b->bufferSize : kBufferedStreamSpan;
}

// The largest read-ahead of the window: half the span, so that the other half keeps what went
// before; at least 1.
uint64_t mostAhead(const cBufferedStream_t* b) {
  const uint64_t half = span(b) / 2;
  return half > 0 ? half : 1;
}

uint64_t firstAhead(const cBufferedStream_t* b) {
  const uint64_t most = mostAhead(b);
  return kFirstAhead < most ? kFirstAhead : most;
}

// How many more bytes may be read ahead: all that was read stays within a quarter more than
// what was given, and the largest read-ahead. Reading ahead that readers do not use (groups whose
// blocks lie further apart than the window, block headers read one group at a time) thus soon
// gives way to reads of the pieces asked for, and comes back as readers take what it brings.
uint64_t readAheadLeft(const cBufferedStream_t* b) {
  uint64_t allowed = b->given + b->given / 4;
  if (__builtin_add_overflow(allowed, mostAhead(b), &allowed)) allowed = UINT64_MAX;
  return b->taken < allowed ? allowed - b->taken : 0;
}

// Reads ahead so that the window holds the position, wanting `want` bytes there: on from the
// window's end when the position lies a little past it, else at the position, in a window of its
// own. False where the bytes are better read as asked: half the span or more, a place just
// behind the window (whose bytes trailing readers may still want), or too much read ahead for
// nothing.
bool bringIntoWindow(cBufferedStream_t* b, uint64_t want) {
  const uint64_t half = span(b) / 2;
  if (want >= half) return false;
  const int64_t at = b->position;
  const bool empty = b->windowEnd == b->windowStart;
  if (!empty && at < b->windowStart && uint64_t(b->windowEnd - at) <= span(b)) return false;
  const uint64_t gap = empty || at < b->windowEnd ? UINT64_MAX : uint64_t(at - b->windowEnd);
  const bool onward = gap <= (kGapAhead < half / 2 ? kGapAhead : half / 2);
  if (!onward) b->ahead = firstAhead(b);
  const uint64_t needed = onward ? gap + want : want;
  const uint64_t left = readAheadLeft(b);
  if (left < needed) {
    b->ahead = firstAhead(b);
    return false;
  }
  uint64_t count = b->ahead > needed ? b->ahead : needed;
  if (count > left) count = left;
  if (!onward) {
    b->windowStart = at;
    b->windowEnd = at;
  }
  readAhead(b, count);
  b->ahead = count < mostAhead(b) / 2 ? 2 * count : mostAhead(b);
  return true;
}

// Copies count bytes at the stream's position, which the window or the piece hold, out of the
// ring of size bytes.
void give(cBufferedStream_t* b, const uint8_t* ring, uint64_t size, int64_t ringStart, uint8_t* dst,
          uint64_t count) {
  const uint64_t at = uint64_t(b->position - ringStart) % size;
  const uint64_t first = count < size - at ? count : size - at;
  std::memcpy(dst, ring + at, first);
  std::memcpy(dst + first, ring, count - first);
  b->position += int64_t(count);
}

int64_t bufferedRead(cStream_t* s, void* out, uint64_t n) {
  cBufferedStream_t* b = asBuffered(s);
  if (n == 0) return 0;
  if (n > uint64_t(INT64_MAX)) n = uint64_t(INT64_MAX);
  auto* dst = static_cast<uint8_t*>(out);
  uint64_t delivered = 0;
  while (delivered < n) {
    const uint64_t want = n - delivered;
    if (!inWindow(b, b->position) && !inPiece(b, b->position) && bringIntoWindow(b, want) &&
        !inWindow(b, b->position)) {
      break;  // nothing there
    }
    if (inWindow(b, b->position)) {
      const uint64_t held = uint64_t(b->windowEnd - b->position);
      const uint64_t count = want < held ? want : held;
      give(b, b->buffer, b->bufferSize, 0, dst + delivered, count);
      delivered += count;
      b->given += count;
      continue;
    }
    if (!inPiece(b, b->position) && want < sizeof b->piece &&
        readAheadLeft(b) >= sizeof b->piece - want) {
      b->pieceStart = b->position;
      b->pieceFilled = readInner(b, b->position, b->piece, sizeof b->piece);
    }
    if (inPiece(b, b->position)) {
      const uint64_t held = b->pieceFilled - uint64_t(b->position - b->pieceStart);
      const uint64_t count = want < held ? want : held;
      give(b, b->piece, sizeof b->piece, b->pieceStart, dst + delivered, count);
      delivered += count;
      b->given += count;
      continue;
    }
    const uint64_t got = readInner(b, b->position, dst + delivered, want);
    b->position += int64_t(got);
    delivered += got;
    b->given += got;
    if (got < want) break;
  }
  return int64_t(delivered);
}

// A seek only moves the position. Where the window does not reach, the inner stream's end tells
// whether anything is there: a place at or past it is not taken (the position stays, which tells
// the caller that it did not move), unless sought from the end.
int64_t bufferedSeek(cStream_t* s, int64_t offset, int whence) {
  cBufferedStream_t* b = asBuffered(s);
  int64_t target = 0;
  if (whence == 0) {
    target = offset;
  } else if (whence == 1) {
    if (__builtin_add_overflow(b->position, offset, &target)) return -1;
  } else if (whence == 2) {
    // The end is told once: the MDF reader asks for it at every block it reads (how much of
    // the file a block may claim), and an input does not change while it is read.
    if (b->innerEnd < 0 || offset > 0 || __builtin_add_overflow(b->innerEnd, offset, &target)) {
      target = streamSeek(b->inner, offset, 2);
      if (target < 0) return -1;
      if (__builtin_sub_overflow(target, offset, &b->innerEnd)) b->innerEnd = -1;
    }
    if (target < 0) return -1;
    b->position = target;
    return target;
  } else {
    return -1;
  }
  if (target < 0) return -1;
  if ((target >= b->windowStart && target <= b->windowEnd) || target < b->innerEnd) {
    b->position = target;
    return target;
  }
  const int64_t end = streamSeek(b->inner, 0, 2);
  b->innerEnd = end;
  if (end >= 0 && target >= end) return b->position;
  b->position = target;  // an end that cannot be told: the reads there tell
  return target;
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
  b->innerEnd = -1;
  b->ahead = kFirstAhead;
  b->flags = ownsInner != 0 ? cBufferedStream_OwnsInner : 0;
  return b;
}

}  // namespace

cStream_t* bufferedStreamNew(cStream_t* inner, uint8_t ownsInner, uint64_t size) {
  if (size > UINT64_MAX - 7) return nullptr;
  const uint64_t rounded = (size + 7) & ~uint64_t(7);
  if (rounded >= BIG_BUFFER_MIN) {
    // A window of megabytes: its own mapping, filled in huge pages.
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

const cStream_t* bufferedStreamInner(const cStream_t* s) {
  if (s == nullptr || s->ops != &kBufferedOps) return nullptr;
  return reinterpret_cast<const cBufferedStream_t*>(s)->inner;
}
