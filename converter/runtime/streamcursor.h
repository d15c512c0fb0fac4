#pragma once

#include <cstdint>

#include "cstring.h"
#include "stream.h"

// Reads and writes fixed-size fields at remembered offsets of a stream. Every
// access seeks to base + pos first and moves the cursor only after a complete
// transfer, so a failed access can be repeated. Values are copied in the
// machine's byte order, except cursorReadU32Be.
struct cStreamCursor_t {
  cStream_t* stream;  // not owned
  int64_t base;       // stream position when the cursor was made
  int64_t pos;        // offset of the next access from base
};

cStreamCursor_t cursorInit(cStream_t* s);
bool cursorSkip(cStreamCursor_t* c, int64_t n);

bool cursorReadU8(cStreamCursor_t* c, uint8_t* out);
bool cursorReadI8(cStreamCursor_t* c, int8_t* out);
bool cursorReadBool(cStreamCursor_t* c, bool* out);
bool cursorReadChar(cStreamCursor_t* c, char* out);
bool cursorReadU16(cStreamCursor_t* c, uint16_t* out);
bool cursorReadI16(cStreamCursor_t* c, int16_t* out);
bool cursorReadU32(cStreamCursor_t* c, uint32_t* out);
bool cursorReadI32(cStreamCursor_t* c, int32_t* out);
bool cursorReadF32(cStreamCursor_t* c, float* out);
bool cursorReadU64(cStreamCursor_t* c, uint64_t* out);
bool cursorReadI64(cStreamCursor_t* c, int64_t* out);
bool cursorReadF64(cStreamCursor_t* c, double* out);
bool cursorReadU32Be(cStreamCursor_t* c, uint32_t* out);
bool cursorReadBytes(cStreamCursor_t* c, void* buf, uint64_t n);
// Appends n bytes to s; on failure s keeps its old text.
bool cursorReadString(cStreamCursor_t* c, cString_t* s, uint64_t n);

bool cursorWriteU8(cStreamCursor_t* c, const uint8_t* value);
bool cursorWriteI8(cStreamCursor_t* c, const int8_t* value);
bool cursorWriteBool(cStreamCursor_t* c, const bool* value);
bool cursorWriteU16(cStreamCursor_t* c, const uint16_t* value);
bool cursorWriteI16(cStreamCursor_t* c, const int16_t* value);
bool cursorWriteU32(cStreamCursor_t* c, const uint32_t* value);
bool cursorWriteI32(cStreamCursor_t* c, const int32_t* value);
bool cursorWriteF32(cStreamCursor_t* c, const float* value);
bool cursorWriteU64(cStreamCursor_t* c, const uint64_t* value);
bool cursorWriteI64(cStreamCursor_t* c, const int64_t* value);
bool cursorWriteF64(cStreamCursor_t* c, const double* value);
bool cursorWriteBytes(cStreamCursor_t* c, const void* buf, uint64_t n);
bool cursorWriteString(cStreamCursor_t* c, const cString_t* s);
