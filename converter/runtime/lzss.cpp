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

  // The unread bits of the current byte and of the held input, up to 64, in a register:
  // the next bit is its highest. take() gives back what the register did not use.
  struct cRegister_t {
    uint64_t bits;
    uint32_t count;
    uint32_t firstIndex;  // the index when the register was loaded
  };

  cRegister_t load() const {
    const uint32_t left = bitsLeft();
    const uint64_t high = left == 0 ? 0 : uint64_t(current & ((1u << left) - 1u)) << (64 - left);
    return {high, left, index};
  }

  // Adds whole input bytes behind the register's bits while they fit.
  void topUp(cRegister_t* r) {
    if (size - index >= 8) {
      uint64_t next = 0;
      std::memcpy(&next, input + index, 8);
      if constexpr (std::endian::native == std::endian::little) next = __builtin_bswap64(next);
      r->bits |= next >> r->count;
      const uint32_t bytes = (63 - r->count) / 8;
      index += bytes;
      r->count += bytes * 8;
      return;
    }
    while (r->count <= 56 && index < size) {
      r->bits |= uint64_t(input[index++]) << (56 - r->count);
      r->count += 8;
    }
  }

  // Puts the register's unused bits back: they are the last r.count bits of the current byte's
  // unread ones followed by the bytes loaded since.
  void take(const cRegister_t& r) {
    const uint32_t loaded = index - r.firstIndex;
    if (r.count > loaded * 8) {
      // Bits of the byte that was current before are left.
      index = r.firstIndex;
      mask = 1u << (r.count - loaded * 8 - 1);
      return;
    }
    index -= r.count / 8;
    const uint32_t partial = r.count % 8;
    if (partial != 0) current = input[index - 1];
    mask = partial != 0 ? 1u << (partial - 1) : 0;
    if (index == size) index = size = 0;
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

  // Bytes made in this call are read back from out; the window, which holds the bytes of earlier
  // calls, takes this call's last bytes only when the call ends.
  uint8_t* const window = windowBuffer(d);
  const uint32_t windowMask = (1u << d->windowBits) - 1u;
  const uint32_t w = d->windowBits;
  const uint32_t l = d->lookaheadBits;
  cBitReader_t bits{inputBuffer(d), d->inputIndex, d->inputSize, d->currentByte, d->bitMask};
  const uint32_t head = d->windowHead;
  uint32_t state = d->state;
  uint32_t matchIndex = d->matchIndex;
  uint32_t matchCount = d->matchCount;
  uint64_t done = 0;
  int result = 0;
  // The byte distance back from the next one made.
  auto back = [&](uint32_t distance) -> uint8_t {
    return distance <= done ? out[done - distance]
                            : window[(head + uint32_t(done) - distance) & windowMask];
  };

  // An item has at most 1 + 15 + 14 bits and makes at most 2^l bytes.
  const uint32_t referenceBits = 1 + w + l;
  const uint32_t longestBits = referenceBits > 9 ? referenceBits : 9;
  const uint64_t longestItem = uint64_t(1) << l;
  const uint64_t countMask = (uint64_t(1) << l) - 1u;
  for (;;) {
    uint32_t value = 0;
    if (state == cLzssState_TagBit && bits.size - bits.index >= 8 &&
        outSize - done >= longestItem + 8) {
      // The common case: whole items while the held input holds the longest one and the output
      // takes it, their bits read from one register.
      cBitReader_t::cRegister_t r = bits.load();
      for (;;) {
        if (r.count < longestBits) {
          bits.topUp(&r);
          if (r.count < longestBits) break;
        }
        if (outSize - done < longestItem + 8) break;
        if ((r.bits >> 63) != 0) {
          out[done++] = uint8_t(r.bits >> 55);
          r.bits <<= 9;
          r.count -= 9;
          continue;
        }
        const auto distance = uint32_t((r.bits >> (63 - w)) & windowMask) + 1;
        const auto length = uint32_t((r.bits >> (64 - referenceBits)) & countMask) + 1;
        r.bits <<= referenceBits;
        r.count -= referenceBits;
        if (distance > done) {
          // Reaches back before this call's bytes: into the window, then into this call's.
          for (uint32_t i = 0; i < length; ++i, ++done) out[done] = back(distance);
          continue;
        }
        uint8_t* to = out + done;
        const uint8_t* from = to - distance;
        if (distance >= 8) {
          // Eight bytes at a time, each step reading only bytes made before it; the last step
          // may run up to seven bytes past the item, into room that the next items overwrite.
          for (uint32_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
        } else {
          for (uint32_t i = 0; i < length; ++i) to[i] = from[i];  // a short run: byte by byte
        }
        done += length;
      }
      bits.take(r);
      if (bits.size - bits.index >= 8 && outSize - done >= longestItem + 8) continue;
    }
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
        out[done] = back(matchIndex);
        ++done;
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

  // The window takes the last bytes of this call, where the head has got to.
  const uint64_t windowSize = uint64_t(windowMask) + 1;
  const uint64_t keep = done < windowSize ? done : windowSize;
  const uint32_t at = (head + uint32_t(done - keep)) & windowMask;
  const uint64_t first = keep < windowSize - at ? keep : windowSize - at;
  if (keep > 0) {
    std::memcpy(window + at, out + done - keep, first);
    std::memcpy(window, out + done - keep + first, keep - first);
  }

  d->inputIndex = uint16_t(bits.index);
  d->inputSize = uint16_t(bits.size);
  d->currentByte = uint8_t(bits.current);
  d->bitMask = uint8_t(bits.mask);
  d->windowHead = uint16_t(head + uint32_t(done));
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
