/*
 * Presents an inner stream's LZSS-compressed bytes as a read-only stream of their decoded form.
 * Each read drives the decoder until the caller's buffer is full or the inner stream ends, and
 * fetches a compressed chunk only when the decoder asks for input. Write, tell and seek fail.
 * Closing frees the decoder and the wrapper but leaves the inner stream open.
 */
#include <cstdlib>

#include "stream.h"

namespace {

// Compressed bytes taken from the inner stream at a time: few calls for the decoder's input.
constexpr uint16_t kInputChunk = 16384;

cLzssStream_t* asLzss(cStream_t* s) {
  return reinterpret_cast<cLzssStream_t*>(s);
}

int64_t lzssRead(cStream_t* s, void* buf, uint64_t n) {
  cLzssStream_t* z = asLzss(s);
  if (n == 0) return 0;
  // Capped so that the byte count always fits the signed return value.
  if (n > uint64_t(INT64_MAX)) n = uint64_t(INT64_MAX);
  auto* out = static_cast<uint8_t*>(buf);
  uint64_t total = 0;
  for (;;) {
    uint64_t produced = 0;
    const int r = lzssDecode(z->decoder, out + total, n - total, &produced);
    total += produced;
    if (r == 1) {
      if (total == n) return int64_t(total);
      continue;
    }
    if (r != 0) return -1;
    uint8_t input[kInputChunk];
    const int64_t got = streamRead(z->inner, input, sizeof input);
    if (got < 0) return -1;
    if (got == 0) {
      // The inner stream is exhausted: stop with what was produced, unless the decoder still holds
      // input or an unfinished copy.
      if (lzssDecoderPending(z->decoder) != 1) return int64_t(total);
      uint64_t none = 0;
      lzssDecoderFeed(z->decoder, input, 0, &none);
    } else {
      uint64_t taken = 0;
      if (lzssDecoderFeed(z->decoder, input, uint64_t(got), &taken) < 0) return -1;
      // Bytes that the decoder's input buffer had no room for are handed back by stepping the
      // inner stream back from its current position, so a later read fetches them again.
      if (taken < uint64_t(got)) streamSeek(z->inner, -int64_t(uint64_t(got) - taken), 1);
    }
    if (total == n) return int64_t(total);
  }
}

int64_t lzssUnsupported(cStream_t*) {
  return -1;
}
int64_t lzssWrite(cStream_t*, const void*, uint64_t) {
  return -1;
}
int64_t lzssSeek(cStream_t*, int64_t, int) {
  return -1;
}

int lzssClose(cStream_t* s) {
  if (s == nullptr) return 0;
  lzssDecoderFree(asLzss(s)->decoder);
  std::free(s);
  return 0;
}

const cStreamOps_t kLzssOps = {lzssRead, lzssWrite, lzssUnsupported, lzssSeek, lzssClose};

}  // namespace

cStream_t* lzssStreamNew(cStream_t* inner, uint8_t windowBits, uint8_t lookaheadBits) {
  if (inner == nullptr) return nullptr;
  auto* z = static_cast<cLzssStream_t*>(std::calloc(1, sizeof(cLzssStream_t)));
  if (z == nullptr) return nullptr;
  z->decoder = lzssDecoderCreate(kInputChunk, windowBits, lookaheadBits);
  if (z->decoder == nullptr) {
    std::free(z);
    return nullptr;
  }
  z->base.ops = &kLzssOps;
  z->inner = inner;
  return &z->base;
}
