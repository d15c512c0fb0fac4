// The converter's own string: 24 bytes, up to 22 characters inline, larger texts on the heap.
//
// Layout (three little-endian 64-bit words):
//   inline: bytes 0..21 the characters, a NUL after the last one, byte 23 the size (0..22).
//   heap:   word 0 the data pointer (capacity + 1 bytes), word 1 the size, word 2 the bitwise
//           complement of the capacity, so bit 7 of byte 23 is set.
// All 24 bytes zero is the empty string. Texts may contain NUL bytes; the size delimits them,
// and a NUL always follows the last character so the data can be passed as a C string.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct cString_t {
  alignas(8) unsigned char raw[24];
};
static_assert(sizeof(cString_t) == 24, "cString_t must stay three words");

// Borrowed text: not NUL-terminated, owns nothing.
struct cStringView_t {
  const char* data;
  int64_t size;
};

// Result of the searches when nothing is found.
inline constexpr int64_t STR_NOT_FOUND = INT64_MAX;
// Largest text the inline form holds.
inline constexpr int64_t STR_INLINE_CAPACITY = 22;

// --- Access ------------------------------------------------------------------------------

inline bool strIsHeap(const cString_t* s) {
  return (s->raw[23] & 0x80u) != 0;
}

inline uint64_t strWord(const cString_t* s, int index) {
  uint64_t w;
  std::memcpy(&w, s->raw + 8 * index, sizeof w);
  return w;
}

inline char* strData(cString_t* s) {
  if (strIsHeap(s)) {
    char* p;
    std::memcpy(&p, s->raw, sizeof p);
    return p;
  }
  return reinterpret_cast<char*>(s->raw);
}

inline const char* strData(const cString_t* s) {
  return strData(const_cast<cString_t*>(s));
}

inline int64_t strSize(const cString_t* s) {
  return strIsHeap(s) ? static_cast<int64_t>(strWord(s, 1)) : static_cast<int64_t>(s->raw[23]);
}

inline int64_t strCapacity(const cString_t* s) {
  return strIsHeap(s) ? static_cast<int64_t>(~strWord(s, 2)) : STR_INLINE_CAPACITY;
}

inline cStringView_t strView(const cString_t* s) {
  return {strData(s), strSize(s)};
}
inline cStringView_t strViewOf(const char* text) {
  return {text, static_cast<int64_t>(std::strlen(text))};
}

// Makes s the empty inline string without looking at what it held.
inline void strInit(cString_t* s) {
  std::memset(s->raw, 0, sizeof s->raw);
}

// --- Storage and editing -------------------------------------------------------------------
// Operations that may allocate return the data pointer, or null when memory is exhausted or
// the requested size cannot be represented; the size is then unchanged.

// Makes an uninitialised s a string of `size` characters with room for `capacity`; returns
// where the caller writes the characters (the NUL at index size is already written). On
// failure s is the empty string and the result is null.
char* strInitSized(cString_t* s, int64_t size, int64_t capacity);
// Initialises dst as an exact-size copy of the text (inline when it fits).
char* strInitFrom(cString_t* dst, const char* text, int64_t n);
// Initialises dst as an exact-size copy of src.
char* strInitCopy(cString_t* dst, const cString_t* src);

char* strReserve(cString_t* s, int64_t capacity);
char* strShrinkToFit(cString_t* s);
char* strAssign(cString_t* s, const char* text, int64_t n);
char* strAppend(cString_t* s, const char* text, int64_t n);
char* strResize(cString_t* s, int64_t n, char fill);
// Moves the characters from index `from` to the end so that they start at `to`; a gap opened
// keeps whatever bytes it held.
char* strMoveTail(cString_t* s, int64_t from, int64_t to);
void strErase(cString_t* s, int64_t pos, int64_t count);
void strEraseCodePoints(cString_t* s, int64_t pos, int64_t n);
// Sets the size (0 to the capacity, the caller's duty) and writes the terminator after it; for
// callers that wrote the characters into the buffer themselves.
void strSetSize(cString_t* s, int64_t size);
// Releases the heap buffer and leaves s empty, so freeing twice is harmless.
void strFree(cString_t* s);

inline char* strAppendCStr(cString_t* s, const char* text) {
  return strAppend(s, text, static_cast<int64_t>(std::strlen(text)));
}
inline char* strAppendView(cString_t* s, cStringView_t v) {
  return strAppend(s, v.data, v.size);
}
inline char* strAppendChar(cString_t* s, char c) {
  return strAppend(s, &c, 1);
}
inline void strClear(cString_t* s) {
  strErase(s, 0, strSize(s));
}

// --- Searching and comparing ----------------------------------------------------------------

int64_t strFind(const cString_t* s, const char* needle, int64_t len);
int64_t strFindCStr(const cString_t* s, int64_t start, const char* needle);
// Case-insensitive comparison of two UTF-8 texts, code point by code point after folding.
int strCaseCompare(const char* a, int64_t aLen, const char* b, int64_t bLen);
uint64_t strHash(const cString_t* s);

inline bool strEquals(cStringView_t a, cStringView_t b) {
  return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

// --- Building new strings (owned by the caller; empty when memory is exhausted) -------------

cString_t strReplace(const char* text, int64_t len, const char* needle, int64_t needleLen,
                     const char* replacement, int64_t replLen, int maxCount);
// mode 0 case folding, 1 lowercase, 2 uppercase. Malformed UTF-8 bytes become U+FFFD.
cString_t strMapCase(const char* text, int64_t len, int mode);
cString_t strNewFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// --- Formatting into an existing string ------------------------------------------------------
// Replace everything from the offset with the formatted text; return the number of characters
// written, or -1 when formatting or the allocation fails (s is then unchanged).

int64_t strFormatAtV(cString_t* s, int64_t offset, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
int64_t strAppendFormat(cString_t* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int64_t strSetFormat(cString_t* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// --- Line input ------------------------------------------------------------------------------

// Reads up to the delimiter (consumed, not stored) or the end of the file into s. False, with
// s unchanged, when the file ends before the first character; also false when memory runs
// out, with the part of the line read so far in s.
bool strReadLine(cString_t* s, int delimiter, FILE* file);
