// Regular-expression matcher: simulates the automaton breadth-first, one character at a time,
// with one list of threads for the current position and one for the next. Nothing backtracks,
// every list is bounded and no node is run twice for the same start at one position, so the
// time is linear in the text and the memory fixed for a given pattern.
//
// Leftmost-longest: a thread carries where its match started; when two threads meet at one
// node, the one that started earlier survives. Once a match is recorded no thread starts any
// more, threads that started later are dropped, and the search ends when none is left.
//
// Case: character nodes carry their own case mode, and a set that was compiled without case
// holds folded ranges, so each set folds the character by how it was compiled. Mode nodes
// therefore only pass threads through; the result never depends on the order threads run in.
#include <cstdlib>
#include <cstring>

#include "regexprogram.h"
#include "unicode.h"
#include "utf8.h"

namespace {

constexpr int kMaxPairs = RX_MAX_GROUPS + 1;
// Records per list: the small lists live on the stack; the large ones are the retry when a
// pattern keeps more threads alive at one position. The last record of a list stays unused.
constexpr int kSmallRecords = 8;
constexpr int kLargeRecords = 98;

struct cCapture_t {
  const char* start;
  int64_t length;
};

struct cThread_t {
  const cRegexNode_t* node;
  cCapture_t caps[kMaxPairs];  // pair 0 is the whole match
};

struct cThreadList_t {
  cThread_t* items;
  int count;
};

struct cSearch_t {
  const cRegexProgram_t* program;
  const char* text;       // start-of-text and start-of-line anchors refer to this
  const char* windowEnd;  // null: the text ends at its NUL
  int flags;
  int pairs;     // capture pairs carried per thread
  int capacity;  // usable records per list
  bool overflow;
  // The shortcut of the first node.
  int literal;  // byte a match must start with, or -1
  bool literalFolded;
  bool lineStart;  // a match must start at a line start
  // The current position and the character there (0 at the end of the text or window).
  const char* here;
  uint32_t c;
  int length;
  // The recorded match.
  bool matched;
  cCapture_t match[kMaxPairs];
};

void copyThread(const cSearch_t* s, cThread_t* to, const cThread_t* from,
                const cRegexNode_t* node) {
  to->node = node;
  std::memcpy(to->caps, from->caps, sizeof(cCapture_t) * static_cast<size_t>(s->pairs));
}

void decodeHere(cSearch_t* s) {
  const char* here = s->here;
  if ((s->windowEnd != nullptr && here >= s->windowEnd) || *here == '\0') {
    s->c = 0;
    s->length = 0;
    return;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(here);
  const uint8_t* limit = p + 4;
  if (s->windowEnd != nullptr && s->windowEnd - here < 4) {
    limit = reinterpret_cast<const uint8_t*>(s->windowEnd);
  }
  // Without a window the decoder stops at the NUL, as it cannot continue a character.
  s->length = utf8Decode(p, limit, &s->c);
}

bool atLineStart(const cSearch_t* s, const char* p) {
  return p == s->text || p[-1] == '\n';
}

// The character before here; at most one character's worth of bytes is looked at, so broken
// text cannot make this walk far.
uint32_t previousChar(const cSearch_t* s) {
  const char* p = s->here - 1;
  while (p > s->text && s->here - p < 4 && (static_cast<uint8_t>(*p) & 0xC0u) == 0x80u) --p;
  uint32_t cp = 0;
  const int n = utf8Decode(reinterpret_cast<const uint8_t*>(p),
                           reinterpret_cast<const uint8_t*>(s->here), &cp);
  return p + n == s->here ? cp : UTF8_REPLACEMENT;
}

bool atWordBoundary(const cSearch_t* s) {
  if (s->here == s->text || (s->windowEnd != nullptr && s->here >= s->windowEnd)) return true;
  return ucIsWordChar(previousChar(s)) != (s->c != 0 && ucIsWordChar(s->c));
}

bool inSet(const cRegexSet_t* set, uint32_t c) {
  for (const cRegexRange_t* r = set->ranges; r < set->end; ++r) {
    if (r->low >= RX_CLASS_FIRST) {
      if (rxClassContains(r->low, c)) return true;
    } else if (r->low <= c && c <= r->high) {
      return true;
    }
  }
  return false;
}

bool consumes(const cSearch_t* s, const cRegexNode_t* n) {
  uint32_t c = s->c;
  switch (n->op) {
    case RX_CHAR_FOLD:
      c = ucFoldCase(c);
      [[fallthrough]];
    case RX_CHAR: {
      const uint64_t value = n->a.value;
      if (value < RX_CLASS_FIRST) return c == value;
      return rxClassContains(static_cast<uint32_t>(value), c);
    }
    case RX_ANY_BUT_NEWLINE:
      return c != '\n';
    case RX_ANY:
      return true;
    case RX_SET:
    case RX_NEGATED_SET: {
      const cRegexSet_t* set = n->a.set;
      const long slot = set - s->program->sets;
      if ((s->program->foldedSets >> slot) & 1u) c = ucFoldCase(c);
      return inSet(set, c) == (n->op == RX_SET);
    }
    default:
      return false;
  }
}

bool append(cSearch_t* s, cThreadList_t* list, const cThread_t* t, const cRegexNode_t* node) {
  if (list->count >= s->capacity) {
    s->overflow = true;
    return false;
  }
  copyThread(s, &list->items[list->count++], t, node);
  return true;
}

// Queues t at node in the current list, where record `processing` is running.
void queueCurrent(cSearch_t* s, cThreadList_t* cur, int processing, const cThread_t* t,
                  const cRegexNode_t* node) {
  for (int j = cur->count - 1; j >= 0; --j) {
    cThread_t* other = &cur->items[j];
    if (other->node != node) continue;
    if (t->caps[0].start >= other->caps[0].start) return;
    if (j > processing) {
      copyThread(s, other, t, node);
      return;
    }
    break;  // already run with a later start: run it again with the earlier one
  }
  append(s, cur, t, node);
}

void queueNext(cSearch_t* s, cThreadList_t* next, const cThread_t* t, const cRegexNode_t* node) {
  for (int j = 0; j < next->count; ++j) {
    cThread_t* other = &next->items[j];
    if (other->node != node) continue;
    if (t->caps[0].start < other->caps[0].start) copyThread(s, other, t, node);
    return;
  }
  append(s, next, t, node);
}

void record(cSearch_t* s, const cThread_t* t) {
  const char* start = t->caps[0].start;
  if ((s->flags & REGEX_WHOLE_LINE) != 0 &&
      (!atLineStart(s, start) || (s->c != '\n' && s->c != 0))) {
    return;
  }
  if (s->matched) {
    const char* recorded = s->match[0].start;
    if (start > recorded) return;
    if (start == recorded && s->here - start <= s->match[0].length) return;
  }
  std::memcpy(s->match, t->caps, sizeof(cCapture_t) * static_cast<size_t>(s->pairs));
  s->match[0].length = s->here - start;
  s->matched = true;
}

// Runs record i of the current list through the nodes that consume nothing.
void run(cSearch_t* s, cThreadList_t* cur, int i, cThreadList_t* next) {
  cThread_t* t = &cur->items[i];
  if (s->matched && t->caps[0].start > s->match[0].start) return;
  const cRegexNode_t* n = t->node;
  // Links that consume nothing never form a cycle; the bound only guards the walk.
  for (uint32_t steps = 0; n != nullptr && steps <= s->program->nodeCount; ++steps) {
    switch (n->op) {
      case RX_GROUP_OPEN:
        if (n->a.value < static_cast<uint64_t>(s->pairs)) t->caps[n->a.value].start = s->here;
        break;
      case RX_GROUP_CLOSE:
        if (n->a.value < static_cast<uint64_t>(s->pairs)) {
          cCapture_t* cap = &t->caps[n->a.value];
          if (cap->start != nullptr) cap->length = s->here - cap->start;
        }
        break;
      case RX_SPLIT:
        queueCurrent(s, cur, i, t, n->a.link);
        break;
      case RX_CASE_SENSITIVE:
      case RX_CASE_INSENSITIVE:
      case RX_EMPTY:
        break;
      case RX_LINE_START:
        if (!atLineStart(s, s->here)) return;
        break;
      case RX_TEXT_START:
        if (s->here != s->text) return;
        break;
      case RX_LINE_END:
        if (s->c != '\n' && s->c != 0) return;
        break;
      case RX_TEXT_END:
        if (s->c != 0) return;
        break;
      case RX_TEXT_END_OR_NEWLINE:
        if (s->c != 0 &&
            !(s->c == '\n' &&
              ((s->windowEnd != nullptr && s->here + 1 >= s->windowEnd) || s->here[1] == '\0'))) {
          return;
        }
        break;
      case RX_WORD_BOUNDARY:
        if (!atWordBoundary(s)) return;
        break;
      case RX_NOT_WORD_BOUNDARY:
        if (atWordBoundary(s)) return;
        break;
      case RX_MATCH:
        record(s, t);
        return;
      default:
        if (consumes(s, n)) queueNext(s, next, t, n->next);
        return;
    }
    n = n->next;
  }
}

void startThread(cSearch_t* s, cThreadList_t* cur) {
  const cRegexNode_t* start = s->program->start;
  for (int j = 0; j < cur->count; ++j) {
    if (cur->items[j].node == start) return;  // it started earlier
  }
  if (cur->count >= s->capacity) {
    s->overflow = true;
    return;
  }
  cThread_t* t = &cur->items[cur->count++];
  t->node = start;
  for (int k = 0; k < s->pairs; ++k) t->caps[k] = {nullptr, 0};
  t->caps[0].start = s->here;
}

// With no thread alive, moves to the next position where a match can start. False when there
// is none.
bool jumpAhead(cSearch_t* s) {
  const char* p = s->here;
  const char* end = s->windowEnd;
  if (s->literal >= 0) {
    for (;; ++p) {
      if (end != nullptr && p >= end) return false;
      const uint8_t b = static_cast<uint8_t>(*p);
      if (b == 0) return false;
      if (b == s->literal) break;
      if (s->literalFolded) {
        // Some characters beyond ASCII fold to ASCII letters (the Kelvin sign to k): stop at
        // every one of them and let the automaton decide.
        if (b >= 0x80 || (b >= 'A' && b <= 'Z' && b + 32 == s->literal)) break;
      }
    }
  } else if ((s->lineStart || (s->flags & REGEX_WHOLE_LINE) != 0) && !atLineStart(s, p)) {
    for (;; ++p) {
      if (end != nullptr && p >= end) return false;
      if (*p == '\0') return false;
      if (*p == '\n') break;
    }
    ++p;
  } else {
    return true;
  }
  if (p != s->here) {
    s->here = p;
    decodeHere(s);
  }
  return true;
}

// Drops queued threads that started after the recorded match.
void prune(const cSearch_t* s, cThreadList_t* list) {
  int out = 0;
  for (int j = 0; j < list->count; ++j) {
    if (list->items[j].caps[0].start > s->match[0].start) continue;
    if (out != j) copyThread(s, &list->items[out], &list->items[j], list->items[j].node);
    ++out;
  }
  list->count = out;
}

int runSearch(cSearch_t* s, cThread_t* storage, int records, const char* start) {
  cThreadList_t lists[2] = {{storage, 0}, {storage + records, 0}};
  cThreadList_t* cur = &lists[0];
  cThreadList_t* next = &lists[1];
  s->capacity = records - 1;
  s->overflow = false;
  s->matched = false;
  s->here = start;
  decodeHere(s);
  for (;;) {
    if (cur->count == 0 && !s->matched && !jumpAhead(s)) break;
    if (!s->matched && ((s->flags & REGEX_WHOLE_LINE) == 0 || atLineStart(s, s->here))) {
      startThread(s, cur);
    }
    for (int i = 0; i < cur->count && !s->overflow; ++i) run(s, cur, i, next);
    if (s->overflow) return REGEX_MATCH_ERROR;
    if (s->c == 0) break;
    if (s->matched) {
      prune(s, next);
      if (next->count == 0) break;
    }
    s->here += s->length;
    decodeHere(s);
    cThreadList_t* done = cur;
    cur = next;
    next = done;
    next->count = 0;
  }
  return s->matched ? REGEX_OK : REGEX_NO_MATCH;
}

}  // namespace

int rxSearch(const cRegexProgram_t* program, const char* text, const char* start,
             const char* windowEnd, cStringView_t* groups, int nGroups, int flags) {
  for (int k = 0; k < nGroups; ++k) groups[k] = {nullptr, 0};
  if (program == nullptr || text == nullptr || start == nullptr) return REGEX_MATCH_ERROR;

  cSearch_t s;
  s.program = program;
  s.text = text;
  s.windowEnd = windowEnd;
  s.flags = flags;
  s.pairs = 1;
  if (nGroups >= 2) {
    s.pairs = static_cast<int>(program->groupCount) + 1;
    if (s.pairs > nGroups) s.pairs = nGroups;
  }
  s.literal = -1;
  s.literalFolded = false;
  s.lineStart = false;
  const cRegexNode_t* first = program->start;
  if ((first->op == RX_CHAR || first->op == RX_CHAR_FOLD) && first->a.value < 128) {
    s.literal = static_cast<int>(first->a.value);
    s.literalFolded = first->op == RX_CHAR_FOLD;
  } else if (first->op == RX_LINE_START) {
    s.lineStart = true;
  }

  int result;
  {
    cThread_t small[2 * kSmallRecords];
    result = runSearch(&s, small, kSmallRecords, start);
  }
  if (result == REGEX_MATCH_ERROR) {
    cThread_t* large = static_cast<cThread_t*>(std::malloc(sizeof(cThread_t) * 2 * kLargeRecords));
    if (large == nullptr) return REGEX_MATCH_ERROR;
    result = runSearch(&s, large, kLargeRecords, start);
    std::free(large);
  }
  if (result != REGEX_OK) return result;
  for (int k = 0; k < nGroups && k < s.pairs; ++k) {
    if (s.match[k].start != nullptr) groups[k] = {s.match[k].start, s.match[k].length};
  }
  return REGEX_OK;
}

int regexMatch(const cRegex_t* re, const char* text, cStringView_t* groups, int flags) {
  if (re == nullptr || re->program == nullptr || text == nullptr) return REGEX_MATCH_ERROR;
  const char* start = text;
  const char* windowEnd = nullptr;
  if (groups != nullptr && groups[0].size != 0) {
    if ((flags & REGEX_WINDOW) != 0) {
      start = groups[0].data;
      windowEnd = groups[0].data + groups[0].size;
    } else if ((flags & REGEX_CONTINUE) != 0) {
      start = groups[0].data + groups[0].size;
    }
  }
  const int n = groups != nullptr ? regexCaptureCount(re) : 0;
  return rxSearch(re->program, text, start, windowEnd, groups, n, flags);
}

int regexMatchPattern(const char* pattern, const char* text, cStringView_t* groups, int flags) {
  cRegex_t re{nullptr, 0};
  const int code = regexCompile(&re, pattern, flags);
  if (code != 0) return code;
  const int result = regexMatch(&re, text, groups, flags);
  regexFree(&re);
  return result;
}
