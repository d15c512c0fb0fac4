// The program's own getopt family: the names it exports, scanning modes, the "name*" family
// records and the messages.
#include <getopt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cgetopt.h"

namespace {

using ::testing::HasSubstr;

// A mutable, null-terminated argument vector; argv[0] is the program name.
class Args {
 public:
  // Copies every text into storage_ before taking any pointer: growing storage_ while pointers are
  // taken could move the strings and leave dangling pointers in argv_. The trailing null gives
  // argv[argc] == nullptr.
  Args(std::initializer_list<const char*> args) {
    for (const char* a : args) storage_.emplace_back(a);
    for (auto& s : storage_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
  }
  // The trailing null entry is not counted.
  int argc() const { return static_cast<int>(argv_.size()) - 1; }
  char** argv() { return argv_.data(); }
  // Reads argv_, which getopt_long may have reordered, so the result shows the permuted order;
  // storage_ itself never moves.
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (int i = 0; i < argc(); ++i) out.emplace_back(argv_[i]);
    return out;
  }
  const char* at(int i) const { return argv_[i]; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

class GetoptTest : public ::testing::Test {
 protected:
  // Starts each test in default permuting mode with a fresh scan (optind 0 restarts it, as the
  // last test shows) and with messages off.
  void SetUp() override {
    unsetenv("POSIXLY_CORRECT");
    optind = 0;
    opterr = 0;
  }
  // Leaves the globals with messages on (opterr 1) for code that runs after the fixture.
  void TearDown() override {
    unsetenv("POSIXLY_CORRECT");
    optind = 0;
    opterr = 1;
  }
};

// "buffer" and "help" are plain records, so "--buf" abbreviates "buffer". "muxtp-can*" is matched
// only by a name followed by '=', as the cases below show. The all-null record ends the table.
const option kMuxRecords[] = {
    {"buffer", required_argument, nullptr, 'b'},
    {"muxtp-can*", required_argument, nullptr, 'm'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Lists the symbols defined in the running test binary with nm. It expects the three functions as
// text symbols (T) and the four variables as initialized (D) or zero-filled (B) data.
TEST(GetoptSymbols, ProgramDefinesAllSevenNames) {
  char exe[4096] = {};
  // readlink does not add a terminator; the zeroed buffer and the size minus one keep the path
  // null-terminated.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string command = std::string("nm --defined-only ") + exe + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) symbols += line;
  const int status = pclose(pipe);
  // Skips rather than fails when nm is missing or exits nonzero.
  if (status != 0 || symbols.empty()) GTEST_SKIP() << "nm is not available";
  for (const char* fn : {" T getopt\n", " T getopt_long\n", " T getopt_long_only\n"}) {
    EXPECT_THAT(symbols, HasSubstr(fn));
  }
  for (const char* var : {"optind\n", "optarg\n", "opterr\n", "optopt\n"}) {
    const bool data = symbols.find(std::string(" D ") + var) != std::string::npos ||
                      symbols.find(std::string(" B ") + var) != std::string::npos;
    EXPECT_TRUE(data) << var;
  }
}

TEST_F(GetoptTest, FamilyRecordsTakeTheWholeTextAsValue) {
  struct Case {
    const char* arg;
    int result;
    const char* value;
    int index;
  };
  // On a family match, optarg is the whole argument after "--", including the name, and index is
  // the record's position (1). A family name without '=' and an empty name before '=' are both
  // '?', leave index at -1 and set optopt 0. "--buf=5" is an abbreviation of record 0.
  const Case cases[] = {
      {"--muxtp-can2=010#3:4:5:6", 'm', "muxtp-can2=010#3:4:5:6", 1},
      {"--muxtp-can12=1#2:3:4:5", 'm', "muxtp-can12=1#2:3:4:5", 1},
      {"--muxtp-can2", '?', nullptr, -1},
      {"--buf=5", 'b', "5", 0},
      {"--=5", '?', nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args{"prog", c.arg};
    // Each case has a new argv, so the scan must restart.
    optind = 0;
    int index = -1;
    EXPECT_EQ(getopt_long(args.argc(), args.argv(), "b:", kMuxRecords, &index), c.result);
    EXPECT_EQ(index, c.index);
    if (c.value == nullptr) {
      EXPECT_EQ(optarg, nullptr);
      EXPECT_EQ(optopt, 0);
    } else {
      EXPECT_STREQ(optarg, c.value);
    }
    // With one argument consumed, the next call must end the scan.
    EXPECT_EQ(getopt_long(args.argc(), args.argv(), "b:", kMuxRecords, &index), -1);
  }
}

// Returned options are moved in front of the non-options in their original order. optind ends at
// 3, the first non-option "a".
TEST_F(GetoptTest, PermutesOptionsInFrontOfNonOptions) {
  Args args{"prog", "a", "-x", "b", "-y", "c"};
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "xy", kMuxRecords, nullptr), 'x');
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "xy", kMuxRecords, nullptr), 'y');
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "xy", kMuxRecords, nullptr), -1);
  EXPECT_EQ(args.order(), (std::vector<std::string>{"prog", "-x", "-y", "a", "b", "c"}));
  EXPECT_EQ(optind, 3);
}

// A value in its own argument moves together with its option. optind 6 is 1 plus the five entries
// "--buffer", "8", "-b", "9" and "-x".
TEST_F(GetoptTest, PermutationKeepsOptionValuesWithTheirOptions) {
  Args args{"prog", "in1", "--buffer", "8", "in2", "-b", "9", "in3", "-x"};
  std::vector<std::string> values;
  int c;
  while ((c = getopt_long(args.argc(), args.argv(), "b:x", kMuxRecords, nullptr)) != -1) {
    values.push_back(std::string(1, static_cast<char>(c)) + (optarg ? optarg : ""));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"b8", "b9", "x"}));
  EXPECT_EQ(args.order(), (std::vector<std::string>{"prog", "--buffer", "8", "-b", "9", "-x", "in1",
                                                    "in2", "in3"}));
  EXPECT_EQ(optind, 6);
}

// These are three ways to stop at the first non-option: POSIXLY_CORRECT set, a leading '+' in the
// option string, or plain getopt. Each leaves optind on that non-option.
TEST_F(GetoptTest, StopsAtFirstNonOptionWithoutPermutation) {
  {
    setenv("POSIXLY_CORRECT", "1", 1);
    Args args{"prog", "a", "-x"};
    // The restart makes the scan begin again under the environment set just above.
    optind = 0;
    EXPECT_EQ(getopt_long(args.argc(), args.argv(), "x", kMuxRecords, nullptr), -1);
    EXPECT_EQ(optind, 1);
    unsetenv("POSIXLY_CORRECT");
  }
  for (const char* optstring : {"+x"}) {
    Args args{"prog", "-x", "a", "-x"};
    optind = 0;
    EXPECT_EQ(getopt_long(args.argc(), args.argv(), optstring, kMuxRecords, nullptr), 'x');
    EXPECT_EQ(getopt_long(args.argc(), args.argv(), optstring, kMuxRecords, nullptr), -1);
    // optind 2 is "a", which stopped the scan; the later "-x" is never seen.
    EXPECT_EQ(optind, 2);
  }
  {
    // Plain getopt never permutes.
    Args args{"prog", "a", "-x"};
    optind = 0;
    EXPECT_EQ(getopt(args.argc(), args.argv(), "x"), -1);
    EXPECT_EQ(optind, 1);
  }
}

// "--" is moved with the options and ends the scan. optind 3 then points past it to "a", and "-y"
// after it stays a non-option. A lone "-" is a non-option that is permuted behind "-x".
TEST_F(GetoptTest, DoubleDashEndsOptionsAndLoneDashIsNonOption) {
  Args args{"prog", "a", "-x", "--", "-y", "-"};
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "xy", kMuxRecords, nullptr), 'x');
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "xy", kMuxRecords, nullptr), -1);
  EXPECT_EQ(args.order(), (std::vector<std::string>{"prog", "-x", "--", "a", "-y", "-"}));
  EXPECT_EQ(optind, 3);

  Args dash{"prog", "-", "-x"};
  optind = 0;
  EXPECT_EQ(getopt_long(dash.argc(), dash.argv(), "x", kMuxRecords, nullptr), 'x');
  EXPECT_EQ(getopt_long(dash.argc(), dash.argv(), "x", kMuxRecords, nullptr), -1);
  // After permutation, "-" is the first entry left to the program.
  EXPECT_STREQ(dash.at(optind), "-");
}

// A leading '-' in the option string returns each non-option in place as code 1, with its text in
// optarg, so nothing is permuted.
TEST_F(GetoptTest, InOrderModeReturnsNonOptionsAsCodeOne) {
  Args args{"prog", "a", "-x", "b"};
  std::string seen;
  int c;
  while ((c = getopt_long(args.argc(), args.argv(), "-x", kMuxRecords, nullptr)) != -1) {
    seen += c == 1 ? std::string("[") + optarg + "]" : std::string(1, static_cast<char>(c));
  }
  EXPECT_EQ(seen, "[a]x[b]");
}

TEST_F(GetoptTest, ShortValues) {
  // A required value is the rest of the cluster or the next argument, whatever it looks like;
  // an optional value only the rest of the cluster.
  Args args{"prog", "-ab", "-c", "-d7", "-d", "x", "-bval"};
  const char* opts = "ab:d::";
  // Trace: "-ab" gives 'a', then 'b', whose empty remainder makes it take "-c". "-d7" gives "7". A
  // bare "-d" gets no value and leaves "x" for the program. "-bval" gives "val".
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, nullptr, nullptr), 'a');
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, nullptr, nullptr), 'b');
  EXPECT_STREQ(optarg, "-c");
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, nullptr, nullptr), 'd');
  EXPECT_STREQ(optarg, "7");
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, nullptr, nullptr), 'd');
  EXPECT_EQ(optarg, nullptr);
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, nullptr, nullptr), 'b');
  EXPECT_STREQ(optarg, "val");
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, nullptr, nullptr), -1);
  EXPECT_STREQ(args.at(optind), "x");
}

TEST_F(GetoptTest, ErrorResultsAndMessages) {
  struct Case {
    const char* optstring;
    std::vector<const char*> args;
    int result;
    int optopt;
    const char* message;  // empty: nothing printed
  };
  // A leading ':' (also after '+') silences messages and reports a missing value as ':'. ':' is
  // never an option letter. optopt is the record's value for a known long option, and 0 for an
  // unknown one. The unknown-option message quotes the whole argument, "=1" included.
  const Case cases[] = {
      {":ab:", {"-b"}, ':', 'b', ""},
      {"ab:", {"-b"}, '?', 'b', "option requires an argument -- b\n"},
      {"ab:", {"-z"}, '?', 'z', "invalid option -- z\n"},
      {"ab:", {"-:"}, '?', ':', "invalid option -- :\n"},
      {"+:ab:", {"-b"}, ':', 'b', ""},
      {"ab:", {"--nope=1"}, '?', 0, "unrecognized option `--nope=1'\n"},
      {"ab:", {"--help=1"}, '?', 'h', "option `--help' doesn't allow an argument\n"},
      {"ab:", {"--buffer"}, '?', 'b', "option `--buffer' requires an argument\n"},
      {":ab:", {"--buffer"}, ':', 'b', ""},
      {"ab:", {"--muxtp-can2"}, '?', 0, "unrecognized option `--muxtp-can2'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.optstring) + " " + c.args[0]);
    Args args{"prog", c.args[0]};
    optind = 0;
    // Messages are on here, so stderr is captured and compared.
    opterr = 1;
    ::testing::internal::CaptureStderr();
    const int result = getopt_long(args.argc(), args.argv(), c.optstring, kMuxRecords, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(optopt, c.optopt);
    if (*c.message == '\0') {
      EXPECT_EQ(err, "");
    } else {
      // Only the end is compared, because the message starts with the program name and ": ".
      EXPECT_THAT(err, ::testing::EndsWith(std::string(": ") + c.message));
    }
  }
}

// POSIXLY_CORRECT set, even to an empty value, changes the wording from "invalid" to "illegal".
TEST_F(GetoptTest, PosixlyCorrectSaysIllegalOption) {
  setenv("POSIXLY_CORRECT", "", 1);
  Args args{"prog", "-z"};
  opterr = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(getopt(args.argc(), args.argv(), "a"), '?');
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(": illegal option -- z\n"));
}

TEST_F(GetoptTest, AmbiguousAbbreviations) {
  int holder = 0;
  const option records[] = {
      {"verbose", no_argument, nullptr, 'V'},
      {"version", no_argument, nullptr, 'v'},
      {"color", no_argument, &holder, 1},
      {"colour", no_argument, &holder, 1},
      {nullptr, 0, nullptr, 0},
  };
  Args args{"prog", "--ver", "--verb", "--col", "--version"};
  opterr = 1;
  ::testing::internal::CaptureStderr();
  // "--ver" is a prefix of "verbose" and "version", which have different results, so it is
  // ambiguous; optopt stays 0.
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", records, nullptr), '?');
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::EndsWith(": option `--ver' is ambiguous\n"));
  EXPECT_EQ(optopt, 0);
  // "--verb" is a prefix of "verbose" alone.
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", records, nullptr), 'V');
  // Two records that do the same thing are aliases, not an ambiguity...
  int index = -1;
  // "--col" matches two records with the same flag pointer and value. The first, index 2, is
  // taken: 1 is stored in holder and 0 is returned.
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", records, &index), 0);
  EXPECT_EQ(holder, 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", records, nullptr), 'v');

  // ...except in long-only mode.
  Args only{"prog", "-col"};
  optind = 0;
  opterr = 0;
  // The same prefix behind a single dash in long-only mode is rejected as ambiguous.
  EXPECT_EQ(getopt_long_only(only.argc(), only.argv(), "", records, nullptr), '?');
}

TEST_F(GetoptTest, LongOnlyModeFallsBackToShortOptions) {
  const option records[] = {
      {"xylo", no_argument, nullptr, 'X'},
      {"buffer", required_argument, nullptr, 'b'},
      {nullptr, 0, nullptr, 0},
  };
  Args args{"prog", "-xy", "-x", "-buffer=4", "-xq", "--xylo"};
  std::string seen;
  int c;
  // Trace: "-xy" is a prefix of "xylo", giving 'X'. "-x" is a short option on its own, giving 'x'.
  // "-buffer=4" gives 'b' and "4". "-xq" is no long prefix, so it falls back to the cluster 'x',
  // 'q'. "--xylo" gives 'X'.
  while ((c = getopt_long_only(args.argc(), args.argv(), "xq", records, nullptr)) != -1) {
    seen += static_cast<char>(c);
    if (optarg != nullptr) seen += optarg;
  }
  EXPECT_EQ(seen, "Xxb4xqX");
}

TEST_F(GetoptTest, DashWIntroducesLongOptions) {
  Args args{"prog", "-W", "buffer=3", "-Wbuf", "12", "-W"};
  // "W;" makes "-W name" and "-Wname" read as "--name". "-W buffer=3" takes its value after '='.
  // The abbreviation "buf" takes "12" from the next argument. A final "-W" with nothing after it
  // is '?' with optopt 'W'.
  const char* opts = "W;";
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, kMuxRecords, nullptr), 'b');
  EXPECT_STREQ(optarg, "3");
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, kMuxRecords, nullptr), 'b');
  EXPECT_STREQ(optarg, "12");
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, kMuxRecords, nullptr), '?');
  EXPECT_EQ(optopt, 'W');
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), opts, kMuxRecords, nullptr), -1);
}

TEST_F(GetoptTest, ClusterEndingInDashDoesNotLoop) {
  Args args{"prog", "-a-", "-b"};
  std::string seen;
  int c;
  // The guard caps the scan at ten calls, so a scanner stuck on "-a-" fails the test instead of
  // hanging. The expected results are 'a', the result for the trailing '-', then 'b'.
  for (int guard = 0;
       guard < 10 && (c = getopt_long(args.argc(), args.argv(), ":ab", kMuxRecords, nullptr)) != -1;
       ++guard) {
    seen += static_cast<char>(c);
  }
  EXPECT_EQ(seen, "a:b");
}

TEST_F(GetoptTest, NullOptionStringAndRestart) {
  Args args{"prog", "-x"};
  // Called through a pointer: the C library's declaration marks the option string non-null.
  int (*const scan)(int, char* const*, const char*) = &getopt;
  // A null option string ends the scan at once without consuming "-x", so the next call still
  // returns 'x'.
  EXPECT_EQ(scan(args.argc(), args.argv(), nullptr), -1);
  EXPECT_EQ(getopt(args.argc(), args.argv(), "x"), 'x');
  EXPECT_EQ(getopt(args.argc(), args.argv(), "x"), -1);
  // Setting optind to 0 restarts a finished scan from the first argument.
  optind = 0;
  EXPECT_EQ(getopt(args.argc(), args.argv(), "x"), 'x');
  EXPECT_EQ(optind, 2);
}

}  // namespace
