// Layout of a compiled regular expression, shared by the compiler and the matcher.
//
// One heap block: the header below, 16 bracket-set slots, then the node array. Every pointer
// inside it points into the same block, so the compiler moves them all when the block moves.
#pragma once

#include <cstdint>

#include "cregex.h"

// Node operations.
enum : uint32_t {
  RX_GROUP_CLOSE = 0x8000002,  // a: group number
  RX_GROUP_OPEN = 0x8000003,   // a: group number
  RX_SPLIT = 0x8000004,        // a: second link
  RX_CHAR = 0x8100000,         // a: code point or class code
  RX_CHAR_FOLD = 0x8100001,    // a: folded code point or class code
  RX_ANY_BUT_NEWLINE = 0x8200000,
  RX_ANY = 0x8200001,
  RX_EMPTY = 0x8200002,  // join point, bypassed before the program is used
  RX_LINE_START = 0x8200003,
  RX_TEXT_START = 0x8200004,
  RX_LINE_END = 0x8200005,
  RX_TEXT_END = 0x8200006,
  RX_TEXT_END_OR_NEWLINE = 0x8200007,
  RX_SET = 0x8200008,          // a: set
  RX_NEGATED_SET = 0x8200009,  // a: set
  RX_WORD_BOUNDARY = 0x820000A,
  RX_NOT_WORD_BOUNDARY = 0x820000B,
  RX_CASE_SENSITIVE = 0x820000C,
  RX_CASE_INSENSITIVE = 0x820000D,
  RX_MATCH = 0x82FFFFF,
};

// Class codes: stored in character nodes and as one-point ranges in sets. Every even code has
// its complement at code + 1. Anything below RX_CLASS_FIRST is a code point.
enum : uint32_t {
  RX_CLASS_FIRST = 0x8100002,
  RX_CLASS_ALNUM = 0x8100002,
  RX_CLASS_ALPHA = 0x8100004,
  RX_CLASS_ASCII = 0x8100006,
  RX_CLASS_BLANK = 0x8100008,
  RX_CLASS_CNTRL = 0x810000A,
  RX_CLASS_DIGIT = 0x810000C,
  RX_CLASS_SPACE = 0x810000E,
  RX_CLASS_WORD = 0x8100010,
  RX_CLASS_GRAPH = 0x8100012,
  RX_CLASS_PRINT = 0x8100014,
  RX_CLASS_PUNCT = 0x8100016,
  RX_CLASS_LOWER = 0x8100018,
  RX_CLASS_UPPER = 0x810001A,
  RX_CLASS_XDIGIT = 0x810001C,
  RX_CLASS_U_LETTER = 0x810001E,
  RX_CLASS_U_ALNUM = 0x8100020,
  RX_CLASS_U_BLANK = 0x8100022,
  RX_CLASS_U_CASED = 0x8100024,
  RX_CLASS_U_LOWER = 0x8100026,
  RX_CLASS_U_UPPER = 0x8100028,
  RX_CLASS_U_SPACE = 0x810002A,
  RX_CLASS_U_WORD = 0x810002C,
  RX_CLASS_LIST = 0x8150000,  // + 2k: property list k, k = 0 to 17
};

inline constexpr uint32_t rxListClass(int k) {
  return RX_CLASS_LIST + 2u * static_cast<uint32_t>(k);
}

inline constexpr int RX_MAX_GROUPS = 31;
inline constexpr int RX_MAX_SETS = 16;
inline constexpr int RX_SET_RANGES = 32;

struct cRegexRange_t {
  uint32_t low;
  uint32_t high;
};

struct cRegexSet_t {
  cRegexRange_t* end;  // one past the last used range
  cRegexRange_t ranges[RX_SET_RANGES];
};

struct cRegexNode_t;

union cRegexArg_t {
  uint64_t value;      // code point, class code or group number
  cRegexNode_t* link;  // second link of a split
  cRegexSet_t* set;    // bracket set
};

struct cRegexNode_t {
  uint32_t op;
  cRegexArg_t a;
  cRegexNode_t* next;  // b
};

struct cRegexProgram_t {
  cRegexNode_t* start;
  uint8_t caseInsensitive;  // compile flags as given
  uint8_t dotAll;
  // Bit k: set k was compiled case-insensitively, so its ranges hold folded code points and
  // the matcher folds the character before testing it.
  uint16_t foldedSets;
  uint32_t groupCount;
  uint32_t nodeCount;
  uint32_t reserved;
  cRegexSet_t sets[RX_MAX_SETS];
};
static_assert(sizeof(cRegexProgram_t) % alignof(cRegexNode_t) == 0,
              "the node array follows the header directly");

inline cRegexNode_t* rxNodes(cRegexProgram_t* p) {
  return reinterpret_cast<cRegexNode_t*>(p + 1);
}
inline const cRegexNode_t* rxNodes(const cRegexProgram_t* p) {
  return reinterpret_cast<const cRegexNode_t*>(p + 1);
}

// True when the code point c belongs to the class (even code) or its complement (odd code).
bool rxClassContains(uint32_t code, uint32_t c);

// Searches [start, windowEnd) of text (windowEnd null: up to the NUL). Fills nGroups views
// (0 allowed). flags: only REGEX_WHOLE_LINE is read. Returns 0, -1 or -2 as regexMatch.
int rxSearch(const cRegexProgram_t* program, const char* text, const char* start,
             const char* windowEnd, cStringView_t* groups, int nGroups, int flags);
