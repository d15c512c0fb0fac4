#pragma once

// A converter stream that passes reads and seeks on to another and counts them, with the bytes
// its reads give and, when asked, the size of every read: how much of a file a reader takes, and
// in what pieces.

#include <cstdint>
#include <vector>

#include "stream.h"

namespace tavrion_test {

struct cCountingStream_t {
  cStream_t base;
  cStream_t* inner;
  int reads = 0;
  int seeks = 0;
  uint64_t bytes = 0;
  std::vector<uint64_t>* asked = nullptr;  // each read's size, when not null
};

inline int64_t countingStreamRead(cStream_t* s, void* buf, uint64_t n) {
  auto* c = reinterpret_cast<cCountingStream_t*>(s);
  ++c->reads;
  if (c->asked != nullptr) c->asked->push_back(n);
  const int64_t got = streamRead(c->inner, buf, n);
  if (got > 0) c->bytes += uint64_t(got);
  return got;
}

inline int64_t countingStreamTell(cStream_t* s) {
  return streamTell(reinterpret_cast<cCountingStream_t*>(s)->inner);
}

inline int64_t countingStreamSeek(cStream_t* s, int64_t offset, int whence) {
  auto* c = reinterpret_cast<cCountingStream_t*>(s);
  ++c->seeks;
  return streamSeek(c->inner, offset, whence);
}

inline const cStreamOps_t kCountingStreamOps = {countingStreamRead, nullptr, countingStreamTell,
                                                countingStreamSeek, nullptr};

// A counting stream over inner, which stays the caller's.
inline cCountingStream_t CountingStream(cStream_t* inner) {
  cCountingStream_t c{{&kCountingStreamOps}, inner};
  return c;
}

}  // namespace tavrion_test
