// UTF-8 coding: a table-driven decoder that accepts exactly the well-formed sequences (no
// overlong forms, no surrogates, nothing above U+10FFFF) and the matching encoder.
#pragma once

#include <cstdint>

// Decoder states: 0 a complete character was accepted, 12 rejected (never left).
inline constexpr uint32_t UTF8_ACCEPT = 0;
inline constexpr uint32_t UTF8_REJECT = 12;
inline constexpr uint32_t UTF8_REPLACEMENT = 0xFFFD;

// 256 byte classes followed by the transition table (9 states of 12 classes each).
struct cUtf8Table_t {
  uint8_t bytes[256 + 9 * 12];
};

namespace utf8detail {

// States are multiples of 12 so that state + class indexes the transition row directly.
enum : uint8_t {
  kAccept = 0,
  kReject = 12,
  kTail1 = 24,  // one continuation byte still needed
  kTail2 = 36,  // two needed
  kE0 = 48,     // after E0: A0..BF, then one more (no overlong forms)
  kED = 60,     // after ED: 80..9F, then one more (no surrogates)
  kF0 = 72,     // after F0: 90..BF, then two more (no overlong forms)
  kTail3 = 84,  // after F1..F3: three continuation bytes
  kF4 = 96,     // after F4: 80..8F, then two more (nothing above U+10FFFF)
};

// Byte classes; the class of a lead byte is also the number of its high bits to mask off.
enum : uint8_t {
  kAscii = 0,
  kCont80 = 1,  // 80..8F
  kLead2 = 2,   // C2..DF
  kLead3 = 3,   // E1..EC, EE, EF
  kLeadED = 4,
  kLeadF4 = 5,
  kLead4 = 6,   // F1..F3
  kContA0 = 7,  // A0..BF
  kBad = 8,     // C0, C1, F5..FF
  kCont90 = 9,  // 90..9F
  kLeadE0 = 10,
  kLeadF0 = 11,
};

constexpr uint8_t classOf(int b) {
  if (b < 0x80) return kAscii;
  if (b < 0x90) return kCont80;
  if (b < 0xA0) return kCont90;
  if (b < 0xC0) return kContA0;
  if (b < 0xC2) return kBad;
  if (b < 0xE0) return kLead2;
  if (b == 0xE0) return kLeadE0;
  if (b == 0xED) return kLeadED;
  if (b < 0xF0) return kLead3;
  if (b == 0xF0) return kLeadF0;
  if (b < 0xF4) return kLead4;
  if (b == 0xF4) return kLeadF4;
  return kBad;
}

constexpr uint8_t next(uint8_t state, uint8_t cls) {
  const bool cont = cls == kCont80 || cls == kCont90 || cls == kContA0;
  switch (state) {
    case kAccept:
      switch (cls) {
        case kAscii:
          return kAccept;
        case kLead2:
          return kTail1;
        case kLead3:
          return kTail2;
        case kLeadE0:
          return kE0;
        case kLeadED:
          return kED;
        case kLeadF0:
          return kF0;
        case kLead4:
          return kTail3;
        case kLeadF4:
          return kF4;
        default:
          return kReject;
      }
    case kTail1:
      return cont ? kAccept : kReject;
    case kTail2:
      return cont ? kTail1 : kReject;
    case kE0:
      return cls == kContA0 ? kTail1 : kReject;
    case kED:
      return cls == kCont80 || cls == kCont90 ? kTail1 : kReject;
    case kF0:
      return cls == kCont90 || cls == kContA0 ? kTail2 : kReject;
    case kTail3:
      return cont ? kTail2 : kReject;
    case kF4:
      return cls == kCont80 ? kTail2 : kReject;
    default:
      return kReject;
  }
}

constexpr cUtf8Table_t makeTable() {
  cUtf8Table_t t{};
  for (int b = 0; b < 256; ++b) t.bytes[b] = classOf(b);
  for (int state = 0; state < 9; ++state) {
    for (int cls = 0; cls < 12; ++cls) {
      t.bytes[256 + state * 12 + cls] =
          next(static_cast<uint8_t>(state * 12), static_cast<uint8_t>(cls));
    }
  }
  return t;
}

}  // namespace utf8detail

inline constexpr cUtf8Table_t utf8DecoderTable = utf8detail::makeTable();

// Feeds one byte to the decoder: returns the next state and accumulates the code point.
inline uint32_t utf8Step(uint32_t state, uint32_t* cp, uint8_t byte) {
  const uint32_t type = utf8DecoderTable.bytes[byte];
  *cp = state != UTF8_ACCEPT ? (byte & 0x3Fu) | (*cp << 6) : (0xFFu >> type) & byte;
  return utf8DecoderTable.bytes[256 + state + type];
}

// Decodes one character from [p, end), p < end. Returns the bytes consumed (at least 1). A
// byte that does not start a well-formed character, or a sequence cut off by `end`, yields
// U+FFFD and consumes that one byte.
int utf8Decode(const uint8_t* p, const uint8_t* end, uint32_t* cp);

// Writes 1 to 4 bytes; nothing (result 0) for surrogates and values above U+10FFFF.
int utf8WriteCodePoint(uint8_t* out, uint32_t cp);

// Steps n characters forward (n > 0) or back (n < 0) from p by counting bytes that are not
// continuation bytes, then decodes the character there (U+FFFD when malformed). The text must
// extend far enough and end in a NUL or another non-continuation byte.
uint32_t utf8DecodeAt(const uint8_t* p, int n);

// True when the bytes up to len, or up to an earlier NUL, are well-formed UTF-8.
bool utf8Validate(const char* text, int64_t len);
