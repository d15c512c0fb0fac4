#pragma once

#include <cstdint>

// Incremental LZSS decoder with a fixed memory footprint.
//
// The caller feeds compressed input in pieces and pulls output into buffers of
// any size; all state survives between calls, so the output does not depend on
// how the input or output was split. Nothing is allocated after creation.
//
// Bit stream (most significant bit first): tag 1 + 8-bit literal, or tag 0 +
// w-bit index + l-bit count, copying count + 1 bytes from index + 1 back.

enum cLzssState_t : uint8_t {
  cLzssState_TagBit = 0,
  cLzssState_Literal = 1,
  cLzssState_IndexHigh = 2,
  cLzssState_IndexLow = 3,
  cLzssState_CountHigh = 4,
  cLzssState_CountLow = 5,
  cLzssState_Copy = 6,
};

// One allocation: these fields, then the input buffer, then the window.
struct cLzssDecoder_t {
  uint16_t inputSize;   // bytes held in the input buffer
  uint16_t inputIndex;  // next unread input byte
  uint16_t matchCount;  // bytes of the current back-reference still to copy
  uint16_t matchIndex;  // distance of the current back-reference
  uint16_t windowHead;  // bytes written to the window, used masked
  uint8_t state;        // cLzssState_t
  uint8_t currentByte;  // input byte being read bit by bit
  uint8_t bitMask;      // next bit of currentByte to read, 0 when used up
  uint8_t windowBits;
  uint8_t lookaheadBits;
  uint16_t inputBufferSize;
};

// Null when windowBits is outside 4..15, inputBufferSize is 0, lookaheadBits is
// below 3 or lookaheadBits is not below windowBits.
cLzssDecoder_t* lzssDecoderCreate(uint16_t inputBufferSize, uint8_t windowBits,
                                  uint8_t lookaheadBits);
void lzssDecoderReset(cLzssDecoder_t* d);
void lzssDecoderFree(cLzssDecoder_t* d);

// Appends up to the free input space; 1 with taken = 0 when the buffer is
// full, -1 for a null argument, else 0.
int lzssDecoderFeed(cLzssDecoder_t* d, const uint8_t* in, uint64_t size, uint64_t* taken);

// 1: the output buffer is full, call again; 0: more input needed;
// -1: null argument; -2: corrupt state. Bytes of out behind the produced ones
// may be overwritten: the decoder copies in whole words where the room allows.
int lzssDecode(cLzssDecoder_t* d, uint8_t* out, uint64_t outSize, uint64_t* produced);

// 1 while a copy is unfinished or input is held, 0 otherwise, -1 for null.
int lzssDecoderPending(const cLzssDecoder_t* d);
