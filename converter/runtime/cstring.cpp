// Storage and editing of cString_t.
#include "cstring.h"

#include <cstdlib>

namespace {

// Capacity is stored complemented, so for any capacity below 2^63 bit 7 of byte 23 is set, which
// is what strIsHeap tests; capacity 30 is stored as 0xFFFFFFFFFFFFFFE1.
void setHeap(cString_t* s, char* data, int64_t size, int64_t capacity) {
  const uint64_t words[3] = {reinterpret_cast<uintptr_t>(data), static_cast<uint64_t>(size),
                             ~static_cast<uint64_t>(capacity)};
  std::memcpy(s->raw, words, sizeof words);
}

// Only word 1 changes; the pointer and capacity stay.
void setHeapSize(cString_t* s, int64_t size) {
  const uint64_t w = static_cast<uint64_t>(size);
  std::memcpy(s->raw + 8, &w, sizeof w);
}

// Capacity for `extra` more characters beyond `size` when growing geometrically; false when
// the sum cannot be represented.
bool grownCapacity(int64_t extra, int64_t size, int64_t* out) {
  // The result is extra + floor(1.5 * size), computed as (size / 2) * 3 plus the odd remainder so
  // size * 3 cannot overflow first; for size 23 and extra 5 that is 33 + 1 + 5 = 39.
  int64_t half = 0;
  if (__builtin_mul_overflow(size / 2, 3, &half)) return false;
  if (__builtin_add_overflow(half, (size % 2) * 3 / 2, &half)) return false;
  return !__builtin_add_overflow(extra, half, out);
}

// Offset of `p` inside the buffer of s, or -1 when it points elsewhere. Used to keep a source
// that lives in s valid across a reallocation.
int64_t offsetInside(const cString_t* s, const char* p) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(strData(s));
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  // The range includes begin + capacity, so a pointer at the terminator still counts as inside.
  if (at >= begin && at <= begin + static_cast<uint64_t>(strCapacity(s))) {
    return static_cast<int64_t>(at - begin);
  }
  return -1;
}

}  // namespace

char* strInitSized(cString_t* s, int64_t size, int64_t capacity) {
  strInit(s);
  if (size < 0) return nullptr;
  if (capacity < size) capacity = size;
  // strInit zeroed all 24 bytes, so the terminator at index size is already in place.
  if (capacity <= STR_INLINE_CAPACITY) {
    s->raw[23] = static_cast<unsigned char>(size);
    return reinterpret_cast<char*>(s->raw);
  }
  // capacity + 1 bytes must be representable.
  if (capacity == INT64_MAX) return nullptr;
  char* data = static_cast<char*>(std::malloc(static_cast<size_t>(capacity) + 1));
  if (data == nullptr) return nullptr;
  data[size] = '\0';
  setHeap(s, data, size, capacity);
  return data;
}

char* strInitFrom(cString_t* dst, const char* text, int64_t n) {
  char* data = strInitSized(dst, n, n);
  if (data != nullptr && n > 0) std::memcpy(data, text, static_cast<size_t>(n));
  return data;
}

char* strInitCopy(cString_t* dst, const cString_t* src) {
  return strInitFrom(dst, strData(src), strSize(src));
}

char* strReserve(cString_t* s, int64_t capacity) {
  // Never shrinks.
  if (capacity <= strCapacity(s)) return strData(s);
  if (capacity == INT64_MAX) return nullptr;
  const size_t bytes = static_cast<size_t>(capacity) + 1;
  if (strIsHeap(s)) {
    char* data = static_cast<char*>(std::realloc(strData(s), bytes));
    if (data == nullptr) return nullptr;
    setHeap(s, data, strSize(s), capacity);
    return data;
  }
  char* data = static_cast<char*>(std::malloc(bytes));
  if (data == nullptr) return nullptr;
  // The 22 characters and the terminator slot are copied; byte 23 is read as the size before
  // setHeap overwrites it.
  std::memcpy(data, s->raw, STR_INLINE_CAPACITY + 1);
  setHeap(s, data, s->raw[23], capacity);
  return data;
}

char* strShrinkToFit(cString_t* s) {
  if (!strIsHeap(s)) return strData(s);
  const int64_t size = strSize(s);
  char* data = strData(s);
  if (size == strCapacity(s)) return data;
  // The pointer is saved in data before strInit clears the words, and clearing drops the heap
  // flag.
  if (size <= STR_INLINE_CAPACITY) {
    strInit(s);
    std::memcpy(s->raw, data, static_cast<size_t>(size));
    strSetSize(s, size);
    std::free(data);
    return strData(s);
  }
  char* smaller = static_cast<char*>(std::realloc(data, static_cast<size_t>(size) + 1));
  if (smaller == nullptr) return data;  // the larger buffer is still valid
  setHeap(s, smaller, size, size);
  return smaller;
}

char* strAssign(cString_t* s, const char* text, int64_t n) {
  if (n < 0) return nullptr;
  // The offset is taken before strReserve because a reallocation moves the buffer; memmove allows
  // the overlap.
  const int64_t inside = offsetInside(s, text);
  char* data = strReserve(s, n);
  if (data == nullptr) return nullptr;
  if (n > 0) std::memmove(data, inside >= 0 ? data + inside : text, static_cast<size_t>(n));
  strSetSize(s, n);
  return data;
}

char* strAppend(cString_t* s, const char* text, int64_t n) {
  if (n < 0) return nullptr;
  const int64_t size = strSize(s);
  int64_t needed;
  if (__builtin_add_overflow(size, n, &needed)) return nullptr;
  char* data = strData(s);
  // Growth is geometric so repeated appends amortise; size 22 plus 1 gives capacity 1 + 33 = 34.
  if (needed > strCapacity(s)) {
    const int64_t inside = offsetInside(s, text);
    int64_t capacity;
    if (!grownCapacity(n, size, &capacity)) return nullptr;
    data = strReserve(s, capacity);
    if (data == nullptr) return nullptr;
    if (inside >= 0) text = data + inside;
  }
  if (n > 0) std::memmove(data + size, text, static_cast<size_t>(n));
  strSetSize(s, needed);
  return data;
}

char* strResize(cString_t* s, int64_t n, char fill) {
  if (n < 0) return nullptr;
  const int64_t size = strSize(s);
  // Shrinking only moves the terminator and never reallocates.
  if (n <= size) {
    strSetSize(s, n);
    return strData(s);
  }
  char* data = strReserve(s, n);
  if (data == nullptr) return nullptr;
  std::memset(data + size, static_cast<unsigned char>(fill), static_cast<size_t>(n - size));
  strSetSize(s, n);
  return data;
}

char* strMoveTail(cString_t* s, int64_t from, int64_t to) {
  const int64_t size = strSize(s);
  if (from == to) return strData(s);
  // to may lie past the end, opening a gap, but from must lie within the text.
  if (from < 0 || to < 0 || from > size) return nullptr;
  int64_t newSize;
  if (__builtin_add_overflow(size, to - from, &newSize)) return nullptr;
  char* data = strData(s);
  if (newSize > strCapacity(s)) {
    int64_t capacity;
    if (!grownCapacity(to - from, size, &capacity)) return nullptr;
    data = strReserve(s, capacity);
    if (data == nullptr) return nullptr;
  }
  // When from equals size nothing moves and only the size changes.
  if (size > from) std::memmove(data + to, data + from, static_cast<size_t>(size - from));
  strSetSize(s, newSize);
  return data;
}

void strErase(cString_t* s, int64_t pos, int64_t count) {
  const int64_t size = strSize(s);
  if (pos < 0 || pos > size || count <= 0) return;
  // count is clamped to what follows pos: size 10, pos 7, count 5 erases 3.
  const int64_t n = count < size - pos ? count : size - pos;
  char* data = strData(s);
  std::memmove(data + pos, data + pos + n, static_cast<size_t>(size - pos - n));
  strSetSize(s, size - n);
}

void strEraseCodePoints(cString_t* s, int64_t pos, int64_t n) {
  const int64_t size = strSize(s);
  const char* data = strData(s);
  // Counting stops at a NUL as well as at the size.
  if (n <= 0 || pos < 0 || pos >= size || data[pos] == '\0') return;
  int64_t end = pos;
  for (int64_t k = 0; k < n && end < size && data[end] != '\0'; ++k) {
    ++end;
    while (end < size && (static_cast<uint8_t>(data[end]) & 0xC0u) == 0x80u) ++end;
  }
  strErase(s, pos, end - pos);
}

void strSetSize(cString_t* s, int64_t size) {
  if (strIsHeap(s)) {
    setHeapSize(s, size);
  } else {
    s->raw[23] = static_cast<unsigned char>(size);
  }
  // The terminator goes at index size, so size must not exceed the capacity.
  strData(s)[size] = '\0';
}

void strFree(cString_t* s) {
  if (s == nullptr) return;
  if (strIsHeap(s)) std::free(strData(s));
  // Resetting to the empty inline form means a second call frees nothing.
  strInit(s);
}
