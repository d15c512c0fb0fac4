// Searching, hashing and replacing in cString_t texts.
#include "cstring.h"

namespace {

// First occurrence of needle[0..len) in hay[0..hayLen), len > 0: the first byte is found with
// memchr, then the rest compared.
int64_t findIn(const char* hay, int64_t hayLen, const char* needle, int64_t len) {
  int64_t pos = 0;
  // The loop continues only while a whole needle still fits in what is left of the text.
  while (hayLen - pos >= len) {
    // memchr looks only at the start positions where the needle can still fit: with hayLen 10 and
    // len 3 it scans 8 bytes.
    const void* hit = std::memchr(hay + pos, static_cast<unsigned char>(needle[0]),
                                  static_cast<size_t>(hayLen - pos - len + 1));
    if (hit == nullptr) break;
    pos = static_cast<const char*>(hit) - hay;
    // The first byte already matched, so only the remaining len - 1 bytes are compared.
    if (std::memcmp(hay + pos + 1, needle + 1, static_cast<size_t>(len - 1)) == 0) return pos;
    ++pos;
  }
  return STR_NOT_FOUND;
}

// Assembles the value least significant byte first, whatever the machine's byte order.
uint64_t loadLe(const uint8_t* p, int bytes) {
  uint64_t w = 0;
  for (int i = bytes - 1; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

}  // namespace

int64_t strFind(const cString_t* s, const char* needle, int64_t len) {
  // An empty needle matches at offset 0; a needle longer than the text can never match.
  if (len <= 0) return 0;
  const int64_t size = strSize(s);
  if (len > size) return STR_NOT_FOUND;
  return findIn(strData(s), size, needle, len);
}

int64_t strFindCStr(const cString_t* s, int64_t start, const char* needle) {
  const int64_t size = strSize(s);
  if (start < 0 || start > size) return STR_NOT_FOUND;
  const char* data = strData(s);
  // The text counts only up to its first NUL at or after the start.
  const void* nul = std::memchr(data + start, 0, static_cast<size_t>(size - start));
  const int64_t end = nul != nullptr ? static_cast<const char*>(nul) - data : size;
  const int64_t len = static_cast<int64_t>(std::strlen(needle));
  // An empty needle matches at the start position itself.
  if (len == 0) return start;
  const int64_t hit = findIn(data + start, end - start, needle, len);
  return hit == STR_NOT_FOUND ? hit : start + hit;
}

uint64_t strHash(const cString_t* s) {
  constexpr uint64_t M = 0xC6A4A7935BD1E99DULL;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(strData(s));
  const int64_t size = strSize(s);
  // Texts of 0, 4 or 8 bytes take shortcuts. All other sizes add each 8-byte word times M and fold
  // the tail bytes in with h * 1023 - byte. h is seeded with the first byte.
  if (size == 0) return 1;
  if (size == 4) return loadLe(p, 4) * M;
  if (size == 8) return loadLe(p, 8) * M;
  uint64_t h = p[0];
  int64_t i = 0;
  for (; size - i >= 8; i += 8) h += loadLe(p + i, 8) * M;
  for (; i < size; ++i) h = h * 1023 - p[i];
  // The two shifts together rotate h by 26 bits, and the rotated copy is XORed into h.
  return h ^ ((h >> 38) | (h << 26));
}

cString_t strReplace(const char* text, int64_t len, const char* needle, int64_t needleLen,
                     const char* replacement, int64_t replLen, int maxCount) {
  cString_t out;
  strInit(&out);
  if (needleLen <= 0) {
    // When the copy fails, the result is set back to an empty string.
    if (strInitFrom(&out, text, len) == nullptr) strInit(&out);
    return out;
  }
  int64_t pos = 0;
  int count = 0;
  bool ok = true;
  while (len - pos >= needleLen && (maxCount == 0 || count < maxCount)) {
    const int64_t hit = findIn(text + pos, len - pos, needle, needleLen);
    if (hit == STR_NOT_FOUND) break;
    ok = strAppend(&out, text + pos, hit) != nullptr &&
         strAppend(&out, replacement, replLen) != nullptr;
    if (!ok) break;
    // The search resumes after the replaced match, so inserted text is never searched again and
    // matches do not overlap: "aaa" with needle "aa" is replaced once.
    pos += hit + needleLen;
    ++count;
  }
  if (ok) ok = strAppend(&out, text + pos, len - pos) != nullptr;
  // When an append fails, the whole result is freed instead of being returned cut short.
  if (!ok) strFree(&out);  // a partial result would silently lose text
  return out;
}
