// printf-style formatting into cString_t and line input.
#include <cstdlib>

#include "cstring.h"

// Everything from offset on is replaced by the formatted text, and an out-of-range offset appends.
// Example: "abcdef", offset 2, "%d" with 42 gives total 4 and "ab42". Returns the characters
// written, or -1.
int64_t strFormatAtV(cString_t* s, int64_t offset, const char* fmt, va_list ap) {
  const int64_t size = strSize(s);
  if (offset < 0 || offset > size) offset = size;
  va_list measure;
  // The first vsnprintf only measures, and it uses up the va_list it is given, so it gets a copy
  // and ap stays intact for the real write.
  va_copy(measure, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (n < 0) return -1;
  int64_t total;
  if (__builtin_add_overflow(offset, static_cast<int64_t>(n), &total)) return -1;
  char* data = strReserve(s, total);
  if (data == nullptr) return -1;
  // The terminator written here lands where the size puts it anyway.
  std::vsnprintf(data + offset, static_cast<size_t>(n) + 1, fmt, ap);
  strSetSize(s, total);
  return n;
}

int64_t strAppendFormat(cString_t* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int64_t n = strFormatAtV(s, strSize(s), fmt, ap);
  va_end(ap);
  return n;
}

int64_t strSetFormat(cString_t* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int64_t n = strFormatAtV(s, 0, fmt, ap);
  va_end(ap);
  return n;
}

cString_t strNewFormat(const char* fmt, ...) {
  cString_t s;
  strInit(&s);
  va_list ap;
  va_start(ap, fmt);
  strFormatAtV(&s, 0, fmt, ap);
  va_end(ap);
  return s;
}

// Returns false, leaving s untouched, when the file is already at its end. A last line that has no
// delimiter still returns true. The delimiter is consumed but not stored.
bool strReadLine(cString_t* s, int delimiter, FILE* file) {
  int c = std::getc(file);
  if (c == EOF) return false;
  strSetSize(s, 0);
  int64_t size = 0;
  char* data = strData(s);
  while (c != EOF && c != delimiter) {
    const int64_t capacity = strCapacity(s);
    if (size == capacity) {
      // Grow by half and a little, so short lines do not reallocate at every character.
      int64_t grown;
      // Capacity 0 grows to 16, 16 to 40, and 15 to 7*3 + 17 = 38.
      if (__builtin_mul_overflow(capacity / 2, 3, &grown) ||
          __builtin_add_overflow(grown, 16 + (capacity % 2), &grown)) {
        data = nullptr;
      } else {
        data = strReserve(s, grown);
      }
      if (data == nullptr) {
        // On a growth failure s keeps the characters read so far.
        strSetSize(s, size);
        return false;
      }
    }
    data[size++] = static_cast<char>(c);
    c = std::getc(file);
  }
  strSetSize(s, size);
  return true;
}
