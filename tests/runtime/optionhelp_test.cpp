// Usage and help texts of option tables, and the printing forms on a real stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"

namespace {

// Runs one formatter into a fresh text buffer and copies the result into a std::string before the
// buffer is freed.
std::string format(void (*fn)(cOptText_t*, void**, const char*), void** table, const char* arg) {
  cOptText_t* text = optTextNew();
  fn(text, table, arg);
  std::string out = optTextGet(text);
  optTextFree(text);
  return out;
}

std::string formatWrapped(void** table) {
  cOptText_t* text = optTextNew();
  optFormatHelpWrapped(text, table);
  std::string out = optTextGet(text);
  optTextFree(text);
  return out;
}

// Captures what a printing function writes to its FILE*.
template <typename Fn>
std::string printed(Fn fn) {
  // open_memstream sets data and size only when the stream is flushed or closed, so they are read
  // after fclose, and the buffer it allocated is released with free.
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  fn(out);
  fclose(out);
  std::string text(data, size);
  free(data);
  return text;
}

class UsageTable : public ::testing::Test {
 protected:
  // The table ends with the end entry followed by a null slot; TearDown frees the entries.
  void SetUp() override {
    table = {
        optNewFlagOptional("v", "version", "display tool version and exit"),
        optNewIntRequired("b", "buffer", "<n>", "buffer size in bytes"),
        optNewStringList(nullptr, "name", "<s>", 0, 5, "names", nullptr, nullptr, nullptr),
        optNewStringList(nullptr, "tag", "<s>", 0, 2, nullptr, nullptr, nullptr, nullptr),
        optNewFlagRequired("q", nullptr, "quiet"),
        optNewFlagOptional("r", nullptr, nullptr),
        optNewFileList(nullptr, nullptr, "files", 1, 3, nullptr, nullptr, nullptr, nullptr),
        optNewEnd(4),
        nullptr,
    };
  }
  void TearDown() override { optTableFree(table.data()); }
  std::vector<void*> table;
};

// Optional entries appear in brackets and required ones bare. The five-slot list with help shows
// one bracketed value and "...", the two-slot list repeats its value twice, and the file list with
// minimum 1 and maximum 3 shows one required and two optional names. The last argument is appended
// as given.
TEST_F(UsageTable, FullUsage) {
  EXPECT_EQ(format(optFormatUsage, table.data(), "\n\n"),
            " [-v|--version] -b|--buffer=<n> [--name=<s>]... [--tag=<s>] [--tag=<s>] -q [-r]"
            " files [files] [files]\n\n");
  EXPECT_EQ(printed([&](FILE* f) { optPrintUsage(f, table.data(), nullptr); }),
            format(optFormatUsage, table.data(), nullptr));
}

// Single-letter flags without values are gathered: required ones after one dash, and optional ones
// in a bracket appended to that. An entry with both a letter and a value uses the "-b <n>" form.
TEST_F(UsageTable, CompactUsageGathersValuelessLetters) {
  EXPECT_EQ(format(optFormatUsageCompact, table.data(), "\n"),
            " -q[vr] -b <n> [--name=<s>]... [--tag=<s>] [--tag=<s>] files [files] [files]\n");

  // Without a required cluster the optional one opens with its own dash.
  void* optionalOnly[] = {optNewFlagOptional("a", nullptr, nullptr),
                          optNewFlagOptional("c", "cee", nullptr),
                          optNewIntOptional(nullptr, "level", nullptr, nullptr), optNewEnd(1)};
  // Setting optFlagOptionalValue makes the value itself optional, printed in brackets, with
  // "<int>" taking the place of the null value name.
  static_cast<cOptHeader_t*>(optionalOnly[2])->flags |= optFlagOptionalValue;
  EXPECT_EQ(format(optFormatUsageCompact, optionalOnly, nullptr), " [-ac] [--level=[<int>]]");
  EXPECT_EQ(printed([&](FILE* f) { optPrintUsageCompact(f, optionalOnly, "!"); }),
            " [-ac] [--level=[<int>]]!");
  optTableFree(optionalOnly);
}

// Entries without help text are left out. The two-argument format string receives the option form
// and the help text.
TEST_F(UsageTable, HelpLines) {
  EXPECT_EQ(format(optFormatHelp, table.data(), nullptr),
            "  -v, --version        display tool version and exit\n"
            "  -b, --buffer=<n>     buffer size in bytes\n"
            "  --name=<s>           names\n"
            "  -q                   quiet\n");
  EXPECT_EQ(printed([&](FILE* f) { optPrintHelp(f, table.data(), "  %-40s %s\n"); }),
            "  -v, --version                            display tool version and exit\n"
            "  -b, --buffer=<n>                         buffer size in bytes\n"
            "  --name=<s>                               names\n"
            "  -q                                       quiet\n");
}

// Help starts in column 28 and words wrap before column 80. Names shorter than 28 columns are
// padded, while a longer one ends its line with a space and puts the help on the next line.
// Entries without a letter are indented by six, leading spaces are dropped, a newline in the help
// starts an indented line, entries without help are skipped, and a blank line ends the text.
TEST(OptionHelp, WrappedHelp) {
  const std::string unbroken(60, 'x');
  void* table[] = {
      optNewFlagOptional("v", "version", "display tool version and exit"),
      optNewIntOptional(nullptr, "verbosity", "<n>", "verbosity level (0 to 4, default=2)"),
      optNewStringOptional(nullptr, "a-very-long-option-name", "<value>", "short help", nullptr,
                           nullptr, nullptr),
      optNewFlagOptional("u", nullptr, unbroken.c_str()),
      optNewFlagOptional("w", nullptr,
                         "   the quick brown fox jumps over the lazy dog and keeps on running "
                         "until the line is full"),
      optNewFlagOptional("n", nullptr, "first line\nsecond line"),
      optNewFlagOptional("h", nullptr, nullptr),
      optNewEnd(1),
  };
  // 28 + 52 = 80, so the 60-character unbroken help is cut after 52 characters and its last 8 go
  // to the next line.
  const std::string indent(28, ' ');
  const std::string expected =
      "  -v, --version             display tool version and exit\n"
      "      --verbosity=<n>       verbosity level (0 to 4, default=2)\n"
      "      --a-very-long-option-name=<value> \n"
      "                            short help\n"
      "  -u                        " +
      unbroken.substr(0, 52) + "\n" + indent + unbroken.substr(52) +
      "\n"
      "  -w                        the quick brown fox jumps over the lazy dog and\n" +
      indent + "keeps on running until the line is full\n" +
      "  -n                        first line\n" + indent + "second line\n" + "\n";
  EXPECT_EQ(formatWrapped(table), expected);
  EXPECT_EQ(printed([&](FILE* f) { optPrintHelpWrapped(f, table); }), expected);
  optTableFree(table);

  void* empty[] = {optNewEnd(1)};
  // A table holding only the end entry still gets the closing blank line.
  EXPECT_EQ(formatWrapped(empty), "\n");
  optTableFree(empty);
}

// The first line gets no indent and later lines are indented by the left column. A word too long
// for a line is cut, and a right column left of the left one still writes one character per line.
TEST(OptionHelp, PrintWrappedBetweenColumns) {
  EXPECT_EQ(printed([](FILE* f) { optPrintWrapped(f, 4, 13, "alpha beta gamma delta"); }),
            "alpha beta\n    gamma\n    delta\n");
  EXPECT_EQ(printed([](FILE* f) { optPrintWrapped(f, 2, 5, "abcdefghij k"); }),
            "abcd\n  efgh\n  ij k\n");
  // A right column left of the left one still ends.
  EXPECT_EQ(printed([](FILE* f) { optPrintWrapped(f, 0, -5, "ab"); }), "a\nb\n");
}

}  // namespace
