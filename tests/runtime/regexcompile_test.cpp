/*
 * Checks what regexCompile produces: its error codes and where its limits lie, the capture count,
 * and the shape of the compiled program. Each test compiles through the Compiled holder, which
 * keeps the return code and frees the program when it leaves scope. The tests then read the
 * program's node and set arrays directly. The helpers chain and rangesOf turn a program into op
 * lists and range vectors, so expectations can be written as literal vectors. The equality
 * operator below lets those range vectors be compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cregex.h"
#include "regexprogram.h"

// Compares both ends, so std::vector<cRegexRange_t> equality and EXPECT_EQ work on range lists. It
// sits outside the anonymous namespace so that the vector's comparison can find it.
bool operator==(const cRegexRange_t& a, const cRegexRange_t& b) {
  return a.low == b.low && a.high == b.high;
}

namespace {

// Owns a compiled expression for one test.
struct Compiled {
  // Starts with a null program and a zero error, the state a failed compile is expected to leave
  // behind.
  cRegex_t re{nullptr, 0};
  // Holds what regexCompile returned: 0 on success, or the same REGEX_ERR_ code that the tests
  // also read from re.error.
  int code;
  explicit Compiled(const std::string& pattern, int flags = 0)
      : code(regexCompile(&re, pattern.c_str(), flags)) {}
  ~Compiled() { regexFree(&re); }
  // A copy would make two destructors free the same program.
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  const cRegexProgram_t* program() const { return re.program; }
};

// Concatenates n copies of s, and returns empty for n of 0 or less. Used to build nested groups
// and long patterns for the limit tests.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The nodes reached from the start along next links, ops only.
std::vector<uint32_t> chain(const cRegexProgram_t* p) {
  std::vector<uint32_t> ops;
  // Stops at a null link or after 64 ops, so a chain that loops back cannot make the walk endless.
  for (const cRegexNode_t* n = p->start; n != nullptr && ops.size() < 64; n = n->next) {
    ops.push_back(n->op);
  }
  return ops;
}

// Copies a slot's ranges from its ranges array up to end, which points one past the last used
// range. An empty set gives an empty vector.
std::vector<cRegexRange_t> rangesOf(const cRegexProgram_t* p, int slot) {
  const cRegexSet_t& set = p->sets[slot];
  return std::vector<cRegexRange_t>(set.ranges, static_cast<const cRegexRange_t*>(set.end));
}

// Has seven captures counting the whole match: the CAN number, a hex field of either three or
// eight digits, and four numbers.
const char* const kMuxPattern =
    "^muxtp-can(\\d+)=([a-fA-F\\d][a-fA-F\\d][a-fA-F\\d]|[a-fA-F\\d][a-fA-F\\d][a-fA-F\\d]"
    "[a-fA-F\\d][a-fA-F\\d][a-fA-F\\d][a-fA-F\\d][a-fA-F\\d])#(\\d+):(\\d+):(\\d+):(\\d+)$";

TEST(RegexCompile, ErrorCodes) {
  struct Case {
    std::string pattern;
    int code;
  };
  // The limit cases sit one step past what LimitsThatStillCompile accepts: 20 nested groups
  // against 19, 32 groups against 31, and 17 sets against 16.
  const std::vector<Case> cases = {
      {"*a", REGEX_ERR_OPERAND},
      {"a|", REGEX_ERR_OPERAND},
      {"|a", REGEX_ERR_OPERAND},
      {"a||b", REGEX_ERR_OPERAND},
      {"()", REGEX_ERR_OPERAND},
      {"a(*)", REGEX_ERR_OPERAND},
      {"(|a)", REGEX_ERR_OPERAND},
      {"a)", REGEX_ERR_CLOSE},
      {"(a", REGEX_ERR_OPEN_GROUP},
      {"((a)", REGEX_ERR_OPEN_GROUP},
      {"[abc", REGEX_ERR_SET_END},
      {"[a-", REGEX_ERR_SET_END},
      {"[a\\", REGEX_ERR_SET_END},
      {"(?x)", REGEX_ERR_FLAGS},
      {"(?:a)", REGEX_ERR_FLAGS},
      {"\\x{41", REGEX_ERR_CLOSE},
      {"\\x{110000}", REGEX_ERR_CLOSE},
      {"\\x{FFFFFFFFF1}", REGEX_ERR_CLOSE},
      {repeat("(", 20) + "a" + repeat(")", 20), REGEX_ERR_OPERATORS_DEEP},
      {repeat("(a)", 31) + "(b)", REGEX_ERR_GROUPS},
      {repeat("[a]", 17), REGEX_ERR_SETS},
  };
  // Each failure must report the same code in its return value and in re.error, leave no program
  // and report zero captures.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Compiled r(c.pattern);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.re.error, c.code);
    EXPECT_EQ(r.re.program, nullptr);
    EXPECT_EQ(regexCaptureCount(&r.re), 0);
  }
}

TEST(RegexCompile, LimitsThatStillCompile) {
  // Each of these sits at a limit or looks unfinished, yet compiles: 31 groups, 16 sets, 19
  // nesting levels, the empty pattern, an unterminated (?i after a literal, and the highest
  // Unicode code point.
  for (const std::string& pattern :
       {repeat("(a)", 31), repeat("[a]", 16), repeat("(", 19) + "a" + repeat(")", 19),
        std::string(""), std::string("a(?i"), std::string("\\x{10FFFF}")}) {
    SCOPED_TRACE(pattern);
    Compiled r(pattern);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.re.program, nullptr);
  }
  Compiled most(repeat("(a)", 31));
  // The count includes the whole match as group 0, so 31 groups give 32.
  EXPECT_EQ(regexCaptureCount(&most.re), 32);
}

TEST(RegexCompile, OptionPatternHasSixGroups) {
  Compiled r(kMuxPattern);
  ASSERT_EQ(r.code, 0);
  // Six groups in the pattern plus group 0.
  EXPECT_EQ(regexCaptureCount(&r.re), 7);
}

TEST(RegexCompile, RecompilingReusesTheObjectAndFailureFreesIt) {
  // One object is reused across compiles; each call replaces whatever the previous call left,
  // whether it succeeded or failed.
  cRegex_t re{nullptr, 0};
  ASSERT_EQ(regexCompile(&re, "(a)(b)", 0), 0);
  EXPECT_EQ(regexCaptureCount(&re), 3);
  // A 500-character literal replaces the two-group program, and the count drops to the single
  // whole-match group.
  ASSERT_EQ(regexCompile(&re, repeat("x", 500).c_str(), 0), 0);
  EXPECT_EQ(regexCaptureCount(&re), 1);
  // A failed compile also frees the program the object already held.
  EXPECT_EQ(regexCompile(&re, "(", 0), REGEX_ERR_OPEN_GROUP);
  EXPECT_EQ(re.program, nullptr);
  EXPECT_EQ(regexCaptureCount(&re), 0);
  ASSERT_EQ(regexCompile(&re, "a", 0), 0);
  regexFree(&re);
  regexFree(&re);  // harmless twice
  EXPECT_EQ(re.program, nullptr);
}

// The block is shrunk (and may move) after compiling: every link must point into the block's
// own node array and every set end into its own slot.
TEST(RegexCompile, LinksStayInsideTheShrunkBlock) {
  // Patterns with alternation, loops, optional parts, sets and anchors, so that split links and
  // set slots all appear.
  for (const char* pattern : {kMuxPattern, "(a|b)*c?[x-z]+", "((a?)*|[^q])+$"}) {
    SCOPED_TRACE(pattern);
    Compiled r(pattern);
    ASSERT_EQ(r.code, 0);
    const cRegexProgram_t* p = r.program();
    const cRegexNode_t* first = rxNodes(p);
    // One past the last node; inside() treats [first, last) as the block.
    const cRegexNode_t* last = first + p->nodeCount;
    auto inside = [&](const cRegexNode_t* n) { return n >= first && n < last; };
    EXPECT_TRUE(inside(p->start));
    for (const cRegexNode_t* n = first; n < last; ++n) {
      // RX_MATCH and RX_EMPTY nodes are exempt; every other node's next must land inside the
      // block.
      if (n->op != RX_MATCH && n->op != RX_EMPTY) {
        EXPECT_TRUE(inside(n->next));
      }
      EXPECT_FALSE(n->next != nullptr && n->next->op == RX_EMPTY) << "join point left in";
      if (n->op == RX_SPLIT) {
        EXPECT_TRUE(inside(n->a.link));
      }
      if (n->op == RX_SET || n->op == RX_NEGATED_SET) {
        // Slot index by pointer difference from the sets array; it must fall within RX_MAX_SETS.
        const long slot = n->a.set - p->sets;
        ASSERT_GE(slot, 0);
        ASSERT_LT(slot, RX_MAX_SETS);
        // end lies between ranges and ranges + RX_SET_RANGES, so no set claims more than its slot
        // holds.
        EXPECT_GE(n->a.set->end, n->a.set->ranges);
        EXPECT_LE(n->a.set->end, n->a.set->ranges + RX_SET_RANGES);
      }
    }
  }
}

TEST(RegexCompile, LiteralsAndEscapes) {
  // Braces are ordinary, so a{2} is four literals.
  EXPECT_EQ(chain(Compiled("a{2}").program()),
            (std::vector<uint32_t>{RX_CHAR, RX_CHAR, RX_CHAR, RX_CHAR, RX_MATCH}));
  // \x{0} ends the pattern.
  Compiled cut("a\\x{0}b");
  ASSERT_EQ(cut.code, 0);
  // Only the a before \x{0} becomes a node; the b after it never does.
  EXPECT_EQ(chain(cut.program()), (std::vector<uint32_t>{RX_CHAR, RX_MATCH}));
  EXPECT_EQ(cut.program()->start->a.value, 'a');

  struct Case {
    const char* pattern;
    uint64_t value;
  };
  // Each pattern compiles to a single RX_CHAR start node. A class escape stores a class value in
  // a.value, and its negation is that value plus one, as the \D, \S and \P cases show. \x{} and
  // \xy fall back to x, a lone backslash gives a backslash, and a multi-byte UTF-8 sequence
  // becomes one code point.
  for (const Case& c : std::vector<Case>{{"\\x{1F600}", 0x1F600},
                                         {"\\x{}", 'x'},
                                         {"\\xy", 'x'},
                                         {"\\t", 9},
                                         {"\\v", 11},
                                         {"\\a", 7},
                                         {"\\.", '.'},
                                         {"\\\\", '\\'},
                                         {"\\\"", '"'},
                                         {"\\q", 'q'},
                                         {"\\", '\\'},
                                         {"\\d", rxListClass(2)},
                                         {"\\D", rxListClass(2) + 1},
                                         {"\\w", RX_CLASS_U_WORD},
                                         {"\\S", RX_CLASS_U_SPACE + 1},
                                         {"\\p{Devanagari}", rxListClass(14)},
                                         {"\\P{Greek}", rxListClass(15) + 1},
                                         {"\\p{L&}", RX_CLASS_U_CASED},
                                         {"\\p{XDigit}", RX_CLASS_XDIGIT},
                                         {"\xC3\xA9", 0xE9}}) {
    SCOPED_TRACE(c.pattern);
    Compiled r(c.pattern);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.program()->start->op, RX_CHAR);
    EXPECT_EQ(r.program()->start->a.value, c.value);
  }
  // An unknown property name leaves the letter p followed by the literal text.
  Compiled foo("\\p{Foo}");
  ASSERT_EQ(foo.code, 0);
  std::string literal;
  // Collects the RX_CHAR run from the start; the loop ends at the first node of another op, such
  // as RX_MATCH.
  for (const cRegexNode_t* n = foo.program()->start; n->op == RX_CHAR; n = n->next) {
    literal += static_cast<char>(n->a.value);
  }
  EXPECT_EQ(literal, "p{Foo}");
  // \Q quotes up to \E, operators included.
  EXPECT_EQ(chain(Compiled("\\Q*(|\\Ea").program()),
            (std::vector<uint32_t>{RX_CHAR, RX_CHAR, RX_CHAR, RX_CHAR, RX_MATCH}));
}

TEST(RegexCompile, CaseModesFoldLiterals) {
  Compiled r("(?i)AbC");
  ASSERT_EQ(r.code, 0);
  const cRegexNode_t* n = r.program()->start;
  // The inline (?i) becomes its own node, placed ahead of the literals it governs.
  EXPECT_EQ(n->op, RX_CASE_INSENSITIVE);
  std::string folded;
  // Letters after the switch are stored already lowered, in RX_CHAR_FOLD nodes.
  for (n = n->next; n->op == RX_CHAR_FOLD; n = n->next) folded += static_cast<char>(n->a.value);
  EXPECT_EQ(folded, "abc");
  EXPECT_EQ(n->op, RX_MATCH);

  Compiled off("(?-i)A", REGEX_CASE_INSENSITIVE);
  // (?-i) adds an RX_CASE_SENSITIVE node, while the program's caseInsensitive field still follows
  // the flag passed to regexCompile.
  EXPECT_EQ(chain(off.program()), (std::vector<uint32_t>{RX_CASE_SENSITIVE, RX_CHAR, RX_MATCH}));
  EXPECT_EQ(off.program()->caseInsensitive, 1);

  // Without case, lower and upper case mean cased letters.
  Compiled lower("\\p{Lu}", REGEX_CASE_INSENSITIVE);
  EXPECT_EQ(lower.program()->start->op, RX_CHAR_FOLD);
  EXPECT_EQ(lower.program()->start->a.value, RX_CLASS_U_CASED);
}

TEST(RegexCompile, BracketSets) {
  struct Case {
    const char* pattern;
    int flags;
    uint32_t op;
    std::vector<cRegexRange_t> ranges;
  };
  // Every negated set here also carries the range {10, 10}. Class values sort after characters, so
  // [\d\n] lists 10 first. The unknown class [:foo:] falls apart into its literal characters,
  // merged and sorted. Under case folding, [A-Z] becomes a-z and [:lower:] becomes the alpha
  // class.
  const std::vector<Case> cases = {
      {"[]", 0, RX_SET, {}},
      {"[^]", 0, RX_NEGATED_SET, {{10, 10}}},
      {"[-a]", 0, RX_SET, {{'-', '-'}, {'a', 'a'}}},
      {"[^-a]", 0, RX_NEGATED_SET, {{10, 10}, {'-', '-'}, {'a', 'a'}}},
      {"[a-]", 0, RX_SET, {{'-', '-'}, {'a', 'a'}}},
      // Sorted, overlapping ranges merged, touching ones kept apart.
      {"[x-zb-da-c]", 0, RX_SET, {{'a', 'd'}, {'x', 'z'}}},
      {"[a-cd-f]", 0, RX_SET, {{'a', 'c'}, {'d', 'f'}}},
      // The high end of a range is taken as written.
      {"[!-\\n]", 0, RX_SET, {{'!', 'n'}}},
      {"[\\]\\b]", 0, RX_SET, {{']', ']'}, {'b', 'b'}}},
      {"[\\d\\n]", 0, RX_SET, {{10, 10}, {rxListClass(2), rxListClass(2)}}},
      {"[[:digit:][:^alpha:]]",
       0,
       RX_SET,
       {{RX_CLASS_ALPHA + 1, RX_CLASS_ALPHA + 1}, {RX_CLASS_DIGIT, RX_CLASS_DIGIT}}},
      {"[[:foo:]]", 0, RX_SET, {{':', ':'}, {'[', '['}, {'f', 'f'}, {'o', 'o'}}},
      {"[[:lower:]]", REGEX_CASE_INSENSITIVE, RX_SET, {{RX_CLASS_ALPHA, RX_CLASS_ALPHA}}},
      {"[A-Z]", REGEX_CASE_INSENSITIVE, RX_SET, {{'a', 'z'}}},
      {"[\\Q]-\\E]", 0, RX_SET, {{'-', '-'}, {']', ']'}}},
      // A range needs a character before it; after a class the '-' is literal.
      {"[\\d-z]", 0, RX_SET, {{'-', '-'}, {'z', 'z'}, {rxListClass(2), rxListClass(2)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Compiled r(c.pattern, c.flags);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.program()->start->op, c.op);
    // Only slot 0 is checked, because each pattern holds a single set.
    EXPECT_EQ(rangesOf(r.program(), 0), c.ranges);
  }
}

// Separate items: every other code point from U+0400 (two UTF-8 bytes each).
std::string separateItems(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    // A gap of 2 keeps neighbours from touching, so n items need n ranges. The values stay below
    // 0x800, the two-byte limit, for n up to 512.
    const int cp = 0x400 + 2 * i;
    // The lead byte 110xxxxx takes the top five bits; the continuation byte 10xxxxxx takes the low
    // six.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// A set of the items, opened by "[" or "[^". Appended piece by piece: g++ 12 at -O3 reports
// `"[" + items`, which inserts in front of the items, as a copy of more than an object holds.
std::string setOf(const char* open, const std::string& items) {
  std::string set = open;
  set += items;
  set += ']';
  return set;
}

TEST(RegexCompile, OversizedSetIsRefusedWithoutOverflow) {
  // 32 separate items fit a plain set. A negated set spends one place on its {10, 10} range, so it
  // fits 31, and 32 items there fail with REGEX_ERR_SETS.
  EXPECT_EQ(Compiled(setOf("[", separateItems(32))).code, 0);
  EXPECT_EQ(Compiled(setOf("[^", separateItems(31))).code, 0);
  EXPECT_EQ(Compiled(setOf("[^", separateItems(32))).code, REGEX_ERR_SETS);
  EXPECT_EQ(Compiled(setOf("[", separateItems(40))).code, REGEX_ERR_SETS);
  // Far more items than a slot holds must be refused as a set error.
  EXPECT_EQ(Compiled(setOf("[", separateItems(300))).code, REGEX_ERR_SETS);
  // Many items that merge into few ranges fit.
  EXPECT_EQ(Compiled(setOf("[", repeat("abc", 100))).code, 0);
  // The 300 items collapse to three single-character ranges, sorted whatever order they are
  // written in.
  EXPECT_EQ(rangesOf(Compiled(setOf("[", repeat("cab", 100))).program(), 0),
            (std::vector<cRegexRange_t>{{'a', 'a'}, {'b', 'b'}, {'c', 'c'}}));
}

}  // namespace
