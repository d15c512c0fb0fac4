#pragma once

#include <cstdint>
#include <cstdio>

#include "lzss.h"

// The converter's byte streams. Every stream object starts with a pointer to
// its kind's operation table; a null slot means the kind lacks the operation.
//
// Return conventions: -2 the kind lacks the operation (from the dispatchers),
// -1 the kind's own failure, a read returns 0 at the end. close returns 0 and
// has then released the object. A filter never closes the stream below it
// (except an owning read-ahead stream); whoever builds a chain closes each
// layer, outermost first.

struct cStream_t;

struct cStreamOps_t {
  int64_t (*read)(cStream_t* s, void* buf, uint64_t n);
  int64_t (*write)(cStream_t* s, const void* buf, uint64_t n);
  int64_t (*tell)(cStream_t* s);
  int64_t (*seek)(cStream_t* s, int64_t offset, int whence);
  int (*close)(cStream_t* s);
};

struct cStream_t {
  const cStreamOps_t* ops;
};

// --- Dispatchers and common operations ----------------------------------------------------

int64_t streamRead(cStream_t* s, void* buf, uint64_t n);
int64_t streamWrite(cStream_t* s, const void* buf, uint64_t n);
int64_t streamTell(cStream_t* s);
int64_t streamSeek(cStream_t* s, int64_t offset, int whence);
int streamClose(cStream_t* s);
// *pos = the position; false for a null argument or when the stream cannot tell it (*pos then
// holds the negative result).
bool streamGetPos(cStream_t* s, int64_t* pos);
bool streamSetPos(cStream_t* s, const int64_t* pos);
// The stream's size, found by seeking to its end; the position is restored. Negative when the
// position cannot be told, the end cannot be reached or the position cannot be restored.
int64_t streamSize(cStream_t* s);
// Copies from one stream to the other in 4096-byte chunks until a read returns
// 0. Returns the bytes copied, or -1 for a null argument, a failed read or a
// write that did not take a whole chunk (the copy stops there).
int64_t streamCopy(cStream_t* from, cStream_t* to);

// --- Stream kinds ---------------------------------------------------------------------------

enum cFileStreamMode_t : int {
  cFileStreamMode_Read = 0,
  cFileStreamMode_Write = 1,
  cFileStreamMode_ReadWrite = 2,
};

struct cFileStream_t {
  cStream_t base;
  FILE* file;
  int64_t position;  // cached, to skip seeks that would not move
  uint8_t lastOp;    // read-write files: 1 after a read, 2 after a write
};

struct cMemoryStream_t {
  cStream_t base;
  uint64_t capacity;
  uint64_t size;
  uint64_t position;
  uint8_t* data;
};

// A byte range of the inner stream; positions are relative to start. end is an
// absolute inner offset, 0 or less for no end.
struct cWindowStream_t {
  cStream_t base;
  cStream_t* inner;
  int64_t start;
  int64_t end;
};

enum : uint8_t { cBufferedStream_OwnsInner = 1, cBufferedStream_BigBuffer = 2 };

// The span of a read-ahead stream's choices: where it reads ahead, how much, and what it reads as
// asked are those of a buffer of at most this size. A larger buffer only keeps more of what was
// read, for readers that trail far behind, so it never reads more than one of this size.
inline constexpr uint64_t kBufferedStreamSpan = uint64_t(1) << 20;

// A read-ahead window over the inner stream. The buffer is a ring that holds the inner bytes
// [windowStart, windowEnd), at most bufferSize of them, byte p at buffer[p % bufferSize]; the
// position may lie anywhere, and a seek reads nothing. A read that goes on past the window's end
// reads ahead there, the oldest bytes giving way, so that readers trailing behind still find
// theirs; a read elsewhere starts a window of its own, or takes only the piece it asks for where
// that window would throw away what trailing readers want (just behind it) or while reading ahead
// brings much that nobody reads (taken against given). A read of half the buffer or more (half of
// kBufferedStreamSpan for a larger buffer) goes straight into the caller's memory. So readers at
// several places of a file read each byte about once.
struct cBufferedStream_t {
  cStream_t base;
  uint64_t bufferSize;
  uint8_t* buffer;
  cStream_t* inner;
  int64_t position;
  int64_t windowStart;
  int64_t windowEnd;
  int64_t innerEnd;  // the inner stream's end as last told; -1 before
  uint64_t ahead;    // the next read-ahead: doubles while reads go on past the window
  uint64_t taken;    // bytes read from the inner stream
  uint64_t given;    // bytes handed to readers
  // The last small piece read outside the window, whole: a block's id and the header behind it.
  int64_t pieceStart;
  uint64_t pieceFilled;
  uint8_t piece[32];
  uint8_t flags;
};

// Passes reads and writes through and sums the bytes in a CRC-32 register.
struct cCrcStream_t {
  cStream_t base;
  uint32_t crc;
  cStream_t* inner;
};

struct cLzssStream_t {
  cStream_t base;
  cStream_t* inner;
  cLzssDecoder_t* decoder;
};

// mode 0 read-only, 1 write-only (created or truncated), 2 read-write (an
// absent file is created). Null for another mode, a null path or a failed open.
cStream_t* fileStreamOpen(const char* path, int mode);
// Takes over an open stdio file (closed with the stream) in the given mode.
cStream_t* fileStreamAdopt(FILE* file, int mode);
// Makes a read-only file stream read each piece exactly as asked, with pread at a position of its
// own, so that a seek costs no system call: for a file behind a read-ahead stream, whose pieces
// stdio would read 4 KiB at a time. A read-write one (a scratch file whose writing is done) is
// read-only from then on, its pending writes written first. False for another kind or mode, or
// when the pending writes fail.
bool fileStreamSetPositional(cStream_t* s);

// Of the `accepted` bytes that the writes of a file stream written from its start took, those that
// reached its file: after a failed write or flush, the bytes written before the failure (stdio
// holds the last ones until it writes them). A stream of another kind, or a file whose size cannot
// be told, gives accepted.
uint64_t fileStreamWritten(const cStream_t* s, uint64_t accepted);

cStream_t* memoryStreamNew();
// The memory stream's bytes and size (null for another kind of stream).
const uint8_t* memoryStreamData(const cStream_t* s, uint64_t* size);

cStream_t* windowStreamNew(cStream_t* inner, int64_t start, int64_t end);

// The buffer, size rounded up to a multiple of 8, lives in the same block (a buffer of megabytes
// in a mapping of its own).
cStream_t* bufferedStreamNew(cStream_t* inner, uint8_t ownsInner, uint64_t size);
// Uses the caller's buffer of exactly size bytes (not owned); a null buffer
// behaves as bufferedStreamNew.
cStream_t* bufferedStreamNewWithBuffer(cStream_t* inner, uint8_t ownsInner, void* buffer,
                                       uint64_t size);
// The stream that a read-ahead stream reads; null for another kind of stream.
const cStream_t* bufferedStreamInner(const cStream_t* s);

cStream_t* crcStreamNew(cStream_t* inner);
// The raw register (no final inversion).
uint32_t crcStreamValue(cStream_t* s);

// Decodes the inner stream's LZSS bits; null when the parameters are invalid.
cStream_t* lzssStreamNew(cStream_t* inner, uint8_t windowBits, uint8_t lookaheadBits);
