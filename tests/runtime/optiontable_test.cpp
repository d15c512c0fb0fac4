// Option entries on their own: value scanning, checks, messages, the text buffer, name
// formatting and the allocation wrappers' fatal exit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options.h"

// g++ defines __SANITIZE_ADDRESS__; clang tells it by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRION_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRION_TEST_ASAN 1
#endif
#endif
#if defined(TAVRION_TEST_ASAN)
// Let an impossible allocation fail with null, as the C library's malloc does, so that the
// wrappers' own out-of-memory path runs.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

// Builds a fresh text buffer, lets optFormatErrors write every recorded error of end into it with
// progname as prefix, and copies the result into a std::string before freeing the buffer, because
// the pointer from optTextGet does not outlive the buffer.
std::string formatErrors(const cOptEnd_t* end, const char* progname = "prog") {
  cOptText_t* text = optTextNew();
  optFormatErrors(text, end, progname);
  std::string out = optTextGet(text);
  optTextFree(text);
  return out;
}

// Records one error in the end entry the way the parser does.
void record(cOptEnd_t* end, int code, void* entry, const char* value) {
  // The current count is the slot and is bumped in the same step; nothing checks capacity, so each
  // end must be created with room for all its records, as optNewEnd(10) before the five records of
  // CountsAndMessages.
  const int32_t i = end->header.count++;
  end->codes[i] = code;
  end->entries[i] = static_cast<cOptHeader_t*>(entry);
  end->values[i] = value;
}

// Code 0 accepts, 3 marks text that is not a number and 4 an overflow of int32. Suffixes scale by
// powers of 1024, so "8kb" is 8 * 1024 = 8192. "-2GB" is -2 * 2^30 = INT32_MIN and fits, while
// "2GB" is 2^31, one above INT32_MAX, and overflows.
TEST(OptionInt, ValuesWithPrefixesAndSuffixes) {
  struct Case {
    const char* text;
    int code;
    int32_t value;
  };
  // The wrapped cases show that overflow is caught on the full value, not after it is cut to 32 or
  // 64 bits. Blanks may surround the number, but "10 KB" (inner blank) and "10K" (no B) are
  // refused.
  const Case cases[] = {
      {"0x1F", 0, 31},
      {"-0b101", 0, -5},
      {"0o17", 0, 15},
      {" +0X1f ", 0, 31},
      {"8kb", 0, 8192},
      {"2MB", 0, 2097152},
      {"1GB", 0, 1073741824},
      {"-2GB", 0, INT32_MIN},
      {"-2048MB", 0, INT32_MIN},
      {"2047MB", 0, 2047 * 1048576},
      {"12KB  ", 0, 12288},
      {"2147483647", 0, INT32_MAX},
      {"-2147483648", 0, INT32_MIN},
      {"  -12", 0, -12},
      {"0", 0, 0},
      {"2GB", 4, 0},
      {"2048MB", 4, 0},
      {"2097152KB", 4, 0},
      {"4294967296", 4, 0},
      {"2147483648", 4, 0},
      {"0xFFFFFFFFFFFFFFFFFFFF", 4, 0},
      {"4294967299", 4, 0},  // 3 modulo 2^32
      {"-4294967295", 4, 0},
      {"18446744073709551616", 4, 0},  // 0 modulo 2^64
      {"18446744073709551617KB", 4, 0},
      {"000000000000000000000000000000000000000000000000000000000000000000000007", 0, 7},
      {"10 KB", 3, 0},
      {"10K", 3, 0},
      {"12abc", 3, 0},
      {"", 3, 0},
      {"   ", 3, 0},
      {"-", 3, 0},
      {"0x", 3, 0},
      {"0b2", 3, 0},
      {"1.5", 3, 0},
      {"5KBx", 3, 0},
  };
  // The entry takes at most one value, so each case must reset it first; otherwise the second
  // accepted case would come back as excess.
  cOptInt_t* e = optNewIntList("n", "number", nullptr, 0, 1, "help");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    e->header.reset(e->header.owner);
    // A refused value leaves count at 0, so a failed scan stores nothing.
    EXPECT_EQ(e->header.scan(e->header.owner, c.text), c.code);
    if (c.code == 0) {
      EXPECT_EQ(e->header.count, 1);
      EXPECT_EQ(e->values[0], c.value);
    } else {
      EXPECT_EQ(e->header.count, 0);
    }
  }
  optFree(e);
}

// Every number of the command line is read here: in full, digits only, against its own maximum.
TEST(OptionNumber, ReadsEveryDigitAgainstTheMaximum) {
  struct Case {
    const char* text;
    int base;
    uint64_t max;
    int result;
    uint64_t value;
  };
  const uint64_t all = UINT64_MAX;
  const Case cases[] = {
      {"0", 10, 0, optNumberOk, 0},
      {"000255", 10, 255, optNumberOk, 255},
      {"256", 10, 255, optNumberTooLarge, 0},
      {"4294967299", 10, 255, optNumberTooLarge, 0},  // 3 modulo 2^32
      {"4294967551", 10, 255, optNumberTooLarge, 0},  // 255 modulo 2^32
      {"18446744073709551615", 10, all, optNumberOk, UINT64_MAX},
      {"18446744073709551616", 10, all, optNumberTooLarge, 0},
      {"99999999999999999999999999999999999999999999999999999999999999999999999", 10, all,
       optNumberTooLarge, 0},
      {"7fF", 16, 0x7FF, optNumberOk, 0x7FF},
      {"800", 16, 0x7FF, optNumberTooLarge, 0},
      {"", 10, all, optNumberInvalid, 0},
      {" 5", 10, all, optNumberInvalid, 0},  // strtoull would skip the blank
      {"-1", 10, all, optNumberInvalid, 0},  // and take this as 2^64 - 1
      {"+1", 10, all, optNumberInvalid, 0},
      {"0x10", 16, all, optNumberInvalid, 0},
      {"12a", 10, all, optNumberInvalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Seeding with 12345 shows that every failure writes 0 rather than leaving value untouched.
    uint64_t value = 12345;
    EXPECT_EQ(optParseUnsigned(c.text, int64_t(std::strlen(c.text)), c.base, c.max, &value),
              c.result);
    EXPECT_EQ(value, c.value);
  }
  // Only the given length is read.
  uint64_t value = 0;
  // Only "123" of "123456" is read, so the text need not end where the length does.
  EXPECT_EQ(optParseUnsigned("123456", 3, 10, 999, &value), optNumberOk);
  EXPECT_EQ(value, 123u);
}

// A narrowed entry refuses every value outside its range, however wide, with the value as typed.
TEST(OptionInt, RangeRefusesValuesAsTyped) {
  cOptInt_t* e = optNewIntList(nullptr, "verbosity", "<n>", 0, 1, "help");
  optIntSetRange(e, 0, 5);
  void* owner = e->header.owner;
  // 4294967301 is 2^32 + 5 and 18446744073709551621 is 2^64 + 5; both would land inside 0 to 5 if
  // cut, yet, like "1GB", each is reported as a range error and never as overflow code 4.
  for (const char* text : {"6", "-1", "4294967296", "4294967301", "18446744073709551621", "1GB"}) {
    SCOPED_TRACE(text);
    e->header.reset(owner);
    EXPECT_EQ(e->header.scan(owner, text), optErrorRange);
    EXPECT_EQ(e->header.count, 0);
  }
  e->header.reset(owner);
  // Prefixes still apply inside a range: "0x5" is read as 5.
  EXPECT_EQ(e->header.scan(owner, "0x5"), 0);
  EXPECT_EQ(e->values[0], 5);

  cOptEnd_t* end = optNewEnd(2);
  // The message quotes the value exactly as typed, "0x6", and appends the range as "(0 to 5)".
  record(end, optErrorRange, e, "0x6");
  EXPECT_EQ(formatErrors(end),
            "prog: invalid argument \"0x6\" to option --verbosity=<n> (0 to 5)\n");
  optFree(e);
  optFree(end);
}

TEST(OptionInt, CountsAndMessages) {
  cOptInt_t* e = optNewIntList("b", "buffer", "<n>", 1, 2, "help");
  cOptEnd_t* end = optNewEnd(10);
  void* owner = e->header.owner;
  e->header.reset(owner);
  // With a minimum of one value, check reports 1 (missing) while count is 0.
  EXPECT_EQ(e->header.check(owner), 1);
  EXPECT_EQ(e->header.scan(owner, nullptr), 0);  // an absent optional value only counts
  EXPECT_EQ(e->header.scan(owner, "7"), 0);
  // A third scan passes the maximum of two and returns 2 (excess), leaving count at 2.
  EXPECT_EQ(e->header.scan(owner, "8"), 2);
  EXPECT_EQ(e->header.count, 2);
  // The null scan took slot 0, so "7" landed in slot 1.
  EXPECT_EQ(e->values[1], 7);
  EXPECT_EQ(e->header.check(owner), 0);

  // Codes 1 to 4 are missing, excess, invalid and overflow. The unknown code 9 writes only the
  // "prog: " prefix, with no text and no newline, as the expected output shows.
  record(end, 1, e, nullptr);
  record(end, 2, e, "8");
  record(end, 3, e, "x1");
  record(end, 4, e, "3GB");
  record(end, 9, e, "?");
  EXPECT_EQ(formatErrors(end),
            "prog: missing option -b|--buffer=<n>\n"
            "prog: excess option -b|--buffer=8\n"
            "prog: invalid argument \"x1\" to option -b|--buffer=<n>\n"
            "prog: integer overflow at option -b|--buffer=<n> (3GB is too large)\n"
            "prog: ");
  optFree(e);
  optFree(end);
}

TEST(OptionFlag, CountsAndMessages) {
  // Each character of "vV" is its own short name, printed as -v|-V. The entry is required, so
  // check reports 1 before any scan, and a second scan is excess.
  cOptFlag_t* f = optNewFlagRequired("vV", nullptr, "help");
  cOptEnd_t* end = optNewEnd(4);
  void* owner = f->header.owner;
  f->header.reset(owner);
  EXPECT_EQ(f->header.check(owner), 1);
  EXPECT_EQ(f->header.scan(owner, nullptr), 0);
  EXPECT_EQ(f->header.scan(owner, nullptr), 2);
  EXPECT_EQ(f->header.check(owner), 0);
  record(end, 1, f, nullptr);
  record(end, 2, f, nullptr);
  record(end, 7, f, nullptr);  // unknown codes say nothing at all
  // For a flag the excess line reads "extraneous" and shows no value, and code 7 adds neither a
  // line nor a prefix.
  EXPECT_EQ(formatErrors(end), "prog: missing option -v|-V\nprog: extraneous option -v|-V\n");
  optFree(f);
  optFree(end);
}

TEST(OptionFile, NamesBasenamesAndExtensions) {
  struct Case {
    const char* value;
    const char* basename;
    const char* extension;
  };
  // The basename is everything after the last '/', so a trailing '/' gives an empty one, and "."
  // or ".." also give an empty one. The extension starts at the last dot unless that dot opens the
  // basename or ends it, as in ".profile" and "name.".
  const Case cases[] = {
      {"/a/b/name.tar.gz", "name.tar.gz", ".gz"},
      {"/a/.profile", ".profile", ""},
      {"/a/b/..", "", ""},
      {"/a/b/.", "", ""},
      {"name.", "name.", ""},
      {"plain", "plain", ""},
      {"dir/", "", ""},
      {"x.mf4", "x.mf4", ".mf4"},
  };
  // The last three arguments are the check hook, the error hook and their user pointer, all absent
  // here. The entry holds up to 8 names.
  cOptFile_t* e = optNewFileList("f", "file", nullptr, 0, 8, "help", nullptr, nullptr, nullptr);
  e->header.reset(e->header.owner);
  for (const Case& c : cases) ASSERT_EQ(e->header.scan(e->header.owner, c.value), 0);
  // A ninth name is refused with 2 (excess), and the eight stored ones stay as they were.
  EXPECT_EQ(e->header.scan(e->header.owner, "one/too/many"), 2);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(cases[i].value);
    EXPECT_EQ(e->names[i], cases[i].value);  // stored in place, not copied
    EXPECT_STREQ(e->basenames[i], cases[i].basename);
    EXPECT_STREQ(e->extensions[i], cases[i].extension);
  }
  EXPECT_STREQ(e->header.valueLabel, "<file>");
  optFree(e);
}

// checks counts calls to the check hook, result is what that hook returns, and reportedCode keeps
// the last code the error hook received.
struct HookLog {
  int checks = 0;
  int reportedCode = 0;
  int result = 0;
};

// The hook expects flags of 0 and a count of 2, so it is only asked once the count is within
// limits, as the missing case below shows.
int checkHook(void* entry, void* user, int flags) {
  HookLog* log = static_cast<HookLog*>(user);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(static_cast<cOptString_t*>(entry)->header.count, 2);
  ++log->checks;
  return log->result;
}

// Returning without writing for optHookExcess lets the table print its own excess line; for other
// codes the hook's line stands in for the table's.
void errorHook(void*, void* user, cOptText_t* out, int code, const char* value, const char*) {
  if (code == optHookExcess) return;  // the table's own line
  static_cast<HookLog*>(user)->reportedCode = code;
  optTextAppendFormat(out, "bad mapping %s\n", value ? value : "(none)");
}

TEST(OptionString, HooksAndMessages) {
  HookLog log;
  cOptString_t* s = optNewStringList("s", "str", nullptr, 1, 2, "help", checkHook, errorHook, &log);
  cOptEnd_t* end = optNewEnd(5);
  void* owner = s->header.owner;
  s->header.reset(owner);
  EXPECT_EQ(s->header.check(owner), 1);  // missing: the hook is not asked
  EXPECT_EQ(log.checks, 0);
  EXPECT_EQ(s->header.scan(owner, "a"), 0);
  EXPECT_EQ(s->header.scan(owner, "b"), 0);
  EXPECT_EQ(s->header.scan(owner, "c"), 2);
  EXPECT_STREQ(s->values[1], "b");
  log.result = 3;
  // The hook's result comes back multiplied by 256, so 3 becomes 768.
  EXPECT_EQ(s->header.check(owner), 3 * 256);

  record(end, 2, s, "c");
  // The code 768 reaches the error hook as 3, the hook's own number, as reportedCode confirms
  // below.
  record(end, 3 * 256, s, nullptr);
  // The hook wrote nothing for code 2, so the table's excess line appears. Under excessHook
  // further down, the hook's line replaces it.
  EXPECT_EQ(formatErrors(end), "prog: excess option -s|--str=c\nprog: bad mapping (none)\n");
  EXPECT_EQ(log.reportedCode, 3);

  // A new parse starts from empty values.
  s->header.reset(owner);
  // Reset leaves each value an empty string rather than null.
  EXPECT_STREQ(s->values[0], "");
  EXPECT_EQ(s->header.count, 0);
  optFree(s);
  optFree(end);
}

void excessHook(void*, void*, cOptText_t* out, int code, const char* value, const char*) {
  if (code == optHookExcess) optTextAppendFormat(out, "at most 1: \"--%s\"\n", value);
}

// A family's value is the option as written: an excess one is named so, not glued to the
// family's name; an error hook with words for it says it instead.
TEST(OptionString, ExcessOfAFamily) {
  for (const bool hooked : {false, true}) {
    // "fam*" names a family, and a value is the whole option as written, such as "fam1=a". With a
    // maximum of one, the second member is excess.
    cOptString_t* s = optNewStringList(nullptr, "fam*", nullptr, 0, 1, "help", nullptr,
                                       hooked ? excessHook : nullptr, nullptr);
    cOptEnd_t* end = optNewEnd(2);
    s->header.reset(s->header.owner);
    EXPECT_EQ(s->header.scan(s->header.owner, "fam1=a"), 0);
    EXPECT_EQ(s->header.scan(s->header.owner, "fam2=b"), optErrorExcess);
    record(end, optErrorExcess, s, "fam2=b");
    EXPECT_EQ(formatErrors(end),
              hooked ? "prog: at most 1: \"--fam2=b\"\n" : "prog: excess option \"--fam2=b\"\n");
    optFree(s);
    optFree(end);
  }
}

// With the end entry itself as owner, codes 1 to 5 are parser messages, and a character code such
// as 'z' names the unknown short option "-z".
TEST(OptionEnd, MessagesOfTheParser) {
  cOptEnd_t* end = optNewEnd(8);
  record(end, 1, end, nullptr);
  record(end, 2, end, nullptr);
  record(end, 3, end, "extra");
  record(end, 4, end, "--zz");
  record(end, 5, end, "--buffer=");
  record(end, 'z', end, nullptr);
  // A record with no entry is passed over and prints nothing.
  record(end, 4, nullptr, "skipped: no owner");
  EXPECT_EQ(formatErrors(end, "tavrion"),
            "tavrion: too many errors to display\n"
            "tavrion: insufficient memory\n"
            "tavrion: unexpected argument \"extra\"\n"
            "tavrion: invalid option \"--zz\"\n"
            "tavrion: option \"--buffer=\" requires an argument\n"
            "tavrion: invalid option \"-z\"\n");

  char* printed = nullptr;
  size_t size = 0;
  // open_memstream collects what optPrintErrors writes, which must match optFormatErrors byte for
  // byte.
  FILE* out = open_memstream(&printed, &size);
  optPrintErrors(out, end, "tavrion");
  fclose(out);
  EXPECT_EQ(std::string(printed, size), formatErrors(end, "tavrion"));
  free(printed);
  optFree(end);
}

TEST(OptionNames, Formats) {
  struct Case {
    const char* shortNames;
    const char* longNames;
    const char* label;
    int optional;
    const char* separator;
    const char* expected;
  };
  // Short names get '-', comma-separated long names get '--', and the separator goes between
  // names. The label follows the last long name after '=', or the short name after a blank, and is
  // bracketed when optional. An empty short string still adds a separator, as "|--help" shows.
  const Case cases[] = {
      {"p", "password-file", "<file>", 0, "|", "-p|--password-file=<file>"},
      {"p", "password-file", "<file>", 0, ", ", "-p, --password-file=<file>"},
      {"ab", "all,both", "<n>", 1, "|", "-a|-b|--all|--both=[<n>]"},
      {nullptr, "help", nullptr, 0, "|", "--help"},
      {"", "help", nullptr, 0, "|", "|--help"},
      {"x", nullptr, "<n>", 0, "|", "-x <n>"},
      {"x", nullptr, "<n>", 1, "|", "-x [<n>]"},
      {nullptr, nullptr, "file(s)/folder(s)", 0, "|", "file(s)/folder(s)"},
      {nullptr, nullptr, "file", 1, "|", "[file]"},
      {nullptr, nullptr, nullptr, 0, "|", ""},
  };
  for (const Case& c : cases) {
    char buf[optNamesSize];
    optFormatNames(buf, c.shortNames, c.longNames, c.label, c.optional, c.separator);
    EXPECT_STREQ(buf, c.expected);
  }

  // Names are cut to the buffer, which stays terminated.
  const std::string longName(300, 'n');
  // The buffer is 8 bytes larger and filled with 'X', so any write at or past optNamesSize would
  // show.
  char buf[optNamesSize + 8];
  std::memset(buf, 'X', sizeof buf);
  optFormatNames(buf, "q", longName.c_str(), "<v>", 0, "|");
  EXPECT_EQ(std::strlen(buf), static_cast<size_t>(optNamesSize - 1));
  EXPECT_EQ(std::string(buf, 5), "-q|--");
  EXPECT_EQ(buf[optNamesSize], 'X');
}

int gReleased = 0;
void countRelease(char*) {
  ++gReleased;
}

TEST(OptionText, SetModesAndRelease) {
  cOptText_t* t = optTextNew();
  EXPECT_STREQ(optTextGet(t), "");

  optTextSet(t, "short", optReleaseCopy);
  EXPECT_EQ(optTextGet(t), t->inlineText);
  EXPECT_STREQ(optTextGet(t), "short");

  const std::string big(250, 'b');
  optTextSet(t, big.c_str(), optReleaseCopy);
  EXPECT_NE(optTextGet(t), big.c_str());
  EXPECT_EQ(optTextGet(t), big);

  static char external[] = "kept";
  gReleased = 0;
  // Setting a new pointer releases the heap copy made from big.
  optTextSet(t, external, countRelease);  // the heap copy is freed (ASan would see a leak)
  EXPECT_EQ(optTextGet(t), external);
  optTextSet(t, external, countRelease);  // same pointer: not released
  EXPECT_EQ(gReleased, 0);
  // Replacing "kept" calls countRelease once, and a null text reads back as "".
  optTextSet(t, nullptr, optReleaseNone);
  EXPECT_EQ(gReleased, 1);
  EXPECT_STREQ(optTextGet(t), "");

  char* owned = strdup("owned");
  optTextSet(t, owned, optReleaseFree);
  optTextAppend(t, "+more");  // the first append moves the text and gives up the old one
  EXPECT_STREQ(optTextGet(t), "owned+more");
  // Copying the text onto itself must read the source before the old text is released.
  optTextSet(t, optTextGet(t), optReleaseCopy);  // copying the text onto itself
  EXPECT_STREQ(optTextGet(t), "owned+more");
  optTextFree(t);
  optTextFree(nullptr);
}

TEST(OptionText, AppendGrowsAndFormats) {
  cOptText_t* t = optTextNew();
  optTextSet(t, "ab", optReleaseCopy);
  EXPECT_EQ(optTextAppendChar(t, 'c'), 2);
  EXPECT_EQ(t->bufferSize, 200);
  std::string expected = "abc";
  // The loop stops at 196 characters, 197 bytes with the terminator, which still fit the 200-byte
  // buffer.
  while (expected.size() < 196) {
    optTextAppend(t, "0");
    expected += "0";
  }
  EXPECT_EQ(t->bufferSize, 200);
  optTextAppend(t, "xyz");  // needs 200 bytes: the buffer is rebuilt at twice that
  expected += "xyz";
  EXPECT_EQ(t->bufferSize, 400);
  EXPECT_EQ(optTextGet(t), expected);

  const std::string value(1000, 'v');
  // A formatted append grows the buffer as far as the 1000-character value needs; a null format
  // adds nothing.
  optTextAppendFormat(t, "[%s|%d]", value.c_str(), 42);
  optTextAppendFormat(t, nullptr);
  expected += "[" + value + "|42]";
  EXPECT_EQ(optTextGet(t), expected);

  optTextReset(t);
  EXPECT_STREQ(optTextGet(t), "");
  // Reset frees the buffer, leaving it null, and a later append starts a new one.
  EXPECT_EQ(t->buffer, nullptr);
  optTextAppend(t, "again");
  EXPECT_STREQ(optTextGet(t), "again");
  optTextFree(t);
}

int gPanics = 0;
// The handler returns instead of exiting, so the wrappers hand null back to their caller.
void countingPanic(const char* fmt, ...) {
  EXPECT_STREQ(fmt, "Out of memory!\n");
  ++gPanics;
}

size_t impossibleSize() {
  // The volatile read hides the size from the compiler, so the allocation is really attempted at
  // run time.
  volatile size_t size = SIZE_MAX - 4096;
  return size;
}

TEST(OptionAlloc, PanicHandlerSeesFailedAllocations) {
  optSetPanic(countingPanic);
  gPanics = 0;
  EXPECT_EQ(optMalloc(impossibleSize()), nullptr);
  // SIZE_MAX - 4096 elements of 2 bytes each cannot be sized, so calloc fails too, and each
  // failure calls the handler once.
  EXPECT_EQ(optCalloc(impossibleSize(), 2), nullptr);
  EXPECT_EQ(gPanics, 2);
  // Null restores the default handler, which the death test shows printing "Out of memory!" and
  // then exiting or aborting.
  optSetPanic(nullptr);

  void* p = optCalloc(0, 16);  // asked for as one byte, never null
  ASSERT_NE(p, nullptr);
  // Reallocating to zero bytes also returns a live pointer, which optFree then releases.
  p = optRealloc(p, 0);
  ASSERT_NE(p, nullptr);
  optFree(p);
}

void runOutOfMemory(const char* dumpcore) {
  // A core limit of 0 keeps the aborting child from writing a core file.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (dumpcore != nullptr) {
    setenv("EF_DUMPCORE", dumpcore, 1);
  } else {
    unsetenv("EF_DUMPCORE");
  }
  optMalloc(impossibleSize());
}

TEST(OptionAllocDeathTest, OutOfMemoryExitsOrAborts) {
  // With EF_DUMPCORE unset or empty, the default handler exits with status 1; with "1" it raises
  // SIGABRT. In each case "Out of memory!" must reach stderr first.
  EXPECT_EXIT(runOutOfMemory(nullptr), ::testing::ExitedWithCode(1), "Out of memory!");
  EXPECT_EXIT(runOutOfMemory(""), ::testing::ExitedWithCode(1), "Out of memory!");
  EXPECT_EXIT(runOutOfMemory("1"), ::testing::KilledBySignal(SIGABRT), "Out of memory!");
}

}  // namespace
