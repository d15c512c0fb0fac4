/*
 * Wraps another stream and folds each byte that actually passes through it, read or written, into
 * one shared CRC register. Data passes through unchanged. The register starts at 0xFFFFFFFF and is
 * never inverted here, so a caller wanting crc32Compute's value inverts what crcStreamValue
 * returns. There is no tell or seek.
 */
#include <cstdlib>

#include "crc32.h"
#include "stream.h"

namespace {

cCrcStream_t* asCrc(cStream_t* s) {
  return reinterpret_cast<cCrcStream_t*>(s);
}

int64_t crcRead(cStream_t* s, void* buf, uint64_t n) {
  cCrcStream_t* c = asCrc(s);
  const int64_t got = streamRead(c->inner, buf, n);
  // Only bytes transferred count: a short read folds just got bytes, while 0 or a negative result
  // adds nothing.
  if (got > 0) c->crc = crc32UpdateBuffer(c->crc, static_cast<const uint8_t*>(buf), uint64_t(got));
  return got;
}

int64_t crcWrite(cStream_t* s, const void* buf, uint64_t n) {
  cCrcStream_t* c = asCrc(s);
  const int64_t put = streamWrite(c->inner, buf, n);
  if (put > 0) c->crc = crc32UpdateBuffer(c->crc, static_cast<const uint8_t*>(buf), uint64_t(put));
  return put;
}

int crcClose(cStream_t* s) {
  // Only the wrapper is freed; the inner stream stays open for its owner to close.
  std::free(s);
  return 0;
}

const cStreamOps_t kCrcOps = {crcRead, crcWrite, nullptr, nullptr, crcClose};

}  // namespace

cStream_t* crcStreamNew(cStream_t* inner) {
  if (inner == nullptr) return nullptr;
  auto* c = static_cast<cCrcStream_t*>(std::calloc(1, sizeof(cCrcStream_t)));
  if (c == nullptr) return nullptr;
  c->base.ops = &kCrcOps;
  c->crc = 0xFFFFFFFFu;
  c->inner = inner;
  return &c->base;
}

uint32_t crcStreamValue(cStream_t* s) {
  // The ops pointer identifies a CRC stream, so any other stream gives 0 instead of being misread.
  if (s == nullptr || s->ops != &kCrcOps) return 0;
  return asCrc(s)->crc;
}
