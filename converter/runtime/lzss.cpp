#include "lzss.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t* inputBuffer(cLzssDecoder_t* d) {
  return reinterpret_cast<uint8_t*>(d + 1);
}

uint8_t* windowBuffer(cLzssDecoder_t* d) {
  return inputBuffer(d) + d->inputBufferSize;
}

// The bit reader keeps its position in registers during one decode call and
// writes it back on every exit.
struct cBitReader_t {
  const uint8_t* input;
  uint32_t index;
  uint32_t size;
  uint32_t current;
  uint32_t mask;  // next bit of current, 0 when used up

  // Number of unread bits left in the current byte.
  uint32_t bitsLeft() const { return uint32_t(std::bit_width(mask)); }

  // Reads n (1..8) bits. A field is only started when it can be finished: a
  // field never needs more than one new input byte, so either input is held or
  // the current byte alone must hold the whole field.
  bool read(uint32_t n, uint32_t* value) {
    const uint32_t left = bitsLeft();
    if (left >= n) {
      *value = (current >> (left - n)) & ((1u << n) - 1u);
      mask >>= n;
      return true;
    }
    if (index >= size) return false;
    const uint32_t high = current & ((1u << left) - 1u);
    current = input[index++];
    if (index == size) index = size = 0;
    const uint32_t rest = n - left;
    *value = (high << rest) | (current >> (8u - rest));
    mask = 0x80u >> rest;
    return true;
  }
};

}  // namespace

cLzssDecoder_t* lzssDecoderCreate(uint16_t inputBufferSize, uint8_t windowBits,
                                  uint8_t lookaheadBits) {
  if (windowBits < 4 || windowBits > 15 || inputBufferSize == 0 || lookaheadBits < 3 ||
      lookaheadBits >= windowBits) {
    return nullptr;
  }
  const size_t bytes = sizeof(cLzssDecoder_t) + inputBufferSize + (size_t(1) << windowBits);
  auto* d = static_cast<cLzssDecoder_t*>(std::malloc(bytes));
  if (d == nullptr) return nullptr;
  d->inputBufferSize = inputBufferSize;
  d->windowBits = windowBits;
  d->lookaheadBits = lookaheadBits;
  lzssDecoderReset(d);
  return d;
}

void lzssDecoderReset(cLzssDecoder_t* d) {
  if (d == nullptr) return;
  const uint16_t inputBufferSize = d->inputBufferSize;
  const uint8_t windowBits = d->windowBits;
  const uint8_t lookaheadBits = d->lookaheadBits;
  std::memset(d, 0, sizeof(*d) + inputBufferSize + (size_t(1) << windowBits));
  d->inputBufferSize = inputBufferSize;
  d->windowBits = windowBits;
  d->lookaheadBits = lookaheadBits;
}

void lzssDecoderFree(cLzssDecoder_t* d) {
  std::free(d);
}

int lzssDecoderFeed(cLzssDecoder_t* d, const uint8_t* in, uint64_t size, uint64_t* taken) {
  if (d == nullptr || taken == nullptr || (in == nullptr && size > 0)) return -1;
  const uint64_t space = uint64_t(d->inputBufferSize) - d->inputSize;
  if (space == 0 && size > 0) {
    *taken = 0;
    return 1;
  }
  const uint64_t n = size < space ? size : space;
  if (n > 0) std::memcpy(inputBuffer(d) + d->inputSize, in, n);
  d->inputSize = uint16_t(d->inputSize + n);
  *taken = n;
  return 0;
}

int lzssDecode(cLzssDecoder_t* d, uint8_t* out, uint64_t outSize, uint64_t* produced) {
  if (produced != nullptr) *produced = 0;
  if (d == nullptr || produced == nullptr || (out == nullptr && outSize > 0)) return -1;

  uint8_t* const window = windowBuffer(d);
  const uint32_t windowMask = (1u << d->windowBits) - 1u;
  const uint32_t w = d->windowBits;
  const uint32_t l = d->lookaheadBits;
  cBitReader_t bits{inputBuffer(d), d->inputIndex, d->inputSize, d->currentByte, d->bitMask};
  uint32_t head = d->windowHead;
  uint32_t state = d->state;
  uint32_t matchIndex = d->matchIndex;
  uint32_t matchCount = d->matchCount;
  uint64_t done = 0;
  int result = 0;

  for (;;) {
    uint32_t value = 0;
    if (state == cLzssState_TagBit) {
      if (!bits.read(1, &value)) break;
      if (value != 0) {
        state = cLzssState_Literal;
      } else if (w > 8) {
        state = cLzssState_IndexHigh;
      } else {
        matchIndex = 0;
        state = cLzssState_IndexLow;
      }
    } else if (state == cLzssState_Literal) {
      if (done == outSize) {
        result = 1;
        break;
      }
      if (!bits.read(8, &value)) break;
      out[done++] = uint8_t(value);
      window[head & windowMask] = uint8_t(value);
      ++head;
      state = cLzssState_TagBit;
    } else if (state == cLzssState_IndexHigh) {
      if (!bits.read(w - 8, &value)) break;
      matchIndex = value << 8;
      state = cLzssState_IndexLow;
    } else if (state == cLzssState_IndexLow) {
      if (!bits.read(w > 8 ? 8 : w, &value)) break;
      matchIndex = (matchIndex | value) + 1;
      matchCount = 0;
      state = l > 8 ? cLzssState_CountHigh : cLzssState_CountLow;
    } else if (state == cLzssState_CountHigh) {
      if (!bits.read(l - 8, &value)) break;
      matchCount = value << 8;
      state = cLzssState_CountLow;
    } else if (state == cLzssState_CountLow) {
      if (!bits.read(l > 8 ? 8 : l, &value)) break;
      matchCount = (matchCount | value) + 1;
      state = cLzssState_Copy;
    } else if (state == cLzssState_Copy) {
      const uint64_t room = outSize - done;
      const uint32_t k = room < matchCount ? uint32_t(room) : matchCount;
      for (uint32_t i = 0; i < k; ++i) {
        const uint8_t c = window[(head - matchIndex) & windowMask];
        out[done++] = c;
        window[head & windowMask] = c;
        ++head;
      }
      matchCount -= k;
      if (matchCount != 0) {
        result = 1;
        break;
      }
      state = cLzssState_TagBit;
    } else {
      result = -2;
      break;
    }
  }

  d->inputIndex = uint16_t(bits.index);
  d->inputSize = uint16_t(bits.size);
  d->currentByte = uint8_t(bits.current);
  d->bitMask = uint8_t(bits.mask);
  d->windowHead = uint16_t(head);
  d->state = uint8_t(state);
  d->matchIndex = uint16_t(matchIndex);
  d->matchCount = uint16_t(matchCount);
  *produced = done;
  return result;
}

int lzssDecoderPending(const cLzssDecoder_t* d) {
  if (d == nullptr) return -1;
  return (d->state == cLzssState_Copy || d->inputIndex < d->inputSize) ? 1 : 0;
}
