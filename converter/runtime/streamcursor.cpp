/*
 * Implements the cursor by sending every typed access through two helpers, readRaw and writeRaw,
 * which seek the stream to base + pos and move pos only after the whole transfer succeeded.
 * Because each access seeks again, other code may move the stream between accesses without
 * upsetting the cursor. The typed functions differ only in their byte count. The bool, big-endian
 * and string variants convert or append around the same helpers. A cursor must be made while the
 * stream stands at the fields' origin, since base is fixed from the stream's tell at that moment.
 */
#include "streamcursor.h"

#include <cstring>

namespace {

// Places the stream at the cursor; an access whose seek lands elsewhere would
// transfer the wrong bytes, so it fails.
bool place(cStreamCursor_t* c) {
  int64_t target = 0;
  // pos may have been pushed anywhere by cursorSkip, so the sum is checked: base 100 with pos -120
  // gives -20 and fails here, with no seek.
  if (__builtin_add_overflow(c->base, c->pos, &target) || target < 0) return false;
  // A stream kind without seek gives -2, which never equals a valid target, so it fails here too.
  return streamSeek(c->stream, target, 0) == target;
}

bool readRaw(cStreamCursor_t* c, void* buf, uint64_t n) {
  // n must fit the signed result of streamRead so that the full-length comparison below means
  // something; a null buffer is allowed only for zero bytes.
  if (c == nullptr || (buf == nullptr && n > 0) || n > uint64_t(INT64_MAX)) return false;
  if (!place(c)) return false;
  // A short read, such as 3 of 4 bytes at the end, leaves pos where it was.
  if (streamRead(c->stream, buf, n) != int64_t(n)) return false;
  c->pos += int64_t(n);
  return true;
}

bool writeRaw(cStreamCursor_t* c, const void* buf, uint64_t n) {
  if (c == nullptr || (buf == nullptr && n > 0) || n > uint64_t(INT64_MAX)) return false;
  if (!place(c)) return false;
  if (streamWrite(c->stream, buf, n) != int64_t(n)) return false;
  c->pos += int64_t(n);
  return true;
}

}  // namespace

cStreamCursor_t cursorInit(cStream_t* s) {
  // base is whatever streamTell returns, negative when the stream cannot tell its position; pos
  // starts at 0.
  return {s, streamTell(s), 0};
}

bool cursorSkip(cStreamCursor_t* c, int64_t n) {
  if (c == nullptr) return false;
  // Only the offset moves; no seek is made and no range is checked until the next access. A
  // negative n steps back.
  c->pos += n;
  return true;
}

bool cursorReadU8(cStreamCursor_t* c, uint8_t* out) {
  return readRaw(c, out, 1);
}
bool cursorReadI8(cStreamCursor_t* c, int8_t* out) {
  return readRaw(c, out, 1);
}
bool cursorReadChar(cStreamCursor_t* c, char* out) {
  return readRaw(c, out, 1);
}
bool cursorReadU16(cStreamCursor_t* c, uint16_t* out) {
  return readRaw(c, out, 2);
}
bool cursorReadI16(cStreamCursor_t* c, int16_t* out) {
  return readRaw(c, out, 2);
}
bool cursorReadU32(cStreamCursor_t* c, uint32_t* out) {
  return readRaw(c, out, 4);
}
bool cursorReadI32(cStreamCursor_t* c, int32_t* out) {
  return readRaw(c, out, 4);
}
bool cursorReadF32(cStreamCursor_t* c, float* out) {
  return readRaw(c, out, 4);
}
bool cursorReadU64(cStreamCursor_t* c, uint64_t* out) {
  return readRaw(c, out, 8);
}
bool cursorReadI64(cStreamCursor_t* c, int64_t* out) {
  return readRaw(c, out, 8);
}
bool cursorReadF64(cStreamCursor_t* c, double* out) {
  return readRaw(c, out, 8);
}

// A byte is read, not a bool object: any non-zero byte is true.
bool cursorReadBool(cStreamCursor_t* c, bool* out) {
  uint8_t byte = 0;
  // out is checked before reading, so a null out fails without advancing the cursor.
  if (out == nullptr || !readRaw(c, &byte, 1)) return false;
  *out = byte != 0;
  return true;
}

bool cursorReadU32Be(cStreamCursor_t* c, uint32_t* out) {
  if (out == nullptr) return false;
  uint8_t b[4] = {};
  if (!readRaw(c, b, 4)) return false;
  *out = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
  return true;
}

bool cursorReadBytes(cStreamCursor_t* c, void* buf, uint64_t n) {
  return readRaw(c, buf, n);
}

bool cursorReadString(cStreamCursor_t* c, cString_t* s, uint64_t n) {
  if (c == nullptr || s == nullptr) return false;
  const int64_t oldSize = strSize(s);
  // oldSize + n must fit in int64 before the resize.
  if (n > uint64_t(INT64_MAX - oldSize)) return false;
  // The string grows by n NUL bytes, which the read then overwrites in place.
  if (strResize(s, oldSize + int64_t(n), '\0') == nullptr) return false;
  if (!readRaw(c, strData(s) + oldSize, n)) {
    // Cuts off the padding that was added for the failed read.
    strResize(s, oldSize, '\0');
    return false;
  }
  return true;
}

bool cursorWriteU8(cStreamCursor_t* c, const uint8_t* v) {
  return writeRaw(c, v, 1);
}
bool cursorWriteI8(cStreamCursor_t* c, const int8_t* v) {
  return writeRaw(c, v, 1);
}
bool cursorWriteU16(cStreamCursor_t* c, const uint16_t* v) {
  return writeRaw(c, v, 2);
}
bool cursorWriteI16(cStreamCursor_t* c, const int16_t* v) {
  return writeRaw(c, v, 2);
}
bool cursorWriteU32(cStreamCursor_t* c, const uint32_t* v) {
  return writeRaw(c, v, 4);
}
bool cursorWriteI32(cStreamCursor_t* c, const int32_t* v) {
  return writeRaw(c, v, 4);
}
bool cursorWriteF32(cStreamCursor_t* c, const float* v) {
  return writeRaw(c, v, 4);
}
bool cursorWriteU64(cStreamCursor_t* c, const uint64_t* v) {
  return writeRaw(c, v, 8);
}
bool cursorWriteI64(cStreamCursor_t* c, const int64_t* v) {
  return writeRaw(c, v, 8);
}
bool cursorWriteF64(cStreamCursor_t* c, const double* v) {
  return writeRaw(c, v, 8);
}

bool cursorWriteBool(cStreamCursor_t* c, const bool* v) {
  if (v == nullptr) return false;
  // The value is stored as a single 0 or 1 byte, matching what cursorReadBool accepts.
  const uint8_t byte = *v ? 1 : 0;
  return writeRaw(c, &byte, 1);
}

bool cursorWriteBytes(cStreamCursor_t* c, const void* buf, uint64_t n) {
  return writeRaw(c, buf, n);
}

bool cursorWriteString(cStreamCursor_t* c, const cString_t* s) {
  if (s == nullptr) return false;
  // Exactly strSize bytes are written, with no length or terminator added.
  return writeRaw(c, strData(s), uint64_t(strSize(s)));
}
