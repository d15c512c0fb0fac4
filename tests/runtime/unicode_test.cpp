/*
 * Checks the Unicode tables and the UTF-8 and text routines built on them against expected
 * results. Case maps are compared code point by code point with the installed UnicodeData.txt and
 * CaseFolding.txt. That test is skipped when those files are missing, and only the Basic
 * Multilingual Plane is compared. The UTF-8 validator is compared with wellFormed, a plain
 * rule-by-rule reference, over every three-byte input and a grid of four-byte ones. The last tests
 * go through mapCase and strCaseCompare, which work on whole byte texts that may hold malformed
 * bytes and NULs.
 */
#include "unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cstring.h"
#include "utf8.h"

namespace {

// --- Tables against the Unicode data the machine ships --------------------------------------

std::vector<std::string> fields(const std::string& line) {
  // Cuts off a trailing '#' comment, splits on ';' and trims spaces on both sides of each field.
  // getline drops an empty last field, so a UnicodeData line ending in ";" gives 14 fields, not
  // 15, and f[13] still exists.
  std::vector<std::string> out;
  std::stringstream ss(line.substr(0, line.find('#')));
  std::string f;
  while (std::getline(ss, f, ';')) {
    const size_t b = f.find_first_not_of(' ');
    const size_t e = f.find_last_not_of(' ');
    out.push_back(b == std::string::npos ? "" : f.substr(b, e - b + 1));
  }
  return out;
}

// Each map holds only the code points that change; get treats a missing key as mapping to itself.
struct CaseData {
  std::map<uint32_t, uint32_t> fold, lower, upper;
};

// Returns false if either file fails to open. Only simple one-to-one mappings whose source and
// target both lie at or below 0xFFFF are kept, because the tables under test cover that plane
// alone.
bool loadCaseData(CaseData* d) {
  std::ifstream ud("/usr/share/unicode/UnicodeData.txt");
  std::ifstream cf("/usr/share/unicode/CaseFolding.txt");
  if (!ud || !cf) return false;
  std::string line;
  while (std::getline(ud, line)) {
    const auto f = fields(line);
    const uint32_t cp = std::stoul(f[0], nullptr, 16);
    if (cp > 0xFFFF) continue;
    if (!f[12].empty() && std::stoul(f[12], nullptr, 16) <= 0xFFFF) {
      d->upper[cp] = std::stoul(f[12], nullptr, 16);
    }
    if (!f[13].empty() && std::stoul(f[13], nullptr, 16) <= 0xFFFF) {
      d->lower[cp] = std::stoul(f[13], nullptr, 16);
    }
  }
  while (std::getline(cf, line)) {
    const auto f = fields(line);
    // Lines with fewer than three fields, such as blank and comment-only lines, are skipped. Only
    // status C and S are kept, so full (F) and Turkic (T) foldings leave a code point unchanged.
    if (f.size() < 3 || (f[1] != "C" && f[1] != "S")) continue;
    const uint32_t cp = std::stoul(f[0], nullptr, 16);
    const uint32_t to = std::stoul(f[2], nullptr, 16);
    if (cp <= 0xFFFF && to <= 0xFFFF) d->fold[cp] = to;
  }
  return true;
}

// Identity default, so for example get(fold, 'a') gives 'a' because CaseFolding.txt lists only
// upper-case sources.
uint32_t get(const std::map<uint32_t, uint32_t>& m, uint32_t cp) {
  const auto it = m.find(cp);
  return it == m.end() ? cp : it->second;
}

// Stops scanning once about ten mismatches are reported, so a broken table does not produce 196608
// failures.
TEST(Unicode, CaseMapsAgreeWithTheDataOnTheWholePlane) {
  CaseData d;
  if (!loadCaseData(&d)) GTEST_SKIP() << "Unicode data files not installed";
  int wrong = 0;
  for (uint32_t cp = 0; cp <= 0xFFFF && wrong < 10; ++cp) {
    if (ucFoldCase(cp) != get(d.fold, cp)) ++wrong, ADD_FAILURE() << "fold " << std::hex << cp;
    if (ucToLower(cp) != get(d.lower, cp)) ++wrong, ADD_FAILURE() << "lower " << std::hex << cp;
    if (ucToUpper(cp) != get(d.upper, cp)) ++wrong, ADD_FAILURE() << "upper " << std::hex << cp;
  }
  // Supplementary code points, including ones with case in Unicode such as 0x10400, and 0x110000
  // beyond the range must come back unchanged.
  for (uint32_t cp : {0x10000u, 0x10400u, 0x1E900u, 0x10FFFFu, 0x110000u}) {
    EXPECT_EQ(ucFoldCase(cp), cp);
    EXPECT_EQ(ucToLower(cp), cp);
    EXPECT_EQ(ucToUpper(cp), cp);
  }
}

// U+0130 lowercases to 'i' but has only an F/T folding, so ucFoldCase keeps it. Final sigma U+03C2
// uppercases to Σ but folds to σ U+03C3.
TEST(Unicode, CaseMappingExamples) {
  EXPECT_EQ(ucToLower(0x0130), 0x0069u);
  EXPECT_EQ(ucFoldCase(0x0130), 0x0130u);
  EXPECT_EQ(ucFoldCase(0x212A), 0x006Bu);
  EXPECT_EQ(ucToUpper(0x00B5), 0x039Cu);
  EXPECT_EQ(ucToUpper(0x0101), 0x0100u);
  EXPECT_EQ(ucToLower(0x0100), 0x0101u);
  EXPECT_EQ(ucToLower(0x0101), 0x0101u);
  EXPECT_EQ(ucToUpper(0x03C2), 0x03A3u);
  EXPECT_EQ(ucFoldCase(0x03C2), 0x03C3u);
  EXPECT_EQ(ucToUpper(0x0131), 0x0049u);
}

// Pins the number of ranges in each generated list, so any change to the tables must update these
// numbers.
TEST(Unicode, PropertyListCounts) {
  const int32_t expected[UC_LIST_COUNT] = {2, 10, 37, 7,  6, 18, 10, 11, 18,
                                           1, 1,  7,  22, 8, 4,  33, 11, 34};
  for (int i = 0; i < UC_LIST_COUNT; ++i) {
    const cUcRangeList_t& l = ucRangeLists[i];
    EXPECT_EQ(l.count, expected[i]) << "list " << i;
    for (int32_t k = 0; k < l.count; ++k) {
      EXPECT_LE(l.ranges[k].low, l.ranges[k].high);
      if (k > 0) {
        // Neighbouring ranges must leave a gap: {0x41,0x5A} followed by {0x5B,…} fails because the
        // two should have been merged into one.
        EXPECT_LT(l.ranges[k - 1].high + 1, l.ranges[k].low) << "list " << i;
      }
    }
  }
  // ucLetterLists is compared entry by entry with fixed values.
  const int32_t letters[UC_LETTER_LIST_COUNT] = {17, 3, 15, 13, 16, 14, 12};
  for (int i = 0; i < UC_LETTER_LIST_COUNT; ++i) EXPECT_EQ(ucLetterLists[i], letters[i]);
}

TEST(Unicode, CaseTableShape) {
  // Folding uses a prefix sorted by last; the index lists are sorted for their scans.
  ASSERT_LE(ucFoldRangeCount, ucCaseRangeCount);
  for (int32_t i = 1; i < ucFoldRangeCount; ++i) {
    EXPECT_LT(ucCaseRanges[i - 1].last, ucCaseRanges[i].first);
  }
  for (int32_t i = 1; i < ucLowerIndexCount; ++i) {
    EXPECT_LT(ucCaseRanges[ucLowerIndex[i - 1]].last, ucCaseRanges[ucLowerIndex[i]].first);
  }
  // The upper index is ordered by the mapped side, imageOfLast, not by the source code points.
  for (int32_t i = 1; i < ucUpperIndexCount; ++i) {
    EXPECT_LT(ucCaseRanges[ucUpperIndex[i - 1]].imageOfLast,
              ucCaseRanges[ucUpperIndex[i]].imageOfLast);
  }
}

// Word characters take in digits, '_', connector punctuation (U+203F) and non-Latin digits
// (U+0E53). Letters of scripts without case, such as U+4E2D, are letters but not cased.
TEST(Unicode, Properties) {
  struct Case {
    uint32_t cp;
    bool letter, cased, word;
  } cases[] = {
      {'a', true, true, true},        {'_', false, false, true},    {'7', false, false, true},
      {' ', false, false, false},     {0x00E9, true, true, true},   {0x03A9, true, true, true},
      {0x0416, true, true, true},     {0x4E2D, true, false, true},  {0x0915, true, false, true},
      {0x0628, true, false, true},    {0x0E53, false, false, true}, {0x203F, false, false, true},
      {0x01C5, true, true, true},     {0x2160, true, true, true},   {0x00D7, false, false, false},
      {0x1F600, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ucIsLetter(c.cp), c.letter) << std::hex << c.cp;
    EXPECT_EQ(ucIsCased(c.cp), c.cased) << std::hex << c.cp;
    EXPECT_EQ(ucIsWordChar(c.cp), c.word) << std::hex << c.cp;
  }
  EXPECT_TRUE(ucInRangeList(UC_LIST_ZS, 0x3000));
  EXPECT_TRUE(ucInRangeList(UC_LIST_SC, 0x20AC));
  EXPECT_FALSE(ucInRangeList(UC_LIST_SC, 'a'));
  // List indices outside 0..UC_LIST_COUNT-1 yield false.
  EXPECT_FALSE(ucInRangeList(-1, 0));
  EXPECT_FALSE(ucInRangeList(UC_LIST_COUNT, 0));
}

// --- UTF-8 ------------------------------------------------------------------------------------

// Straightforward well-formedness rules, to check the table-driven decoder against.
bool wellFormed(const std::vector<uint8_t>& s) {
  // Scanning ends at the first NUL byte, so anything after a NUL is not checked, and the decoder
  // is expected to agree.
  size_t i = 0;
  while (i < s.size() && s[i] != 0) {
    const uint8_t b = s[i];
    int n;
    // lo and hi bound only the first continuation byte. E0 needs at least A0 (no overlong forms),
    // ED at most 9F (no surrogates such as ED A0 80 = U+D800), F0 at least 90, and F4 at most 8F
    // (nothing above U+10FFFF). C0, C1, F5–FF and stray continuation bytes fail.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      n = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    for (int k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the input is malformed.
      if (i + k >= s.size()) return false;
      const uint8_t c = s[i + k];
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

// Runs 2^24 inputs. FAIL returns at the first mismatch instead of reporting millions of them.
TEST(Utf8, ValidateAgreesWithTheRulesOnAllShortSequences) {
  std::vector<uint8_t> s;
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    s = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    // Every 1- and 2-byte sequence appears as a prefix where the following bytes are NUL.
    const bool got = utf8Validate(reinterpret_cast<const char*>(s.data()), 3);
    if (got != wellFormed(s)) {
      FAIL() << std::hex << v;
    }
  }
  const uint8_t conts[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  // Leads F5–F7 are included so that their rejection is checked. The continuation samples sit on
  // the edges of each byte range (7F/80, 8F/90, 9F/A0, BF/C0).
  for (int lead = 0xF0; lead <= 0xF7; ++lead) {
    for (uint8_t a : conts) {
      for (uint8_t b : conts) {
        for (uint8_t c : conts) {
          s = {static_cast<uint8_t>(lead), a, b, c};
          ASSERT_EQ(utf8Validate(reinterpret_cast<const char*>(s.data()), 4), wellFormed(s))
              << std::hex << lead << " " << int(a) << " " << int(b) << " " << int(c);
        }
      }
    }
  }
  // Empty input is valid; a lead byte whose continuation lies past the given length is not.
  EXPECT_TRUE(utf8Validate("", 0));
  EXPECT_FALSE(utf8Validate("\xC3", 1));  // cut off by the length
}

// utf8WriteCodePoint returns the number of bytes written. It returns 0 for surrogates and for
// values above 0x10FFFF, and then the 0xAA sentinel in buf[0] must be untouched.
TEST(Utf8, WriteAndDecodeRoundTrip) {
  struct Case {
    uint32_t cp;
    int n;
  } cases[] = {{0, 1},       {0x7F, 1},     {0x80, 2},     {0x7FF, 2},     {0x800, 3},
               {0xD7FF, 3},  {0xD800, 0},   {0xDFFF, 0},   {0xE000, 3},    {0xFFFF, 3},
               {0x10000, 4}, {0x10FFFF, 4}, {0x110000, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    uint8_t buf[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(utf8WriteCodePoint(buf, c.cp), c.n) << std::hex << c.cp;
    if (c.n == 0) {
      EXPECT_EQ(buf[0], 0xAA);
      continue;
    }
    uint32_t back = 0;
    EXPECT_EQ(utf8Decode(buf, buf + c.n, &back), c.n);
    EXPECT_EQ(back, c.cp);
  }
  // A truncated sequence decodes to U+FFFD and consumes only the lead byte, so decoding resumes at
  // 0x82.
  uint32_t cp = 0;
  const uint8_t cut[] = {0xE2, 0x82};
  EXPECT_EQ(utf8Decode(cut, cut + 2, &cp), 1);
  EXPECT_EQ(cp, UTF8_REPLACEMENT);
}

TEST(Utf8, DecodeAtStepsByCharacters) {
  // Characters start at byte offsets 0, 1, 3, 6 and 10 ('a', é, €, 😀, 'z'). utf8DecodeAt counts
  // characters, not bytes, from the pointer.
  const uint8_t text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(utf8DecodeAt(text, 0), 'a');
  EXPECT_EQ(utf8DecodeAt(text, 1), 0xE9u);
  EXPECT_EQ(utf8DecodeAt(text, 2), 0x20ACu);
  EXPECT_EQ(utf8DecodeAt(text, 3), 0x1F600u);
  EXPECT_EQ(utf8DecodeAt(text, 4), 'z');
  const uint8_t* z = text + 10;
  // Negative counts step backwards: from 'z' at offset 10, -1 reaches 😀 at offset 6 and -3 reaches
  // é at offset 1.
  EXPECT_EQ(utf8DecodeAt(z, -1), 0x1F600u);
  EXPECT_EQ(utf8DecodeAt(z, -3), 0xE9u);
}

// --- Case mapping and comparison of texts -----------------------------------------------------

std::string mapCase(const std::string& in, int mode) {
  // Mode 0 folds, 1 lowercases and 2 uppercases, as the cases below show.
  cString_t s = strMapCase(in.data(), static_cast<int64_t>(in.size()), mode);
  std::string out(strData(&s), strSize(&s));
  // The result is trimmed to exactly its size when it lives on the heap; otherwise it reports the
  // inline capacity.
  EXPECT_EQ(strCapacity(&s), strIsHeap(&s) ? strSize(&s) : STR_INLINE_CAPACITY);
  strFree(&s);
  return out;
}

// The byte length may shrink (the 3-byte Kelvin sign becomes the 1-byte 'k') or grow (the 2-byte
// U+0250 becomes the 3-byte U+2C6F). Supplementary characters pass through unchanged, and an
// embedded NUL is kept because the length is passed.
TEST(StrMapCase, Modes) {
  struct Case {
    std::string in;
    int mode;
    std::string out;
  } cases[] = {
      {"MF4", 1, "mf4"},
      {"Mf4", 2, "MF4"},
      {"\xC4\xB0stanbul", 1, "istanbul"},         // U+0130 lowercases
      {"\xC4\xB0stanbul", 0, "\xC4\xB0stanbul"},  // but does not fold
      {"\xE2\x84\xAA", 0, "k"},                   // Kelvin sign folds to 3 bytes fewer
      {"\xC2\xB5", 2, "\xCE\x9C"},                // micro sign uppercases to Greek Mu
      {"\xC9\x90", 2, "\xE2\xB1\xAF"},            // 2 bytes grow to 3
      {"\xF0\x90\x90\x80\xF0\x9F\x98\x80", 1, "\xF0\x90\x90\x80\xF0\x9F\x98\x80"},
      {std::string("A\0B", 3), 1, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(mapCase(c.in, c.mode), c.out) << c.in;
}

TEST(StrMapCase, MalformedBytesBecomeReplacementCharacters) {
  // Each malformed byte takes three bytes: well past the reservation for simple mappings.
  const std::string bad(100, '\xFF');
  std::string want;
  for (int i = 0; i < 100; ++i) want += "\xEF\xBF\xBD";
  for (int mode = 0; mode <= 2; ++mode) EXPECT_EQ(mapCase(bad, mode), want);
  // Each byte of the truncated E2 82 becomes its own U+FFFD, giving two replacements for the two
  // bytes.
  EXPECT_EQ(mapCase("A\x80"
                    "B\xE2\x82",
                    1),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  // A well-formed U+FFFD is copied as it is.
  EXPECT_EQ(mapCase("\xEF\xBF\xBD", 1), "\xEF\xBF\xBD");
  EXPECT_EQ(mapCase("", 1), "");
}

// Compares by folded characters, so ΣΑΣ equals σας because final sigma folds to σ. Malformed bytes
// are not replaced by U+FFFD here and compare as distinct values.
TEST(StrCaseCompare, Cases) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"ABC", "abc", 0},
      {"abc", "abcd", -1},
      {"abd", "ABC", 1},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", 0},  // ΣΑΣ and σας
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0},
      {std::string("a\0x", 3), std::string("A\0y", 3), 0},  // stops after NUL in b
      {"\xFF", "\xFE", 1},                                  // malformed bytes differ
      {"\xFF", "\xEF\xBF\xBD", 1},                          // and differ from U+FFFD
  };
  for (const Case& c : cases) {
    const int r = strCaseCompare(c.a.data(), static_cast<int64_t>(c.a.size()), c.b.data(),
                                 static_cast<int64_t>(c.b.size()));
    // Only the sign of the result is defined, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
  // A proper prefix compares as exactly -1.
  EXPECT_EQ(strCaseCompare("abc", 3, "abcd", 4), -1);
}

}  // namespace
