// Membership tests of the character classes that patterns name.
#include "regexprogram.h"
#include "unicode.h"

namespace {

bool isAsciiLetter(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(uint32_t c) {
  return c >= '0' && c <= '9';
}
bool isAsciiSpace(uint32_t c) {
  // '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return.
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isAsciiGraph(uint32_t c) {
  return c > ' ' && c < 0x7F;
}

// Tests an even class code; complements are handled by rxClassContains.
bool classHolds(uint32_t code, uint32_t c) {
  switch (code) {
    case RX_CLASS_ALNUM:
      return isAsciiLetter(c) || isAsciiDigit(c);
    case RX_CLASS_ALPHA:
      return isAsciiLetter(c);
    case RX_CLASS_ASCII:
      return c < 128;
    case RX_CLASS_BLANK:
      return c == ' ' || c == '\t';
    case RX_CLASS_CNTRL:
      return c < 0x20 || c == 0x7F;
    case RX_CLASS_DIGIT:
      return isAsciiDigit(c);
    case RX_CLASS_SPACE:
      return isAsciiSpace(c);
    case RX_CLASS_WORD:
      return c == '_' || isAsciiLetter(c) || isAsciiDigit(c);
    case RX_CLASS_GRAPH:
      return isAsciiGraph(c);
    case RX_CLASS_PRINT:
      return c >= ' ' && c < 0x7F;
    case RX_CLASS_PUNCT:
      return isAsciiGraph(c) && !isAsciiLetter(c) && !isAsciiDigit(c);
    case RX_CLASS_LOWER:
      return c >= 'a' && c <= 'z';
    case RX_CLASS_UPPER:
      return c >= 'A' && c <= 'Z';
    case RX_CLASS_XDIGIT:
      // OR-ing 0x20 turns 'A'-'F' into 'a'-'f', so 'F' (0x46) becomes 'f' (0x66) and falls in
      // range.
      return isAsciiDigit(c) || ((c | 0x20u) >= 'a' && (c | 0x20u) <= 'f');
    case RX_CLASS_U_LETTER:
      return ucIsLetter(c);
    case RX_CLASS_U_ALNUM:
      if (c < 128) return isAsciiLetter(c) || isAsciiDigit(c);
      // Above ASCII, letters or members of list 2, the list that \d and \p{Nd} name.
      return ucIsLetter(c) || ucInRangeList(2, c);
    case RX_CLASS_U_BLANK:
      if (c < 128) return c == ' ' || c == '\t';
      return ucInRangeList(11, c);
    case RX_CLASS_U_CASED:
      return ucIsCased(c);
    case RX_CLASS_U_LOWER:
      // Lower case means the character changes when upper-cased; characters without case are in
      // neither class.
      return c != ucToUpper(c);
    case RX_CLASS_U_UPPER:
      return c != ucToLower(c);
    case RX_CLASS_U_SPACE:
      if (c < 128) return isAsciiSpace(c);
      return c == 0x2028 || c == 0x2029 || ucInRangeList(11, c);
    case RX_CLASS_U_WORD:
      return ucIsWordChar(c);
    default:
      // List classes take even codes two apart from RX_CLASS_LIST, so RX_CLASS_LIST + 4 is list 2;
      // rxListClass(17) is the last.
      if (code >= RX_CLASS_LIST && code <= rxListClass(17)) {
        return ucInRangeList(static_cast<int>((code - RX_CLASS_LIST) / 2), c);
      }
      return false;
  }
}

}  // namespace

bool rxClassContains(uint32_t code, uint32_t c) {
  // An odd code is the complement of the even code below it, as the compiler forms negated classes
  // with code + 1.
  if ((code & 1u) != 0) return !classHolds(code - 1, c);
  return classHolds(code, c);
}
