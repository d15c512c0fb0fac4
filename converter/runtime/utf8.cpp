// UTF-8 coding functions.
#include "utf8.h"

// Runs the state machine from p until it accepts or rejects. E2 82 AC is accepted at its third
// byte, giving 3 and U+20AC.
int utf8Decode(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
  uint32_t state = UTF8_ACCEPT;
  uint32_t value = 0;
  for (const uint8_t* q = p; q < end; ++q) {
    state = utf8Step(state, &value, *q);
    if (state == UTF8_ACCEPT) {
      *cp = value;
      return static_cast<int>(q - p) + 1;
    }
    if (state == UTF8_REJECT) break;
  }
  *cp = UTF8_REPLACEMENT;
  return 1;
}

// out needs room for 4 bytes.
int utf8WriteCodePoint(uint8_t* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  // Surrogates lie above 0x800, so they are excluded only after the two-byte branch has been
  // passed.
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp < 0x110000) {
    out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
  }
  return 0;
}

uint32_t utf8DecodeAt(const uint8_t* p, int n) {
  for (; n > 0; --n) {
    // Each step moves past one lead byte and then past any continuation bytes that follow it.
    ++p;
    while ((*p & 0xC0u) == 0x80u) ++p;
  }
  for (; n < 0; ++n) {
    --p;
    while ((*p & 0xC0u) == 0x80u) --p;
  }
  // A character is at most 4 bytes; the decoder stops at the first byte that cannot continue.
  uint32_t cp = 0;
  utf8Decode(p, p + 4, &cp);
  return cp;
}

bool utf8Validate(const char* text, int64_t len) {
  uint32_t state = UTF8_ACCEPT;
  uint32_t cp = 0;
  // A NUL ends the text early, and a sequence cut off by the NUL or by len leaves a state other
  // than accept, which gives false.
  for (int64_t i = 0; i < len && text[i] != '\0'; ++i) {
    state = utf8Step(state, &cp, static_cast<uint8_t>(text[i]));
    if (state == UTF8_REJECT) return false;
  }
  return state == UTF8_ACCEPT;
}
