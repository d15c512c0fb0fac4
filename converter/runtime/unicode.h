// Unicode case mapping and character properties for the Basic Multilingual Plane. Code points
// above U+FFFF have no case and belong to no list. The tables are generated
// (tools/gen_unicode_tables.py) into unicodetables.cpp.
#pragma once

#include <cstdint>

// A case range maps first..last towards image = imageOfLast - last + cp. A delta of exactly 1
// is a run of alternating pairs: only code points with the parity of `last` move (by one).
struct cUcCaseRange_t {
  uint16_t first;
  uint16_t last;
  uint16_t imageOfLast;
};

// Inclusive code point range of a property list.
struct cUcRange_t {
  uint16_t low;
  uint16_t high;
};

struct cUcRangeList_t {
  const cUcRange_t* ranges;  // sorted, disjoint
  int32_t count;
};

// Property lists, by index.
enum cUcList_t : int {
  UC_LIST_CC = 0,   // control characters
  UC_LIST_LT = 1,   // titlecase letters
  UC_LIST_ND = 2,   // decimal digits
  UC_LIST_NL = 3,   // letter numbers
  UC_LIST_PC = 4,   // connector punctuation
  UC_LIST_PD = 5,   // dash punctuation
  UC_LIST_PF = 6,   // final quotes
  UC_LIST_PI = 7,   // initial quotes
  UC_LIST_SC = 8,   // currency symbols
  UC_LIST_ZL = 9,   // line separator
  UC_LIST_ZP = 10,  // paragraph separator
  UC_LIST_ZS = 11,  // space separators
  UC_LIST_ARABIC = 12,
  UC_LIST_CYRILLIC = 13,
  UC_LIST_DEVANAGARI = 14,
  UC_LIST_GREEK = 15,
  UC_LIST_HAN = 16,
  UC_LIST_LATIN = 17,
  UC_LIST_COUNT = 18,
};
inline constexpr int UC_LETTER_LIST_COUNT = 7;

// Case table: folding scans ranges 0 .. ucFoldRangeCount - 1 in order (sorted by last); the
// lowercase map scans ucLowerIndex (sorted by last), the uppercase map ucUpperIndex (sorted
// by image of last, each range read from images to sources).
extern const cUcCaseRange_t ucCaseRanges[];
extern const int32_t ucCaseRangeCount;
extern const int32_t ucFoldRangeCount;
extern const uint8_t ucLowerIndex[];
extern const int32_t ucLowerIndexCount;
extern const uint8_t ucUpperIndex[];
extern const int32_t ucUpperIndexCount;

extern const cUcRangeList_t ucRangeLists[UC_LIST_COUNT];
// The property lists that make up the letters (Latin, Nl, Greek, Cyrillic, Han, Devanagari,
// Arabic), in search order.
extern const int32_t ucLetterLists[UC_LETTER_LIST_COUNT];

uint32_t ucFoldCase(uint32_t cp);
uint32_t ucToLower(uint32_t cp);
uint32_t ucToUpper(uint32_t cp);

// False for a list index out of range.
bool ucInRangeList(int list, uint32_t cp);
bool ucIsLetter(uint32_t cp);
bool ucIsCased(uint32_t cp);
bool ucIsWordChar(uint32_t cp);
