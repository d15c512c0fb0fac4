// Regular-expression compiler: one left-to-right pass with an operator stack and an operand
// stack, building a Thompson automaton bottom-up in a single program block.
//
// Errors leave the parser with a non-local jump back to regexCompile. Everything the jump
// crosses is plain data on the stack (no destructors), and the program block is owned by the
// caller's cRegex_t, which regexCompile frees on the error path.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "regexprogram.h"
#include "unicode.h"
#include "utf8.h"

namespace {

constexpr int kMaxOperands = 20;
constexpr int kMaxOperators = 19;
// Ranges gathered for one set before sorting and merging; compacted when it fills up.
constexpr int kSetScratch = 128;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Operators by rising precedence.
enum : uint8_t {
  kOpBottom = 0,
  kOpGroup = 1,
  kOpAlternate = 2,
  kOpConcat = 3,
  kOpStar = 4,
  kOpPlus = 5,
  kOpQuestion = 6,
};

struct cFragment_t {
  cRegexNode_t* first;
  cRegexNode_t* last;
};

struct cOperator_t {
  uint8_t op;
  uint8_t group;     // group number of kOpGroup
  uint8_t prevBase;  // operand base outside the group, restored when it closes
};

struct cCompiler_t {
  std::jmp_buf fail;
  int error;
  cRegexProgram_t* program;
  cRegexNode_t* nodes;
  uint32_t nodeCount;
  uint32_t nodeCapacity;
  const char* p;  // next pattern byte
  bool fold;      // case-insensitive from here
  bool dotAll;
  bool quoting;  // inside \Q ... \E
  bool operandPending;
  int groups;
  int depth;
  int sets;
  int base;  // operands below this index belong outside the innermost open group
  cFragment_t operands[kMaxOperands];
  int operandCount;
  cOperator_t operators[kMaxOperators + 1];  // [0] is the bottom marker
  int operatorCount;
};

// The error exit jumps over parser frames, so nothing in them may need destroying.
static_assert(std::is_trivially_destructible_v<cCompiler_t>);

[[noreturn]] void fail(cCompiler_t* c, int code) {
  c->error = code;
  std::longjmp(c->fail, 1);
}

cRegexNode_t* newNode(cCompiler_t* c, uint32_t op, uint64_t value) {
  // The block is sized for the worst case; running out would be a sizing fault, never a write
  // beyond the block.
  if (c->nodeCount >= c->nodeCapacity) fail(c, REGEX_ERR_INTERNAL);
  cRegexNode_t* n = &c->nodes[c->nodeCount++];
  n->op = op;
  n->a.value = value;
  n->next = nullptr;
  return n;
}

// --- Operators ----------------------------------------------------------------------------

void needOperands(cCompiler_t* c, int n) {
  if (c->operandCount - c->base < n) fail(c, REGEX_ERR_OPERAND);
}

void apply(cCompiler_t* c, uint8_t op) {
  needOperands(c, op == kOpAlternate || op == kOpConcat ? 2 : 1);
  cFragment_t* top = &c->operands[c->operandCount - 1];
  switch (op) {
    case kOpStar: {
      cRegexNode_t* split = newNode(c, RX_SPLIT, 0);
      split->a.link = top->first;
      top->last->next = split;
      *top = {split, split};
      break;
    }
    case kOpPlus: {
      cRegexNode_t* split = newNode(c, RX_SPLIT, 0);
      split->a.link = top->first;
      top->last->next = split;
      top->last = split;
      break;
    }
    case kOpQuestion: {
      cRegexNode_t* split = newNode(c, RX_SPLIT, 0);
      cRegexNode_t* join = newNode(c, RX_EMPTY, 0);
      split->a.link = top->first;
      split->next = join;
      top->last->next = join;
      *top = {split, join};
      break;
    }
    case kOpAlternate: {
      cFragment_t* left = top - 1;
      cRegexNode_t* split = newNode(c, RX_SPLIT, 0);
      cRegexNode_t* join = newNode(c, RX_EMPTY, 0);
      split->a.link = left->first;
      split->next = top->first;
      left->last->next = join;
      top->last->next = join;
      *left = {split, join};
      --c->operandCount;
      break;
    }
    case kOpConcat: {
      cFragment_t* left = top - 1;
      left->last->next = top->first;
      left->last = top->last;
      --c->operandCount;
      break;
    }
    default:
      fail(c, REGEX_ERR_INTERNAL);
  }
}

// Pops and applies every stacked operator of at least the given precedence. Group markers are
// never popped here: ')' and the end of the pattern deal with them.
void reduce(cCompiler_t* c, uint8_t precedence) {
  while (c->operatorCount > 1) {
    const uint8_t top = c->operators[c->operatorCount - 1].op;
    if (top == kOpGroup || top < precedence) break;
    --c->operatorCount;
    apply(c, top);
  }
}

void pushOperator(cCompiler_t* c, uint8_t op, uint8_t group = 0) {
  if (c->operatorCount > kMaxOperators) fail(c, REGEX_ERR_OPERATORS_DEEP);
  c->operators[c->operatorCount++] = {op, group, static_cast<uint8_t>(c->base)};
}

void pushOperand(cCompiler_t* c, cRegexNode_t* first, cRegexNode_t* last) {
  if (c->operandPending) {
    reduce(c, kOpConcat);
    pushOperator(c, kOpConcat);
  }
  if (c->operandCount >= kMaxOperands) fail(c, REGEX_ERR_OPERANDS_DEEP);
  c->operands[c->operandCount++] = {first, last};
  c->operandPending = true;
}

void pushNode(cCompiler_t* c, uint32_t op, uint64_t value) {
  cRegexNode_t* n = newNode(c, op, value);
  pushOperand(c, n, n);
}

void pushChar(cCompiler_t* c, uint32_t cp) {
  if (c->fold) {
    pushNode(c, RX_CHAR_FOLD, cp < RX_CLASS_FIRST ? ucFoldCase(cp) : cp);
  } else {
    pushNode(c, RX_CHAR, cp);
  }
}

void openGroup(cCompiler_t* c) {
  if (++c->groups > RX_MAX_GROUPS) fail(c, REGEX_ERR_GROUPS);
  ++c->depth;
  if (c->operandPending) {
    reduce(c, kOpConcat);
    pushOperator(c, kOpConcat);
  }
  pushOperator(c, kOpGroup, static_cast<uint8_t>(c->groups));
  c->base = c->operandCount;
  c->operandPending = false;
}

void closeGroup(cCompiler_t* c) {
  if (c->depth == 0) fail(c, REGEX_ERR_CLOSE);
  reduce(c, kOpAlternate);
  const cOperator_t top = c->operators[c->operatorCount - 1];
  if (c->operatorCount <= 1 || top.op != kOpGroup) fail(c, REGEX_ERR_INTERNAL);
  needOperands(c, 1);
  --c->operatorCount;
  --c->depth;
  cFragment_t* f = &c->operands[c->operandCount - 1];
  cRegexNode_t* open = newNode(c, RX_GROUP_OPEN, top.group);
  cRegexNode_t* close = newNode(c, RX_GROUP_CLOSE, top.group);
  open->next = f->first;
  f->last->next = close;
  *f = {open, close};
  c->base = top.prevBase;
  c->operandPending = true;
}

void postfix(cCompiler_t* c, uint8_t op) {
  reduce(c, op);
  pushOperator(c, op);
  c->operandPending = op != kOpAlternate;
}

// --- Pattern reading ------------------------------------------------------------------------

uint32_t readChar(cCompiler_t* c) {
  uint32_t cp = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(c->p);
  // The decoder stops at the first byte that cannot continue a character, so it never reads
  // past the terminating NUL.
  c->p += utf8Decode(p, p + 4, &cp);
  return cp;
}

bool startsWith(const char* p, const char* prefix) {
  return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// \p{Name}: returns the class code (complement when negated) and moves past the name, or 0
// when the text does not start with a known name.
uint32_t readProperty(cCompiler_t* c, bool negated) {
  struct cProperty_t {
    const char* name;
    uint32_t code;
  };
  static constexpr cProperty_t kProperties[] = {
      {"{Alpha}", RX_CLASS_U_LETTER},  {"{L&}", RX_CLASS_U_CASED},
      {"{Digit}", rxListClass(2)},     {"{Nd}", rxListClass(2)},
      {"{Lower}", RX_CLASS_U_LOWER},   {"{Ll}", RX_CLASS_U_LOWER},
      {"{Upper}", RX_CLASS_U_UPPER},   {"{Lu}", RX_CLASS_U_UPPER},
      {"{Cntrl}", rxListClass(0)},     {"{Cc}", rxListClass(0)},
      {"{Alnum}", RX_CLASS_U_ALNUM},   {"{Blank}", RX_CLASS_U_BLANK},
      {"{Space}", RX_CLASS_U_SPACE},   {"{Word}", RX_CLASS_U_WORD},
      {"{XDigit}", RX_CLASS_XDIGIT},   {"{Lt}", rxListClass(1)},
      {"{Nl}", rxListClass(3)},        {"{Pc}", rxListClass(4)},
      {"{Pd}", rxListClass(5)},        {"{Pf}", rxListClass(6)},
      {"{Pi}", rxListClass(7)},        {"{Zl}", rxListClass(9)},
      {"{Zp}", rxListClass(10)},       {"{Zs}", rxListClass(11)},
      {"{Sc}", rxListClass(8)},        {"{Arabic}", rxListClass(12)},
      {"{Cyrillic}", rxListClass(13)}, {"{Devanagari}", rxListClass(14)},
      {"{Greek}", rxListClass(15)},    {"{Han}", rxListClass(16)},
      {"{Latin}", rxListClass(17)},
  };
  for (const cProperty_t& prop : kProperties) {
    if (!startsWith(c->p, prop.name)) continue;
    c->p += std::strlen(prop.name);
    uint32_t code = prop.code;
    // Without case, lower and upper case letters are simply cased letters.
    if (c->fold && (code == RX_CLASS_U_LOWER || code == RX_CLASS_U_UPPER)) code = RX_CLASS_U_CASED;
    return negated ? code + 1 : code;
  }
  return 0;
}

// The escapes that mean the same inside and outside brackets, with c->p at the escape letter.
// Returns the code point or class code and moves past the escape, or returns 0 and leaves
// c->p alone when the letter is not one of them.
uint32_t readCommonEscape(cCompiler_t* c, char letter) {
  uint32_t code = 0;
  switch (letter) {
    case 'd':
      code = rxListClass(2);
      break;
    case 'D':
      code = rxListClass(2) + 1;
      break;
    case 's':
      code = RX_CLASS_U_SPACE;
      break;
    case 'S':
      code = RX_CLASS_U_SPACE + 1;
      break;
    case 'w':
      code = RX_CLASS_U_WORD;
      break;
    case 'W':
      code = RX_CLASS_U_WORD + 1;
      break;
    case 'a':
      code = 7;
      break;
    case 'f':
      code = 12;
      break;
    case 'n':
      code = 10;
      break;
    case 'r':
      code = 13;
      break;
    case 't':
      code = 9;
      break;
    case 'v':
      code = 11;
      break;
    case 'p':
    case 'P': {
      c->p += 1;
      code = readProperty(c, letter == 'P');
      if (code == 0) c->p -= 1;  // not a known name: the letter stands for itself
      return code;
    }
    default:
      return 0;
  }
  c->p += 1;
  return code;
}

// \x{h...} with c->p after the 'x'. Returns the code point, or UINT32_MAX for a plain letter x
// (no brace, or braces without digits; nothing consumed then).
uint32_t readHexEscape(cCompiler_t* c) {
  if (*c->p != '{') return UINT32_MAX;
  const char* q = c->p + 1;
  uint32_t value = 0;
  int digits = 0;
  for (;; ++q, ++digits) {
    const char h = *q;
    uint32_t d;
    if (h >= '0' && h <= '9') {
      d = static_cast<uint32_t>(h - '0');
    } else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') {
      d = static_cast<uint32_t>((h | 0x20) - 'a' + 10);
    } else {
      break;
    }
    value = value * 16 + d;
    // Refused before it can wrap: no code point lies above U+10FFFF.
    if (value > kMaxCodePoint) fail(c, REGEX_ERR_CLOSE);
  }
  if (*q != '}') fail(c, REGEX_ERR_CLOSE);
  if (digits == 0) return UINT32_MAX;
  c->p = q + 1;
  return value;
}

// --- Bracket sets -----------------------------------------------------------------------------

struct cSetScratch_t {
  cRegexRange_t ranges[kSetScratch];
  int count;
  bool lastIsCharacter;  // the previous item can take a range's high end
};

static_assert(std::is_trivially_destructible_v<cSetScratch_t>);

int sortAndMerge(cRegexRange_t* r, int n) {
  std::sort(r, r + n, [](const cRegexRange_t& x, const cRegexRange_t& y) { return x.low < y.low; });
  int out = 0;
  for (int i = 0; i < n; ++i) {
    if (r[i].low > r[i].high) continue;  // an inverted range holds nothing
    // Ranges that only touch stay separate, so a class code never swallows its complement.
    if (out > 0 && r[i].low <= r[out - 1].high) {
      r[out - 1].high = std::max(r[out - 1].high, r[i].high);
    } else {
      r[out++] = r[i];
    }
  }
  return out;
}

void addRange(cCompiler_t* c, cSetScratch_t* s, uint32_t low, uint32_t high) {
  if (s->count == kSetScratch) {
    s->count = sortAndMerge(s->ranges, s->count);
    if (s->count == kSetScratch) fail(c, REGEX_ERR_SETS);
  }
  s->ranges[s->count++] = {low, high};
}

void addItem(cCompiler_t* c, cSetScratch_t* s, uint32_t cp) {
  const bool isClass = cp >= RX_CLASS_FIRST;
  if (!isClass && c->fold) cp = ucFoldCase(cp);
  addRange(c, s, cp, cp);
  s->lastIsCharacter = !isClass;
}

// [:name:] or [:^name:] at c->p (which is at the '['). Returns the class code and moves past it,
// or 0 when the text is not a known class.
uint32_t readNamedClass(cCompiler_t* c) {
  struct cNamedClass_t {
    const char* name;
    uint32_t code;
  };
  static constexpr cNamedClass_t kClasses[] = {
      {"alnum:]", RX_CLASS_ALNUM},   {"alpha:]", RX_CLASS_ALPHA}, {"ascii:]", RX_CLASS_ASCII},
      {"blank:]", RX_CLASS_BLANK},   {"cntrl:]", RX_CLASS_CNTRL}, {"digit:]", RX_CLASS_DIGIT},
      {"graph:]", RX_CLASS_GRAPH},   {"lower:]", RX_CLASS_LOWER}, {"print:]", RX_CLASS_PRINT},
      {"punct:]", RX_CLASS_PUNCT},   {"space:]", RX_CLASS_SPACE}, {"upper:]", RX_CLASS_UPPER},
      {"xdigit:]", RX_CLASS_XDIGIT}, {"word:]", RX_CLASS_WORD},
  };
  const char* q = c->p + 2;
  const bool negated = *q == '^';
  if (negated) ++q;
  for (const cNamedClass_t& cls : kClasses) {
    if (!startsWith(q, cls.name)) continue;
    c->p = q + std::strlen(cls.name);
    uint32_t code = cls.code;
    if (c->fold && (code == RX_CLASS_LOWER || code == RX_CLASS_UPPER)) code = RX_CLASS_ALPHA;
    return negated ? code + 1 : code;
  }
  return 0;
}

void parseSet(cCompiler_t* c) {
  if (c->sets >= RX_MAX_SETS) fail(c, REGEX_ERR_SETS);
  const int slot = c->sets++;
  cSetScratch_t s;
  s.count = 0;
  s.lastIsCharacter = false;
  const bool negated = *c->p == '^';
  if (negated) {
    ++c->p;
    // A negated set never matches a newline.
    addRange(c, &s, '\n', '\n');
  }
  bool first = true;
  for (;;) {
    const char ch = *c->p;
    uint32_t named = 0;
    if (ch == '\0') fail(c, REGEX_ERR_SET_END);
    if (c->quoting) {
      if (ch == '\\' && c->p[1] == 'E') {
        c->quoting = false;
        c->p += 2;
      } else {
        addItem(c, &s, readChar(c));
      }
      first = false;
      continue;
    }
    if (ch == ']') {
      ++c->p;
      break;
    }
    if (ch == '\\') {
      const char letter = c->p[1];
      if (letter == '\0') fail(c, REGEX_ERR_SET_END);
      if (letter == 'Q') {
        c->quoting = true;
        c->p += 2;
        continue;
      }
      ++c->p;
      const uint32_t code = readCommonEscape(c, letter);
      // Any other escaped character is itself, \b and \] included.
      addItem(c, &s, code != 0 ? code : readChar(c));
    } else if (ch == '[' && c->p[1] == ':' && (named = readNamedClass(c)) != 0) {
      addItem(c, &s, named);
    } else if (ch == '-' && !first && s.lastIsCharacter && c->p[1] != ']') {
      // x-y widens the previous item up to y, which is taken as written.
      ++c->p;
      if (*c->p == '\\') ++c->p;
      if (*c->p == '\0') fail(c, REGEX_ERR_SET_END);
      uint32_t high = readChar(c);
      if (c->fold) high = ucFoldCase(high);
      s.ranges[s.count - 1].high = high;
    } else {
      addItem(c, &s, readChar(c));
    }
    first = false;
  }
  const int n = sortAndMerge(s.ranges, s.count);
  if (n > RX_SET_RANGES) fail(c, REGEX_ERR_SETS);
  cRegexSet_t* set = &c->program->sets[slot];
  std::memcpy(set->ranges, s.ranges, sizeof(cRegexRange_t) * static_cast<size_t>(n));
  set->end = set->ranges + n;
  if (c->fold)
    c->program->foldedSets = static_cast<uint16_t>(c->program->foldedSets | (1u << slot));
  cRegexNode_t* node = newNode(c, negated ? RX_NEGATED_SET : RX_SET, 0);
  node->a.set = set;
  pushOperand(c, node, node);
}

// --- The pattern ------------------------------------------------------------------------------

// (? flags ) with c->p after the '?'. Returns false when the pattern ends inside the flags.
bool parseModes(cCompiler_t* c) {
  bool on = true;
  bool fold = c->fold;
  bool dotAll = c->dotAll;
  for (;; ++c->p) {
    switch (*c->p) {
      case '\0':
        return false;
      case '-':
        on = false;
        continue;
      case 'i':
        fold = on;
        continue;
      case 's':
        dotAll = on;
        continue;
      case ')':
        break;
      default:
        fail(c, REGEX_ERR_FLAGS);
    }
    break;
  }
  ++c->p;
  c->fold = fold;
  c->dotAll = dotAll;
  pushNode(c, fold ? RX_CASE_INSENSITIVE : RX_CASE_SENSITIVE, 0);
  return true;
}

// An escape outside brackets, with c->p after the backslash. Returns false when the pattern
// ends there.
bool parseEscape(cCompiler_t* c) {
  const char letter = *c->p;
  switch (letter) {
    case '\0':
      pushChar(c, '\\');  // a trailing backslash stands for itself
      return true;
    case 'A':
      ++c->p;
      pushNode(c, RX_TEXT_START, 0);
      return true;
    case 'z':
      ++c->p;
      pushNode(c, RX_TEXT_END, 0);
      return true;
    case 'Z':
      ++c->p;
      pushNode(c, RX_TEXT_END_OR_NEWLINE, 0);
      return true;
    case 'b':
      ++c->p;
      pushNode(c, RX_WORD_BOUNDARY, 0);
      return true;
    case 'B':
      ++c->p;
      pushNode(c, RX_NOT_WORD_BOUNDARY, 0);
      return true;
    case 'Q':
      ++c->p;
      c->quoting = true;
      return true;
    case 'x': {
      ++c->p;
      const uint32_t cp = readHexEscape(c);
      if (cp == 0) return false;  // \x{0} ends the pattern
      pushChar(c, cp == UINT32_MAX ? 'x' : cp);
      return true;
    }
    default:
      break;
  }
  const uint32_t code = readCommonEscape(c, letter);
  pushChar(c, code != 0 ? code : readChar(c));
  return true;
}

void parse(cCompiler_t* c) {
  for (;;) {
    if (c->quoting) {
      if (*c->p == '\0') break;
      if (c->p[0] == '\\' && c->p[1] == 'E') {
        c->quoting = false;
        c->p += 2;
      } else {
        pushChar(c, readChar(c));
      }
      continue;
    }
    const char ch = *c->p;
    if (ch == '\0') break;
    ++c->p;
    switch (ch) {
      case '.':
        pushNode(c, c->dotAll ? RX_ANY : RX_ANY_BUT_NEWLINE, 0);
        break;
      case '^':
        pushNode(c, RX_LINE_START, 0);
        break;
      case '$':
        pushNode(c, RX_LINE_END, 0);
        break;
      case '*':
        postfix(c, kOpStar);
        break;
      case '+':
        postfix(c, kOpPlus);
        break;
      case '?':
        postfix(c, kOpQuestion);
        break;
      case '|':
        postfix(c, kOpAlternate);
        break;
      case ')':
        closeGroup(c);
        break;
      case '[':
        parseSet(c);
        break;
      case '(':
        if (*c->p == '?') {
          ++c->p;
          if (!parseModes(c)) return;
        } else {
          openGroup(c);
        }
        break;
      case '\\':
        if (!parseEscape(c)) return;
        break;
      default:
        --c->p;
        pushChar(c, readChar(c));
        break;
    }
  }
}

void finish(cCompiler_t* c) {
  if (c->depth != 0) fail(c, REGEX_ERR_OPEN_GROUP);
  reduce(c, kOpAlternate);
  cRegexNode_t* match = newNode(c, RX_MATCH, 0);
  pushOperand(c, match, match);
  reduce(c, kOpAlternate);
  if (c->operandCount != 1 || c->operatorCount != 1) fail(c, REGEX_ERR_INTERNAL);
  c->program->start = c->operands[0].first;
}

// The only function that sets the jump target; returns 0 or the error code.
int compileGuarded(cCompiler_t* c) {
  if (setjmp(c->fail) != 0) return c->error;
  parse(c);
  finish(c);
  return 0;
}

cRegexNode_t* skipEmpty(cRegexNode_t* n, uint32_t limit) {
  for (uint32_t i = 0; n != nullptr && n->op == RX_EMPTY && i < limit; ++i) n = n->next;
  return n;
}

// Redirects every link that leads to join points past them.
void bypassEmpty(cRegexProgram_t* program, cRegexNode_t* nodes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    nodes[i].next = skipEmpty(nodes[i].next, count);
    if (nodes[i].op == RX_SPLIT) nodes[i].a.link = skipEmpty(nodes[i].a.link, count);
  }
  program->start = skipEmpty(program->start, count);
}

template <typename T>
T* moved(T* p, uintptr_t from, uintptr_t to) {
  if (p == nullptr) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - from + to);
}

// After the block moved from `from` to `to`, moves every pointer inside it by the same
// distance. Only addresses are computed from the old block; it is never read.
void relocate(cRegexProgram_t* program, uintptr_t from, uintptr_t to) {
  program->start = moved(program->start, from, to);
  for (cRegexSet_t& set : program->sets) set.end = moved(set.end, from, to);
  cRegexNode_t* nodes = rxNodes(program);
  for (uint32_t i = 0; i < program->nodeCount; ++i) {
    nodes[i].next = moved(nodes[i].next, from, to);
    if (nodes[i].op == RX_SPLIT) nodes[i].a.link = moved(nodes[i].a.link, from, to);
    if (nodes[i].op == RX_SET || nodes[i].op == RX_NEGATED_SET) {
      nodes[i].a.set = moved(nodes[i].a.set, from, to);
    }
  }
}

int failCompile(cRegex_t* re, int code) {
  std::free(re->program);
  re->program = nullptr;
  re->error = code;
  return code;
}

}  // namespace

int regexCompile(cRegex_t* re, const char* pattern, int flags) {
  if (re == nullptr) return REGEX_ERR_MEMORY;
  if (pattern == nullptr) return failCompile(re, REGEX_ERR_OPERAND);
  const size_t length = std::strlen(pattern);
  // Each pattern byte yields at most two nodes, so 6 per byte leaves room to spare.
  if (length > (UINT32_MAX - 5) / 6) return failCompile(re, REGEX_ERR_MEMORY);
  const uint32_t capacity = static_cast<uint32_t>(6 * length + 5);
  const size_t bytes = sizeof(cRegexProgram_t) + sizeof(cRegexNode_t) * capacity;
  void* block = std::realloc(re->program, bytes);
  if (block == nullptr) return failCompile(re, REGEX_ERR_MEMORY);
  re->program = static_cast<cRegexProgram_t*>(block);

  cRegexProgram_t* program = re->program;
  std::memset(program, 0, sizeof(cRegexProgram_t));
  program->dotAll = (flags & REGEX_DOT_ALL) != 0;
  program->caseInsensitive = (flags & REGEX_CASE_INSENSITIVE) != 0;

  cCompiler_t c;
  c.error = 0;
  c.program = program;
  c.nodes = rxNodes(program);
  c.nodeCount = 0;
  c.nodeCapacity = capacity;
  c.p = pattern;
  c.fold = program->caseInsensitive != 0;
  c.dotAll = program->dotAll != 0;
  c.quoting = false;
  c.operandPending = false;
  c.groups = 0;
  c.depth = 0;
  c.sets = 0;
  c.base = 0;
  c.operandCount = 0;
  c.operators[0] = {kOpBottom, 0, 0};
  c.operatorCount = 1;

  const int code = compileGuarded(&c);
  if (code != 0) return failCompile(re, code);

  bypassEmpty(program, c.nodes, c.nodeCount);
  program->groupCount = static_cast<uint32_t>(c.groups);
  program->nodeCount = c.nodeCount;

  const uintptr_t from = reinterpret_cast<uintptr_t>(program);
  void* shrunk =
      std::realloc(program, sizeof(cRegexProgram_t) + sizeof(cRegexNode_t) * c.nodeCount);
  if (shrunk != nullptr) {
    re->program = static_cast<cRegexProgram_t*>(shrunk);
    const uintptr_t to = reinterpret_cast<uintptr_t>(shrunk);
    if (to != from) relocate(re->program, from, to);
  }
  re->error = 0;
  return 0;
}

int regexCaptureCount(const cRegex_t* re) {
  if (re == nullptr || re->program == nullptr) return 0;
  return static_cast<int>(re->program->groupCount) + 1;
}

void regexFree(cRegex_t* re) {
  if (re == nullptr) return;
  std::free(re->program);
  re->program = nullptr;
}
