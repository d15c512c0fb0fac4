// Case-insensitive comparison and case mapping of UTF-8 texts in cString_t.
#include "cstring.h"
#include "unicode.h"
#include "utf8.h"

namespace {

constexpr uint32_t kMalformed = 0x110000;  // above every code point: malformed byte b compares
                                           // as kMalformed + b, unlike any real character

// Decodes one character of [p, end); a malformed byte gives kMalformed + its value.
int decodeOrMark(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
  if (*p < 0x80) {
    *cp = *p;
    return 1;
  }
  const int n = utf8Decode(p, end, cp);
  if (n == 1) *cp = kMalformed + *p;  // a lone byte at or above 0x80 is never well-formed
  return n;
}

uint32_t asciiLower(uint32_t c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
uint32_t asciiUpper(uint32_t c) {
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

int32_t saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

}  // namespace

int strCaseCompare(const char* a, int64_t aLen, const char* b, int64_t bLen) {
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
  int64_t ia = 0;
  int64_t ib = 0;
  while (ia < aLen && ib < bLen) {
    uint32_t ca;
    uint32_t cb;
    ia += decodeOrMark(pa + ia, pa + aLen, &ca);
    ib += decodeOrMark(pb + ib, pb + bLen, &cb);
    const uint32_t fa = ca < 0x80 ? asciiLower(ca) : ucFoldCase(ca);
    const uint32_t fb = cb < 0x80 ? asciiLower(cb) : ucFoldCase(cb);
    if (fa != fb) return static_cast<int32_t>(fa - fb);
    if (cb == 0) return 0;
  }
  return saturate(aLen - bLen);
}

cString_t strMapCase(const char* text, int64_t len, int mode) {
  cString_t out;
  strInit(&out);
  if (len <= 0) return out;
  int64_t capacity;
  if (__builtin_mul_overflow(len / 2, 3, &capacity) ||
      __builtin_add_overflow(capacity, (len % 2) * 3 / 2, &capacity)) {
    return out;
  }
  char* data = strReserve(&out, capacity);
  if (data == nullptr) return out;

  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + len;
  int64_t size = 0;
  while (p < end) {
    // The reservation covers simple mappings of well-formed text, but a malformed byte grows
    // to three (U+FFFD), so room is checked before every write.
    if (strCapacity(&out) - size < 4) {
      int64_t grown;
      if (__builtin_add_overflow(size, size / 2 + 16, &grown)) {
        strFree(&out);
        return out;
      }
      strSetSize(&out, size);
      data = strReserve(&out, grown);
      if (data == nullptr) {
        strFree(&out);
        return out;
      }
    }
    uint8_t* dst = reinterpret_cast<uint8_t*>(data) + size;
    if (*p < 0x80) {
      *dst = static_cast<uint8_t>(mode == 2 ? asciiUpper(*p) : asciiLower(*p));
      ++size;
      ++p;
      continue;
    }
    uint32_t cp;
    p += utf8Decode(p, end, &cp);
    if (mode == 0) {
      cp = ucFoldCase(cp);
    } else if (mode == 1) {
      cp = ucToLower(cp);
    } else {
      cp = ucToUpper(cp);
    }
    size += utf8WriteCodePoint(dst, cp);
  }
  strSetSize(&out, size);
  strShrinkToFit(&out);
  return out;
}
