/*
 * Tests cString_t, a 24-byte string with two forms. Inline, it holds up to 22 bytes plus a NUL,
 * with the size in byte 23. On the heap, its three words hold the data pointer, the size and the
 * complemented capacity, with bit 7 of byte 23 set. The Str wrapper initialises and frees each
 * string. The tests check the layout, when a string moves between forms, appends from the string's
 * own bytes, erasing by bytes and by code points, overflow rejection, searching, hashing,
 * replacement, formatting and line reading.
 */
#include "cstring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Copies exactly the size in bytes, so embedded NULs survive the comparison.
std::string text(const cString_t* s) {
  return std::string(strData(s), strSize(s));
}

uint64_t word(const cString_t* s, int i) {
  uint64_t w;
  // memcpy reads the raw bytes as a word without alignment or aliasing trouble.
  std::memcpy(&w, s->raw + 8 * i, 8);
  return w;
}

// Packs the variable arguments into the va_list that strFormatAtV takes.
int64_t formatAt(cString_t* s, int64_t offset, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int64_t n = strFormatAtV(s, offset, fmt, ap);
  va_end(ap);
  return n;
}

// Copying is deleted because two copies would free the same heap buffer.
struct Str {
  cString_t s;
  Str() { strInit(&s); }
  explicit Str(const std::string& t) { strInitFrom(&s, t.data(), static_cast<int64_t>(t.size())); }
  ~Str() { strFree(&s); }
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
};

TEST(CString, InlineLayout) {
  Str a("abc");
  EXPECT_FALSE(strIsHeap(&a.s));
  EXPECT_EQ(std::memcmp(a.s.raw, "abc\0", 4), 0);
  // Byte 23 holds the inline size, here 3.
  EXPECT_EQ(a.s.raw[23], 3);
  EXPECT_EQ(strData(&a.s), reinterpret_cast<char*>(a.s.raw));

  cString_t zero;
  // A zeroed struct with no init call reads as size 0 with empty data.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(strSize(&zero), 0);
  EXPECT_STREQ(strData(&zero), "");
}

TEST(CString, TwentyTwoStayInlineAndTheNextMovesToHeap) {
  const std::string t22(22, 'x');
  Str a(t22);
  EXPECT_FALSE(strIsHeap(&a.s));
  EXPECT_EQ(a.s.raw[22], 0);
  EXPECT_EQ(a.s.raw[23], 22);
  // The 23rd byte no longer fits inline, so the string moves to the heap with capacity 34.
  ASSERT_NE(strAppend(&a.s, "y", 1), nullptr);
  ASSERT_TRUE(strIsHeap(&a.s));
  EXPECT_EQ(strCapacity(&a.s), 34);
  EXPECT_EQ(strSize(&a.s), 23);
  // Heap words: data pointer, size, complement of the capacity; byte 23 has bit 7 set.
  EXPECT_EQ(word(&a.s, 0), reinterpret_cast<uintptr_t>(strData(&a.s)));
  EXPECT_EQ(word(&a.s, 1), 23u);
  EXPECT_EQ(word(&a.s, 2), ~uint64_t{34});
  EXPECT_NE(a.s.raw[23] & 0x80, 0);
  EXPECT_EQ(text(&a.s), t22 + "y");
  EXPECT_EQ(strData(&a.s)[23], '\0');
}

TEST(CString, CopiesAreExactSize) {
  Str big(std::string(40, 'q'));
  ASSERT_NE(strReserve(&big.s, 100), nullptr);
  cString_t copy;
  // The copy gets capacity 40, equal to the size and not the reserved 100; a short heap string
  // copies back inline.
  ASSERT_NE(strInitCopy(&copy, &big.s), nullptr);
  EXPECT_EQ(strCapacity(&copy), 40);
  EXPECT_EQ(text(&copy), std::string(40, 'q'));
  strFree(&copy);

  Str small("short");
  ASSERT_NE(strReserve(&small.s, 50), nullptr);
  ASSERT_NE(strInitCopy(&copy, &small.s), nullptr);
  EXPECT_FALSE(strIsHeap(&copy));
  EXPECT_EQ(text(&copy), "short");
  strFree(&copy);
}

TEST(CString, ReserveAndShrink) {
  Str a("hello");
  ASSERT_NE(strReserve(&a.s, 10), nullptr);
  EXPECT_FALSE(strIsHeap(&a.s));  // 10 fits inline
  ASSERT_NE(strReserve(&a.s, 30), nullptr);
  EXPECT_TRUE(strIsHeap(&a.s));
  EXPECT_EQ(strCapacity(&a.s), 30);
  ASSERT_NE(strReserve(&a.s, 5), nullptr);  // never shrinks
  EXPECT_EQ(strCapacity(&a.s), 30);
  EXPECT_EQ(text(&a.s), "hello");

  // Erase never changes the form; shrink brings a short heap text back inline.
  ASSERT_NE(strAppend(&a.s, std::string(20, 'z').c_str(), 20), nullptr);
  // A count past the end is clipped, and the string stays on the heap.
  strErase(&a.s, 5, 100);
  EXPECT_TRUE(strIsHeap(&a.s));
  EXPECT_EQ(text(&a.s), "hello");
  // Five bytes fit in 22, so shrinking returns the text inline.
  ASSERT_NE(strShrinkToFit(&a.s), nullptr);
  EXPECT_FALSE(strIsHeap(&a.s));
  EXPECT_EQ(text(&a.s), "hello");

  Str b(std::string(30, 'b'));
  ASSERT_NE(strReserve(&b.s, 60), nullptr);
  // Thirty bytes do not fit inline, so only the capacity drops, to 30.
  ASSERT_NE(strShrinkToFit(&b.s), nullptr);
  EXPECT_TRUE(strIsHeap(&b.s));
  EXPECT_EQ(strCapacity(&b.s), 30);
  EXPECT_EQ(text(&b.s), std::string(30, 'b'));
}

TEST(CString, AppendFromItselfAcrossReallocation) {
  Str a("0123456789abcdefghijkl");  // 22: full inline buffer
  // The appended bytes come from the string's own inline buffer while the append moves it to the
  // heap.
  ASSERT_NE(strAppend(&a.s, strData(&a.s) + 2, 10), nullptr);
  EXPECT_EQ(text(&a.s), "0123456789abcdefghijkl23456789ab");
  const int64_t size = strSize(&a.s);
  // Heap to larger heap, source is the whole string.
  ASSERT_NE(strAppend(&a.s, strData(&a.s), size), nullptr);
  EXPECT_EQ(text(&a.s),
            std::string("0123456789abcdefghijkl23456789ab") + "0123456789abcdefghijkl23456789ab");
  // Offset 60 of the 64-byte text holds "89ab", which then becomes the whole string.
  ASSERT_NE(strAssign(&a.s, strData(&a.s) + 60, 4), nullptr);
  EXPECT_EQ(text(&a.s), "89ab");
}

TEST(CString, ResizeMoveTailErase) {
  Str a("abc");
  ASSERT_NE(strResize(&a.s, 6, '-'), nullptr);
  EXPECT_EQ(text(&a.s), "abc---");
  ASSERT_NE(strResize(&a.s, 2, '-'), nullptr);
  EXPECT_EQ(text(&a.s), "ab");
  ASSERT_NE(strResize(&a.s, 30, '+'), nullptr);
  EXPECT_EQ(text(&a.s), "ab" + std::string(28, '+'));

  Str b("hello world");
  // Moves the bytes from index 5 to start at 8, so the size goes from 11 to 14. It returns the
  // data pointer and leaves the gap for the caller to fill.
  char* d = strMoveTail(&b.s, 5, 8);  // open a gap of 3 after "hello"
  ASSERT_NE(d, nullptr);
  std::memcpy(d + 5, ", ,", 3);
  EXPECT_EQ(text(&b.s), "hello, , world");
  ASSERT_NE(strMoveTail(&b.s, 8, 5), nullptr);  // close it again
  EXPECT_EQ(text(&b.s), "hello world");
  // Moving from 0 to 20 adds 20 bytes in front, giving size 31, beyond inline.
  ASSERT_NE(strMoveTail(&b.s, 0, 20), nullptr);  // grows beyond inline
  EXPECT_EQ(strSize(&b.s), 31);
  EXPECT_EQ(std::string(strData(&b.s) + 20, 11), "hello world");

  Str c("abcdef");
  strErase(&c.s, 1, 2);
  EXPECT_EQ(text(&c.s), "adef");
  strErase(&c.s, 2, 99);
  EXPECT_EQ(text(&c.s), "ad");
  EXPECT_EQ(strData(&c.s)[2], '\0');
}

TEST(CString, EraseCodePoints) {
  struct Case {
    const char* in;
    int64_t pos, n;
    const char* out;
  } cases[] = {
      {"a\xc3\xa9\xe2\x82\xac"
       "b",
       1, 2, "ab"},  // two multi-byte characters
      {"a\xc3\xa9"
       "b",
       1, 0,
       "a\xc3\xa9"
       "b"},                       // n <= 0: nothing
      {"abc", 1, 10, "a"},         // stops at the end
      {"ab\0cd", 2, 1, "ab\0cd"},  // NUL at pos: nothing
  };
  for (const Case& c : cases) {
    // The fourth case has a NUL at index 2, so its length is taken as 5 instead of from strlen.
    const std::string in(c.in, c.in[2] == 0 ? 5 : std::strlen(c.in));
    Str s(in);
    strEraseCodePoints(&s.s, c.pos, c.n);
    EXPECT_EQ(text(&s.s), std::string(c.out, c.in[2] == 0 ? 5 : std::strlen(c.out))) << c.in;
  }
}

TEST(CString, GrowthOverflowFailsAndLeavesStringAlone) {
  Str a(std::string(30, 'a'));
  // Each oversized or negative request returns null and leaves the 30 bytes as they were.
  EXPECT_EQ(strReserve(&a.s, INT64_MAX), nullptr);
  EXPECT_EQ(strAppend(&a.s, "x", INT64_MAX), nullptr);
  EXPECT_EQ(strMoveTail(&a.s, 0, INT64_MAX - 10), nullptr);
  EXPECT_EQ(strResize(&a.s, INT64_MAX, 'x'), nullptr);
  EXPECT_EQ(strResize(&a.s, -1, 'x'), nullptr);
  EXPECT_EQ(text(&a.s), std::string(30, 'a'));
  cString_t b;
  // On failure b is left as an empty string that can still be freed.
  EXPECT_EQ(strInitSized(&b, 1, INT64_MAX), nullptr);
  EXPECT_EQ(strSize(&b), 0);
  strFree(&b);
}

TEST(CString, FreeTwiceIsHarmless) {
  cString_t a;
  strInitFrom(&a, std::string(50, 'f').c_str(), 50);
  // Free leaves an empty inline string, which is why a second free and a null argument are
  // accepted.
  strFree(&a);
  EXPECT_EQ(strSize(&a), 0);
  EXPECT_FALSE(strIsHeap(&a));
  strFree(&a);
  strFree(nullptr);
}

TEST(CString, Find) {
  Str a("abcabcd");
  // strFind takes a needle and its length and searches from the start. A needle longer than the
  // text is never found.
  EXPECT_EQ(strFind(&a.s, "", 0), 0);
  EXPECT_EQ(strFind(&a.s, "cd", 2), 5);
  EXPECT_EQ(strFind(&a.s, "abc", 3), 0);
  EXPECT_EQ(strFind(&a.s, "abd", 3), STR_NOT_FOUND);
  EXPECT_EQ(strFind(&a.s, "abcabcdx", 8), STR_NOT_FOUND);

  // strFindCStr starts at the given offset. Offset 7 equals the size, so only the empty needle
  // matches there; offset 8 is past the end.
  EXPECT_EQ(strFindCStr(&a.s, 1, "abc"), 3);
  EXPECT_EQ(strFindCStr(&a.s, 7, ""), 7);  // the empty tail
  EXPECT_EQ(strFindCStr(&a.s, 7, "d"), STR_NOT_FOUND);
  EXPECT_EQ(strFindCStr(&a.s, 8, ""), STR_NOT_FOUND);

  Str nul(std::string("ab\0cd", 5));
  EXPECT_EQ(strFind(&nul.s, "cd", 2), 3);                  // sized search sees past NUL
  EXPECT_EQ(strFindCStr(&nul.s, 0, "cd"), STR_NOT_FOUND);  // C-string search stops there
}

TEST(CString, Hash) {
  constexpr uint64_t M = 0xC6A4A7935BD1E99DULL;
  Str empty;
  EXPECT_EQ(strHash(&empty.s), 1u);
  Str abcd("abcd");
  // Four and eight bytes give the little-endian word times M with no other step.
  EXPECT_EQ(strHash(&abcd.s), uint64_t{0x64636261} * M);
  Str eight("abcdefgh");
  EXPECT_EQ(strHash(&eight.s), uint64_t{0x6867666564636261} * M);

  // Nine bytes: the first byte, one word, one trailing byte, final mixing.
  Str nine("abcdefghi");
  uint64_t h = 'a';
  h += uint64_t{0x6867666564636261} * M;
  h = h * 1023 - 'i';
  h ^= (h >> 38) | (h << 26);
  EXPECT_EQ(strHash(&nine.s), h);

  Str three("\xff\x01\x80");  // bytes count unsigned
  // Three bytes use no word. The start value is the first byte, each byte then goes through h*1023
  // - byte, and the same final mixing follows.
  h = 0xff;
  h = h * 1023 - 0xff;
  h = h * 1023 - 0x01;
  h = h * 1023 - 0x80;
  h ^= (h >> 38) | (h << 26);
  EXPECT_EQ(strHash(&three.s), h);
}

TEST(CString, Replace) {
  struct Case {
    const char* text;
    const char* needle;
    const char* repl;
    int maxCount;
    const char* out;
  } cases[] = {
      {"aaaa", "aa", "b", 0, "bb"},
      {"a.b.c", ".", "--", 1, "a--b.c"},
      {"a.b.c", ".", "", 0, "abc"},
      {"abc", "", "x", 0, "abc"},
      {"abc", "abcd", "x", 0, "abc"},
      {"xabcx", "x", "a long replacement text", 0,
       "a long replacement textabca long replacement text"},
  };
  // Matches are replaced left to right without overlap, so "aaaa" gives "bb". maxCount 0 replaces
  // all and 1 only the first. An empty or longer needle leaves the text unchanged. The result is a
  // new string the caller frees.
  for (const Case& c : cases) {
    cString_t r = strReplace(c.text, std::strlen(c.text), c.needle, std::strlen(c.needle), c.repl,
                             std::strlen(c.repl), c.maxCount);
    EXPECT_EQ(text(&r), c.out) << c.text << " " << c.needle;
    strFree(&r);
  }
}

TEST(CString, Format) {
  Str a("prefix-to-cut");
  // Setting replaces the whole content and returns the length written.
  EXPECT_EQ(strSetFormat(&a.s, "%08X", 0xABCu), 8);
  EXPECT_EQ(text(&a.s), "00000ABC");
  // It returns 16, the length of "dir/file_out.MF4". The capacity grows to exactly the 24-byte
  // total.
  EXPECT_EQ(strAppendFormat(&a.s, "%.*s/%s", 3, "dirxx", "file_out.MF4"), 16);
  EXPECT_EQ(text(&a.s), "00000ABCdir/file_out.MF4");
  EXPECT_TRUE(strIsHeap(&a.s));
  EXPECT_EQ(strCapacity(&a.s), 24);  // exact growth
  // Formatting at an offset replaces everything after it.
  EXPECT_EQ(formatAt(&a.s, 3, "%d", 7), 1);
  EXPECT_EQ(text(&a.s), "0007");
  // Returns a new string by value, which must be freed.
  cString_t n = strNewFormat("%d-%s", 42, "x");
  EXPECT_EQ(text(&n), "42-x");
  strFree(&n);
}

TEST(CString, ReadLineRoundTrip) {
  const std::string longLine(300, 'L');
  const std::string content =
      "first\n\n" + longLine + "\n" + std::string("nul\0inside\n", 11) + "last without delimiter";
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
  std::rewind(f);

  // The string starts on the heap with longer content, so each read must replace it and not
  // append.
  Str line("old content that is longer than inline");
  const std::string expected[] = {"first", "", longLine, std::string("nul\0inside", 10),
                                  "last without delimiter"};
  for (const std::string& e : expected) {
    ASSERT_TRUE(strReadLine(&line.s, '\n', f));
    EXPECT_EQ(text(&line.s), e);
    EXPECT_EQ(strData(&line.s)[strSize(&line.s)], '\0');
  }
  // At the end of the file the read returns false and keeps the last line.
  EXPECT_FALSE(strReadLine(&line.s, '\n', f));
  EXPECT_EQ(text(&line.s), "last without delimiter");  // unchanged at the end of the file

  // Another delimiter; the newline is then ordinary text.
  std::rewind(f);
  // With 'L' as the delimiter, the read stops before the first L of the long line and drops the
  // delimiter.
  ASSERT_TRUE(strReadLine(&line.s, 'L', f));
  EXPECT_EQ(text(&line.s), "first\n\n");
  std::fclose(f);
}

}  // namespace
