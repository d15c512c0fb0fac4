// Case mapping and property lookups over the generated Unicode tables.
#include "unicode.h"

namespace {

// Example: first 0x41, last 0x5A and image of last 0x7A give a delta of 32.
int32_t deltaOf(const cUcCaseRange_t& r) {
  return static_cast<int32_t>(r.imageOfLast) - static_cast<int32_t>(r.last);
}

// Folding and lowercase: sources to images. `order` null means table order.
uint32_t mapDown(const uint8_t* order, int32_t count, uint32_t cp) {
  // Case ranges are 16-bit, so code points above U+FFFF always map to themselves.
  if (cp > 0xFFFF) return cp;
  for (int32_t k = 0; k < count; ++k) {
    const cUcCaseRange_t& r = ucCaseRanges[order != nullptr ? order[k] : k];
    // The ranges are sorted by last, so the first range whose last reaches cp is the only one that
    // can hold it.
    if (r.last < cp) continue;
    // cp falls in a gap before that range and stays as it is.
    if (cp < r.first) return cp;
    const int32_t delta = deltaOf(r);
    if (delta != 1) return static_cast<uint32_t>(static_cast<int32_t>(cp) + delta);
    // Alternating pairs: with first 0x100, last 0x12E and image 0x12F, 0x100 (even, like last)
    // moves to 0x101 and 0x101 stays.
    return ((cp ^ r.last) & 1u) == 0 ? cp + 1 : cp;
  }
  return cp;
}

// Uppercase: the same ranges read from images back to sources.
uint32_t mapUp(uint32_t cp) {
  if (cp > 0xFFFF) return cp;
  for (int32_t k = 0; k < ucUpperIndexCount; ++k) {
    const cUcCaseRange_t& r = ucCaseRanges[ucUpperIndex[k]];
    if (r.imageOfLast < cp) continue;
    const int32_t delta = deltaOf(r);
    // cp lies below the images of this range, in a gap, and stays as it is.
    if (static_cast<int32_t>(cp) < static_cast<int32_t>(r.first) + delta) return cp;
    if (delta != 1) return static_cast<uint32_t>(static_cast<int32_t>(cp) - delta);
    // The reverse of the pair rule: an image with the parity of imageOfLast moves down by one, so
    // 0x101 becomes 0x100.
    return ((cp ^ r.imageOfLast) & 1u) == 0 ? cp - 1 : cp;
  }
  return cp;
}

bool isAsciiLetter(uint32_t cp) {
  // Setting bit 0x20 folds 'A'..'Z' onto 'a'..'z', so a single comparison covers both cases.
  return (cp | 0x20u) >= 'a' && (cp | 0x20u) <= 'z';
}

}  // namespace

uint32_t ucFoldCase(uint32_t cp) {
  return mapDown(nullptr, ucFoldRangeCount, cp);
}
uint32_t ucToLower(uint32_t cp) {
  return mapDown(ucLowerIndex, ucLowerIndexCount, cp);
}
uint32_t ucToUpper(uint32_t cp) {
  return mapUp(cp);
}

bool ucInRangeList(int list, uint32_t cp) {
  if (list < 0 || list >= UC_LIST_COUNT || cp > 0xFFFF) return false;
  const cUcRangeList_t& l = ucRangeLists[list];
  int32_t lo = 0;
  int32_t hi = l.count;
  // Finds the first range whose high reaches cp. With ranges 10..20 and 30..40, cp 25 stops at the
  // second range, whose low of 30 rules it out.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (l.ranges[mid].high < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < l.count && l.ranges[lo].low <= cp;
}

bool ucIsLetter(uint32_t cp) {
  if (cp < 128) return isAsciiLetter(cp);
  for (int32_t list : ucLetterLists) {
    if (ucInRangeList(list, cp)) return true;
  }
  return false;
}

bool ucIsCased(uint32_t cp) {
  if (cp < 128) return isAsciiLetter(cp);
  const uint32_t up = ucToUpper(cp);
  // A lowercase letter changes under ucToUpper, and an uppercase one does not come back from
  // ucToLower unchanged. Titlecase letters are caught by their list.
  return up != cp || ucToLower(up) != cp || ucInRangeList(UC_LIST_LT, cp);
}

bool ucIsWordChar(uint32_t cp) {
  if (cp < 128) return cp == '_' || isAsciiLetter(cp) || (cp >= '0' && cp <= '9');
  return ucIsLetter(cp) || ucInRangeList(UC_LIST_ND, cp) || ucInRangeList(UC_LIST_PC, cp);
}
