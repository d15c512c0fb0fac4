/*
 * Exercises matching and replacement through the public calls: regexMatch on a compiled object,
 * regexMatchPattern, which compiles and matches in one call, and the replace calls, which build a
 * cString_t. Results come back in cStringView_t arrays, where group 0 is the whole match and a
 * null view marks a group that took no part. Fixed cases cover anchors, classes, case modes and
 * the REGEX_CONTINUE, REGEX_WINDOW and REGEX_WHOLE_LINE flags. A small reference matcher built on
 * sets of end offsets checks leftmost-longest results on random patterns. Further tests push
 * thread lists, long subjects and broken UTF-8 to their limits.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cregex.h"

namespace {

struct Compiled {
  cRegex_t re{nullptr, 0};
  // Unlike the compile tests' holder, this one treats a failed compile as a test failure at once.
  explicit Compiled(const char* pattern, int flags = 0) {
    EXPECT_EQ(regexCompile(&re, pattern, flags), 0) << pattern;
  }
  ~Compiled() { regexFree(&re); }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
};

std::string str(cStringView_t v) {
  return v.data == nullptr ? std::string("<none>") : std::string(v.data, v.size);
}

// Offset of the match in the text and its text, or {-1, ""} when there is none.
std::pair<long, std::string> find(const char* pattern, const char* text, int flags = 0) {
  cStringView_t g[32] = {};
  const int r = regexMatchPattern(pattern, text, g, flags);
  // Errors other than no-match come back as their own code, so callers can compare first against
  // REGEX_MATCH_ERROR; only a clean miss gives -1.
  if (r != 0) return {r == REGEX_NO_MATCH ? -1 : r, ""};
  // The offset is the pointer difference between the match and the start of the text.
  return {g[0].data - text, str(g[0])};
}

std::vector<std::string> groupsOf(const cRegex_t& re, const char* text, int flags = 0) {
  // Sized by regexCaptureCount, which includes group 0, so every group gets a view.
  std::vector<cStringView_t> g(regexCaptureCount(&re));
  // Any nonzero result, no-match included, gives an empty vector.
  if (regexMatch(&re, text, g.data(), flags) != 0) return {};
  std::vector<std::string> out;
  for (const cStringView_t& v : g) out.push_back(str(v));
  return out;
}

const char* const kMuxPattern =
    "^muxtp-can(\\d+)=([a-fA-F\\d][a-fA-F\\d][a-fA-F\\d]|[a-fA-F\\d][a-fA-F\\d][a-fA-F\\d]"
    "[a-fA-F\\d][a-fA-F\\d][a-fA-F\\d][a-fA-F\\d][a-fA-F\\d])#(\\d+):(\\d+):(\\d+):(\\d+)$";
// A quoted key that is either default or a possibly empty run of hex digits, then a colon, then a
// quoted value, with optional spaces and comma. Since postfix operators stack, .*? acts as (.*)?
// and the value runs as far as a later quote allows.
const char* const kPasswordPattern = "\\s*\"(default|[a-fA-F\\d]*)\"\\s*:\\s*\"(.*?)\"\\s*,?\\s*";

TEST(RegexMatch, OptionPattern) {
  Compiled mux(kMuxPattern);
  EXPECT_EQ(groupsOf(mux.re, "muxtp-can2=010#3:4:5:6"),
            (std::vector<std::string>{"muxtp-can2=010#3:4:5:6", "2", "010", "3", "4", "5", "6"}));
  // Index 2 is the hex group; eight digits select the second alternative.
  EXPECT_EQ(groupsOf(mux.re, "muxtp-can12=0000010A#1:2:3:256")[2], "0000010A");
  // Two or four hex digits, a missing CAN number, text before or after, and a non-hex digit must
  // all fail, because ^ and $ pin the whole string.
  for (const char* bad :
       {"muxtp-can2=01#3:4:5:6", "muxtp-can2=0100#3:4:5:6", "muxtp-can=010#3:4:5:6",
        "muxtp-can2=010#3:4:5:6x", "xmuxtp-can2=010#3:4:5:6", "muxtp-can2=01g#1:2:3:4"}) {
    // A null group array is accepted when only the outcome matters.
    EXPECT_EQ(regexMatch(&mux.re, bad, nullptr, 0), REGEX_NO_MATCH) << bad;
  }
}

// Walks a password file as the option loader does: every match from where the last ended.
std::vector<std::pair<std::string, std::string>> passwords(const char* text) {
  Compiled re(kPasswordPattern, 4);
  std::vector<std::pair<std::string, std::string>> out;
  // Zeroed, so the first REGEX_CONTINUE call starts at the beginning of the text.
  cStringView_t g[3] = {};
  while (regexMatch(&re.re, text, g, REGEX_CONTINUE) == 0) {
    out.emplace_back(str(g[1]), str(g[2]));
    // An empty match would make the next call restart at the text, so the walk stops here rather
    // than repeating forever.
    if (g[0].size == 0) break;
  }
  return out;
}

TEST(RegexMatch, PasswordFile) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(passwords("{\n  \"default\": \"pw1\",\n  \"0A1B2C3D\" : \"p\\\"w 2\"\n}\n"),
            (Pairs{{"default", "pw1"}, {"0A1B2C3D", "p\\\"w 2"}}));
  // Not JSON at all: text between pairs is skipped.
  EXPECT_EQ(passwords("junk \"12\":\"a\" junk\nmore\n\"\":\"empty key\"\n"),
            (Pairs{{"12", "a"}, {"", "empty key"}}));
  // Compact JSON: leftmost-longest makes the first password run to the last quote of the line.
  EXPECT_EQ(passwords("{\"default\":\"a\",\"00000001\":\"b\"}"),
            (Pairs{{"default", "a\",\"00000001\":\"b"}}));
  // Keys that are neither "default" nor hexadecimal do not match.
  EXPECT_EQ(passwords("\"serial\":\"x\"\n\"defaultx\":\"y\"\n"), Pairs{});
}

TEST(RegexMatch, LeftmostLongest) {
  Compiled alt("(a|ab)(c|bcd)");
  // Longest overall wins: a then bcd covers all four characters, where a then c would not.
  EXPECT_EQ(groupsOf(alt.re, "abcd"), (std::vector<std::string>{"abcd", "a", "bcd"}));
  EXPECT_EQ(find("x*", "yx"), std::make_pair(0L, std::string("")));
  EXPECT_EQ(find("x+", "yxx"), std::make_pair(1L, std::string("xx")));
  EXPECT_EQ(find("a|ab|abc", "xabcd"), std::make_pair(1L, std::string("abc")));
  // Leftmost comes before longest: ab at 0 wins, although b+ from 1 would give bbb.
  EXPECT_EQ(find("b+|ab", "abbb"), std::make_pair(0L, std::string("ab")));
  // A node first reached by a later start must run again when an earlier start reaches it.
  EXPECT_EQ(find("a(b?ba*)+b", "\naaababba\na"), std::make_pair(3L, std::string("ababb")));
  // Postfix operators stack as (x?)* whatever order they are written in.
  EXPECT_EQ(find("a*?", "aaa"), std::make_pair(0L, std::string("aaa")));
  EXPECT_EQ(find("a?*b", "aab"), std::make_pair(0L, std::string("aab")));
  // Braces are ordinary characters.
  EXPECT_EQ(find("a{2}", "aa a{2}"), std::make_pair(3L, std::string("a{2}")));
  // A group that took no part is {null, 0}; groups keep their last iteration.
  Compiled opt("(x)|(y)");
  EXPECT_EQ(groupsOf(opt.re, "y"), (std::vector<std::string>{"y", "<none>", "y"}));
  Compiled loop("((a)|b)*");
  // Group 1 ends as b, from the last pass; group 2 keeps the a from the first pass, because the
  // last pass never entered it.
  EXPECT_EQ(groupsOf(loop.re, "abb"), (std::vector<std::string>{"abb", "b", "a"}));
}

TEST(RegexMatch, Anchors) {
  struct Case {
    const char* pattern;
    const char* text;
    long at;
    const char* match;
  };
  // ^ and $ work at every line, while \A and \z work only at the ends of the text. \Z also allows
  // one final newline. \b treats a multi-byte letter as a word character.
  const std::vector<Case> cases = {
      {"^b", "a\nb", 2, "b"},
      {"^b", "ab", -1, ""},
      {"a$", "a\nb", 0, "a"},
      {"\\Ab", "a\nb", -1, ""},
      {"b\\z", "b\n", -1, ""},
      {"b\\Z", "b\n", 0, "b"},
      {"b\\Z", "b\nx", -1, ""},
      {"b\\z", "ab", 1, "b"},
      {"\\bfoo\\b", "afoo foo", 5, "foo"},
      {"\\Boo", "foo", 1, "oo"},
      {"\\b ", " a", 0, " "},
      {"\\B", "ab", 1, ""},
      {"o\\b", "fo\xC3\xA9 fo", 6, "o"},  // é is a word character
      {"^$", "a\n\nb", 2, ""},
      {"\\n^", "a\nb", 1, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    const auto r = find(c.pattern, c.text);
    EXPECT_EQ(r.first, c.at);
    // The match text is compared only for hits; a miss gives -1 with empty text.
    if (c.at >= 0) {
      EXPECT_EQ(r.second, c.match);
    }
  }
}

TEST(RegexMatch, CharactersAndClasses) {
  struct Case {
    const char* pattern;
    int flags;
    const char* text;
    long at;
  };
  // The expected value is a byte offset, so multi-byte characters before the match count all their
  // bytes: the letter after abc is at 3, the digit after ab at 2.
  const std::vector<Case> cases = {
      {"a.c", 0, "a\nc abc", 4},
      {"a.c", REGEX_DOT_ALL, "a\nc", 0},
      {"(?s)a.c", 0, "a\nc", 0},
      {"(?s-s)a.c", 0, "a\nc", -1},
      {"[]", 0, "a]", -1},
      {"[^]", 0, "\nx", 1},
      {"[^a]", 0, "a\nab", 3},
      {"[-a]+", 0, "x-a-", 1},
      {"\\d+", 0, "ab\xD9\xA3", 2},  // ARABIC-INDIC DIGIT THREE
      {"[[:digit:]]", 0,
       "\xD9\xA3"
       "5",
       2},
      {"\\p{Greek}", 0, "abc\xCE\xB1", 3},
      {"\\P{Latin}", 0, "ab1", 2},
      {"\\p{Foo}", 0, "p{Foo}", 0},
      {"[\\w-]+$", 0, "a b-c_\xC3\xA9", 2},
      {"\\s", 0, "a\xE2\x80\xA8", 1},  // line separator
      {"\\x{E9}", 0, "e\xC3\xA9", 1},
      {"\\Q.*\\E", 0, "a.*", 1},
      {"(?i)ABC", 0, "xaBc", 1},
      {"abc", REGEX_CASE_INSENSITIVE, "xABC", 1},
      {"(?i)\xCE\xA3", 0, "\xCF\x83", 0},  // Σ matches σ
      {"[A-Z]+", REGEX_CASE_INSENSITIVE, "1abc", 1},
      {"[^a-z]", REGEX_CASE_INSENSITIVE, "aB1", 2},
      {"(?i)[[:upper:]]", 0, "1a", 1},
      // Some characters beyond ASCII fold to ASCII: the search must not skip them.
      {"k", REGEX_CASE_INSENSITIVE, "xx\xE2\x84\xAA", 2},  // KELVIN SIGN
      {"\xE2\x84\xAA", REGEX_CASE_INSENSITIVE, "xK", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    EXPECT_EQ(find(c.pattern, c.text, c.flags).first, c.at);
  }
}

// A set compiled with case folding folds the character however other parts of the pattern
// switch the mode, and the result does not depend on which thread passed a switch first.
TEST(RegexMatch, CaseModeIsPerPosition) {
  EXPECT_EQ(find("[A-Z]+(?-i)x", "ABx", REGEX_CASE_INSENSITIVE).second, "ABx");
  EXPECT_EQ(find("[a-z]+(?-i)X", "abX", REGEX_CASE_INSENSITIVE).second, "abX");
  EXPECT_EQ(find("(?i)a(?-i)B", "AB ab aB").second, "AB");
  // The thread that passes the switch at 1 must not change how [A-Z] tests the B at 2.
  EXPECT_EQ(find("[A-Z]c|a(?i)b", "a Bc"), std::make_pair(2L, std::string("Bc")));
  // With a lowercase b, [A-Z] fails. The second alternative needs a directly before b, and the
  // space breaks that, so nothing matches.
  EXPECT_EQ(find("[A-Z]c|a(?i)b", "a bc").first, -1);
  // Text after the switch is compiled without case, in every alternative.
  EXPECT_EQ(find("[a-z](?i)x|[A-Z]y", "aX bY"), std::make_pair(0L, std::string("aX")));
}

// A reference for leftmost-longest over a small pattern language (letters, '.', groups,
// alternation and one postfix operator per atom): the set of ends reachable from each start.
struct Reference {
  // Held by reference, so a Reference and the functions it builds must not outlive its text and
  // pattern.
  const std::string& text;
  const std::string& pattern;
  // Parse position in pattern; each method advances it past what it consumes.
  size_t at = 0;

  using Ends = std::set<size_t>;
  using Fn = std::function<Ends(size_t)>;

  Fn alternation() {
    std::vector<Fn> alts{sequence()};
    while (at < pattern.size() && pattern[at] == '|') {
      ++at;
      alts.push_back(sequence());
    }
    // Unions the ends of every alternative from the same start.
    return [alts](size_t i) {
      Ends out;
      for (const Fn& f : alts) out.merge(f(i));
      return out;
    };
  }
  Fn sequence() {
    std::vector<Fn> items;
    while (at < pattern.size() && pattern[at] != '|' && pattern[at] != ')')
      items.push_back(postfix());
    // Feeds each set of ends through the items in turn; once an item reaches nothing, cur is empty
    // and stays empty.
    return [items](size_t i) {
      Ends cur{i};
      for (const Fn& f : items) {
        Ends next;
        for (size_t j : cur) next.merge(f(j));
        cur = std::move(next);
      }
      return cur;
    };
  }
  Fn postfix() {
    Fn atom = this->atom();
    const char op = at < pattern.size() ? pattern[at] : '\0';
    if (op != '*' && op != '+' && op != '?') return atom;
    ++at;
    return [atom, op](size_t i) {
      // + must take at least one step; * and ? may take none, so they also keep i itself.
      Ends out = op == '+' ? atom(i) : Ends{i};
      if (op == '?') {
        out.merge(atom(i));
        return out;
      }
      // Worklist closure: ends reached by further repetitions are added until none is new. Each
      // offset is queued at most once, so this ends even when the atom can match empty.
      std::vector<size_t> todo(out.begin(), out.end());
      while (!todo.empty()) {
        const size_t j = todo.back();
        todo.pop_back();
        for (size_t k : atom(j)) {
          if (out.insert(k).second) todo.push_back(k);
        }
      }
      return out;
    };
  }
  Fn atom() {
    // Expects a well-formed pattern; after an opening parenthesis, alternation stops at the
    // closing one and the next line steps over it.
    const char ch = pattern[at++];
    if (ch == '(') {
      Fn inner = alternation();
      ++at;  // ')'
      return inner;
    }
    const std::string& t = text;
    return [&t, ch](size_t i) {
      // Both letters and . refuse a line feed, as dot does without DOT_ALL; nothing matches past
      // the end of the text.
      if (i < t.size() && t[i] != '\n' && (ch == '.' || t[i] == ch)) return Ends{i + 1};
      return Ends{};
    };
  }
};

// Builds only what Reference parses: 1 to 3 alternatives of 1 to 3 items, each an a, b, dot or
// group, nested at most three deep, with at most one postfix operator each.
std::string randomPattern(std::mt19937& rng, int depth) {
  std::string out;
  const int alts = 1 + static_cast<int>(rng() % 3);
  for (int a = 0; a < alts; ++a) {
    if (a) out += '|';
    const int items = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < items; ++k) {
      const unsigned pick = rng() % 10;
      // pick 0 to 1 opens a group while depth allows; otherwise 0 to 4 gives a, 5 to 7 gives b and
      // 8 to 9 gives a dot.
      if (pick < 2 && depth < 3) {
        out += '(';
        out += randomPattern(rng, depth + 1);
        out += ')';
      } else {
        out += pick < 5 ? 'a' : pick < 8 ? 'b' : '.';
      }
      const unsigned op = rng() % 8;
      // op values 0, 1 and 2 pick *, + or ?; values 3 to 7 leave the atom bare.
      if (op < 3) out += "*+?"[op];
    }
  }
  return out;
}

TEST(RegexMatch, AgreesWithAReferenceOnRandomPatterns) {
  // A fixed seed makes every run draw the same patterns and texts.
  std::mt19937 rng(20240611);
  int checked = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string pattern = randomPattern(rng, 0);
    std::string text;
    const int length = static_cast<int>(rng() % 12);
    // a is drawn twice as often as b or a line feed; the line feeds test dot.
    for (int k = 0; k < length; ++k) text += "aab\n"[rng() % 4];
    cRegex_t re{nullptr, 0};
    if (regexCompile(&re, pattern.c_str(), 0) != 0) {
      regexFree(&re);
      continue;  // nested too deeply for the operator stack
    }
    cStringView_t g[32] = {};
    const int r = regexMatch(&re, text.c_str(), g, 0);
    regexFree(&re);

    Reference ref{text, pattern};
    const Reference::Fn root = ref.alternation();
    long start = -1;
    size_t end = 0;
    // Tries starts up to and including the text length, so an empty match at the very end is
    // found; it stops at the first start that has any end.
    for (size_t s = 0; s <= text.size() && start < 0; ++s) {
      const Reference::Ends ends = root(s);
      if (!ends.empty()) {
        start = static_cast<long>(s);
        // The largest element of the set is the longest end.
        end = *ends.rbegin();
      }
    }
    SCOPED_TRACE("pattern " + pattern + " text \"" + text + "\"");
    // Only a match or a miss is acceptable; any error code fails the round.
    ASSERT_NE(r, REGEX_MATCH_ERROR);
    ASSERT_EQ(r == 0, start >= 0);
    if (start >= 0) {
      ASSERT_EQ(g[0].data - text.c_str(), start);
      ASSERT_EQ(static_cast<size_t>(g[0].size), end - static_cast<size_t>(start));
    }
    ++checked;
  }
  // Most rounds must compile; a round is skipped only when its pattern is refused.
  EXPECT_GT(checked, 15000);
}

TEST(RegexMatch, FlagsContinueWindowAndWholeLine) {
  Compiled a("a+");
  const char* text = "aXaaXa";
  cStringView_t g[1] = {};
  std::vector<long> starts;
  while (regexMatch(&a.re, text, g, REGEX_CONTINUE) == 0) starts.push_back(g[0].data - text);
  EXPECT_EQ(starts, (std::vector<long>{0, 2, 5}));
  // An empty previous match restarts at the text.
  g[0] = {text + 3, 0};
  ASSERT_EQ(regexMatch(&a.re, text, g, REGEX_CONTINUE), 0);
  EXPECT_EQ(g[0].data, text);

  // The window ends the text for $ and \b; ^ and \A still refer to the text.
  Compiled end("a+$");
  // With REGEX_WINDOW, g[0] marks the part of the text to search; here it covers offsets 1 to 3.
  g[0] = {text + 1, 3};  // "Xaa"
  ASSERT_EQ(regexMatch(&end.re, text, g, REGEX_WINDOW | REGEX_CONTINUE), 0);
  // $ matches at the window's end, so a+$ takes aa at 2 even though the text goes on.
  EXPECT_EQ(g[0].data - text, 2);
  EXPECT_EQ(g[0].size, 2);
  Compiled start("^a");
  g[0] = {text + 2, 3};
  // ^a fails: ^ still looks at the whole text, and offset 2 follows X, so it is no line start.
  EXPECT_EQ(regexMatch(&start.re, text, g, REGEX_WINDOW), REGEX_NO_MATCH);
  g[0] = {text + 1, 1};  // only "X"
  EXPECT_EQ(regexMatch(&a.re, text, g, REGEX_WINDOW), REGEX_NO_MATCH);
  EXPECT_EQ(g[0].data, nullptr);  // groups are cleared

  // Under REGEX_WHOLE_LINE the match must cover a whole line: b|ab gives ab, b alone finds the
  // second line at 3, and a cannot cover ab.
  EXPECT_EQ(find("b|ab", "ab\n", REGEX_WHOLE_LINE).second, "ab");
  EXPECT_EQ(find("b", "ab\nb", REGEX_WHOLE_LINE).first, 3);
  EXPECT_EQ(find("a", "ab\n", REGEX_WHOLE_LINE).first, -1);
  // a* cannot cover the first line b, so it matches the second line, aa.
  EXPECT_EQ(find("a*", "b\naa\n", REGEX_WHOLE_LINE).second, "aa");
}

TEST(RegexMatch, ErrorsAndNulls) {
  cRegex_t none{nullptr, 0};
  // An object never compiled, or emptied by a failed compile, gives REGEX_MATCH_ERROR rather than
  // no-match.
  EXPECT_EQ(regexMatch(&none, "a", nullptr, 0), REGEX_MATCH_ERROR);
  EXPECT_EQ(regexCompile(&none, "(", 0), REGEX_ERR_OPEN_GROUP);
  EXPECT_EQ(regexMatch(&none, "a", nullptr, 0), REGEX_MATCH_ERROR);
  // regexMatchPattern passes compile errors through as their own codes.
  EXPECT_EQ(regexMatchPattern("a)", "a", nullptr, 0), REGEX_ERR_CLOSE);
  EXPECT_EQ(regexMatchPattern("a", "ba", nullptr, 0), 0);
  Compiled a("a");
  EXPECT_EQ(regexMatch(&a.re, nullptr, nullptr, 0), REGEX_MATCH_ERROR);
  // A null group array is accepted even when the pattern has groups.
  EXPECT_EQ(regexMatchPattern("(a)(b)", "xab", nullptr, 0), 0);
}

// All alternatives share the prefix abcdef, so each one keeps a thread alive through those six
// letters.
std::string alternatives(int n) {
  std::string p;
  for (int i = 0; i < n; ++i) {
    p += i ? "|abcdef" : "abcdef";
    p += std::to_string(i);
  }
  return p;
}

TEST(RegexMatch, ManyThreadsUseTheLargeListsAndOverflowIsAnError) {
  EXPECT_EQ(find(alternatives(8).c_str(), "xxabcdef7").first, 2);
  EXPECT_EQ(find(alternatives(40).c_str(), "abcdef39").second, "abcdef39");
  // 120 alternatives overflow the thread lists, and the search reports REGEX_MATCH_ERROR instead
  // of a result.
  EXPECT_EQ(find(alternatives(120).c_str(), "abcdef5").first, REGEX_MATCH_ERROR);
}

// Outside input: long subjects, nested loops and broken UTF-8 stay bounded in memory and time
// and use no recursion.
TEST(RegexMatch, HostileInput) {
  const std::string as(1 << 18, 'a');
  // Nested repeats and alternatives that reach one position in many ways; each must finish on the
  // long text without an error.
  for (const char* pattern : {"(a*)*b", "(a|aa)*c", "(.*)*x", "((a?)*)*$", "(?i)*b", "(a*)+\\B"}) {
    SCOPED_TRACE(pattern);
    const auto r = find(pattern, as.c_str());
    EXPECT_NE(r.first, REGEX_MATCH_ERROR);
  }
  EXPECT_EQ(find("(a*)*", as.c_str()).second.size(), as.size());

  std::string junk;
  // 100000 copies of a fragment made of quotes, colons and bytes that do not form UTF-8, followed
  // by one real pair.
  for (int i = 0; i < 100000; ++i) junk += "\"\"\xFF\x80:\"";
  junk += "\n\"1\":\"p\"";
  const auto pairs = passwords(junk.c_str());
  ASSERT_FALSE(pairs.empty());
  // The real pair must still be found, and it must be the last one reported.
  EXPECT_EQ(pairs.back(), std::make_pair(std::string("1"), std::string("p")));

  std::string broken(1 << 16, '\x80');
  // 64 KiB of continuation bytes: \b\B can never hold at one position, and there is no x to find.
  EXPECT_EQ(find("\\b\\B|x", broken.c_str()).first, -1);
  // Invalid bytes count as characters outside the set, and both are taken.
  EXPECT_EQ(find("[^a]+", "\xFF\xC3").second, "\xFF\xC3");
}

TEST(RegexReplace, Templates) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* replacement;
    int maxCount;
    int flags;
    const char* result;
  };
  // $0 is the whole match; a missing group such as $1 or $9 inserts nothing. $12; gives group 12
  // and drops the ;, while $10 without ; is group 1 followed by the digit 0. A maxCount of 0
  // replaces every match, 1 only the first. Empty matches occur between characters and at the end,
  // also right after a nonempty match, and after an empty match the search steps over a whole
  // multi-byte character.
  const std::vector<Case> cases = {
      {"(\\w+)=(\\w+)", "a=1, b=2", "$2=$1", 0, 0, "1=a, 2=b"},
      {"(\\w+)=(\\w+)", "a=1, b=2", "$2=$1", 1, 0, "1=a, b=2"},
      {"(\\w+)=(\\w+)", "a=1, b=2", "[$2]", 0, REGEX_REPLACEMENTS_ONLY, "[1][2]"},
      {"a", "banana", "$$$x$", 0, 0, "b$xn$xn$x"},
      {"a", "banana", "<$0$1$9>", 0, 0, "b<a>n<a>n<a>"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "abcdefghijkl", "$12;-$1-$10-$10;", 0, 0,
       "l-a-a0-j"},
      {"x*", "abc", "-", 0, 0, "-a-b-c-"},
      {"x*", "xab", "-", 0, 0, "--a-b-"},
      {"\xC3\xA9*", "\xC3\xA0\xC3\xA9", "-", 0, 0, "-\xC3\xA0--"},
      {"^a", "aab", "-", 0, 0, "--b"},  // each search starts as a new text
      {"q", "abc", "-", 0, 0, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    cString_t out =
        regexReplacePattern(c.pattern, c.text, c.replacement, c.maxCount, nullptr, c.flags);
    EXPECT_EQ(std::string(strData(&out), strSize(&out)), c.result);
    strFree(&out);
  }
  // A pattern that fails to compile yields an empty result.
  cString_t bad = regexReplacePattern("(", "abc", "-", 0, nullptr, 0);
  EXPECT_EQ(strSize(&bad), 0);
  strFree(&bad);
}

TEST(RegexReplace, StaysInsideTheLengthAndUsesTheHook) {
  Compiled a("a(.)?");
  // Only the first 4 bytes belong to the text; the rest must not be read or copied.
  const char buffer[4] = {'a', 'x', 'Y', 'a'};
  cString_t out = regexReplace(&a.re, buffer, 4, "<$1>", 0, nullptr, 0);
  // Trace: ax becomes <x>, Y is copied, and the final a has no group 1, so it gives <>.
  EXPECT_EQ(std::string(strData(&out), strSize(&out)), "<x>Y<>");
  strFree(&out);

  // Called for each group reference: returning true means the hook appended the text itself, false
  // keeps the default insertion. Subtracting 32 turns the lowercase letters here into capitals.
  auto upper = [](int group, const char* data, int64_t size, cString_t* text) {
    if (group != 1) return false;
    for (int64_t i = 0; i < size; ++i) strAppendChar(text, static_cast<char>(data[i] - 32));
    return true;
  };
  const char* text = "ab ac ad";
  // Length -1 takes the text up to its terminator; maxCount 2 leaves ad as it is. $0 goes to the
  // default insertion, so ab stays lowercase.
  cString_t hooked = regexReplace(&a.re, text, -1, "$1$0$1", 2, upper, 0);
  EXPECT_EQ(std::string(strData(&hooked), strSize(&hooked)), "BabB CacC ad");
  strFree(&hooked);
}

}  // namespace
