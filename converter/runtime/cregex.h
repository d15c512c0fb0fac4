// Regular expressions: a pattern is compiled into a small automaton program that the matcher
// runs breadth-first over UTF-8 text, so matching never backtracks and stays linear in the text.
// Among all matches the leftmost is reported, and among those the longest.
#pragma once

#include <cstdint>

#include "cstring.h"

struct cRegexProgram_t;

// A compiled expression. Zero-initialise it before the first regexCompile; compiling again
// reuses the same program block.
struct cRegex_t {
  cRegexProgram_t* program;  // null when nothing is compiled
  int32_t error;             // result of the last regexCompile
};

// Compile flags.
inline constexpr int REGEX_DOT_ALL = 1;           // '.' also matches a newline
inline constexpr int REGEX_CASE_INSENSITIVE = 2;  // compare after Unicode case folding

// Match flags.
inline constexpr int REGEX_WHOLE_LINE = 4;  // the match must start and end at line boundaries
inline constexpr int REGEX_CONTINUE = 8;    // start after the match held in groups[0]
inline constexpr int REGEX_WINDOW = 16;     // search only inside groups[0]
// Replace flag: the result holds only the concatenated replacements.
inline constexpr int REGEX_REPLACEMENTS_ONLY = 32;

// Compile results.
inline constexpr int REGEX_OK = 0;
inline constexpr int REGEX_NO_MATCH = -1;
inline constexpr int REGEX_MATCH_ERROR = -2;          // thread lists overflowed, or no program
inline constexpr int REGEX_ERR_MEMORY = -3;           // the program block could not be allocated
inline constexpr int REGEX_ERR_OPEN_GROUP = -4;       // a group is still open at the end
inline constexpr int REGEX_ERR_CLOSE = -5;            // ')' without a group, or a bad \x{...}
inline constexpr int REGEX_ERR_GROUPS = -6;           // more than 31 groups
inline constexpr int REGEX_ERR_SETS = -7;             // more than 16 bracket sets, or one too big
inline constexpr int REGEX_ERR_SET_END = -8;          // the pattern ends inside a bracket set
inline constexpr int REGEX_ERR_OPERAND = -9;          // an operator lacks its operand
inline constexpr int REGEX_ERR_FLAGS = -10;           // (? not followed by i, s, '-' and ')'
inline constexpr int REGEX_ERR_OPERANDS_DEEP = -11;   // more than 20 operands waiting
inline constexpr int REGEX_ERR_OPERATORS_DEEP = -12;  // more than 19 operators waiting
inline constexpr int REGEX_ERR_INTERNAL = -13;        // group close without its open operator

// Compiles a NUL-terminated UTF-8 pattern. Returns 0 or a negative error code, which is also
// stored in re->error; on failure the program is freed and re->program is null.
int regexCompile(cRegex_t* re, const char* pattern, int flags);
// Number of group views a match fills: the group count + 1, or 0 when nothing is compiled.
int regexCaptureCount(const cRegex_t* re);
void regexFree(cRegex_t* re);

// Searches the NUL-terminated text. groups, when not null, has regexCaptureCount elements:
// element 0 is the whole match, element n group n ({null, 0} when it took no part). Returns 0
// on a match, -1 when there is none, -2 on error. REGEX_CONTINUE and REGEX_WINDOW read
// groups[0] and take effect only when its size is not 0; start-of-text and start-of-line
// anchors always refer to `text`.
int regexMatch(const cRegex_t* re, const char* text, cStringView_t* groups, int flags);
// Compiles (with the same flags), matches and frees; a compile error code is returned as is.
int regexMatchPattern(const char* pattern, const char* text, cStringView_t* groups, int flags);

// Replacement hook: when it returns true, the text it left in out stands for the group.
using cRegexReplaceHook_t = bool (*)(int group, const char* data, int64_t size, cString_t* out);

// Replaces up to maxCount matches (0: no limit) in text[0, length) by the replacement template:
// "$d" is group d, "$de;" group 10 * d + e, "$" before any other character that character.
// Each search starts at the current position as if the text began there. After an empty match
// the next character is copied and the search moves past it. A negative length means strlen.
cString_t regexReplace(const cRegex_t* re, const char* text, int64_t length,
                       const char* replacement, int maxCount, cRegexReplaceHook_t hook, int flags);
// Compiles the pattern with flags, replaces in the whole text and frees the program. Returns
// an empty string when the pattern does not compile.
cString_t regexReplacePattern(const char* pattern, const char* text, const char* replacement,
                              int maxCount, cRegexReplaceHook_t hook, int flags);
