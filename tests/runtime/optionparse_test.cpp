// Option tables run over command lines: values, recorded errors and their messages, and the
// table utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cgetopt.h"
#include "options.h"

namespace {

// A mutable argument vector; argv[0] is the program name.
class Args {
 public:
  // Copies each argument into storage_ first and only then takes pointers, since adding strings
  // later could move their characters. A null pointer closes argv, as in a real program's argv.
  Args(std::initializer_list<const char*> args) {
    for (const char* a : args) storage_.emplace_back(a);
    for (auto& s : storage_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
  }
  // The closing null is not counted.
  int argc() const { return static_cast<int>(argv_.size()) - 1; }
  char** argv() { return argv_.data(); }
  // A copy of the pointers lets a test compare argv before and after parsing.
  std::vector<char*> pointers() const { return argv_; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

// Formats the errors recorded in the end entry under the program name "prog".
std::string errorText(const cOptEnd_t* end) {
  cOptText_t* text = optTextNew();
  optFormatErrors(text, end, "prog");
  std::string out = optTextGet(text);
  optTextFree(text);
  return out;
}

// The converter's kind of table: flags, integers, files, a "name*" family and positional files.
class ConverterTable : public ::testing::Test {
 protected:
  void SetUp() override {
    help = optNewFlagOptional(nullptr, "help", "display this help and exit");
    version = optNewFlagOptional("v", "version", "display tool version and exit");
    verbosity = optNewIntOptional(nullptr, "verbosity", "<n>", "verbosity level");
    del = optNewFlagOptional("d", "delete-converted", "deletes files after conversion");
    noRoot = optNewFlagOptional("X", "no-append-root", "do not add \"_out\"");
    buffer = optNewIntOptional("b", "buffer", "<n>", "buffer size in bytes");
    password = optNewFileOptional("p", "password-file", nullptr, "path to passwords", nullptr,
                                  nullptr, nullptr);
    // The trailing '*' makes one entry match every long option starting with "muxtp-can", and each
    // value holds the whole option text after the dashes.
    mux = optNewStringList(nullptr, "muxtp-can*", "<demux mapping>", 0, 63, "CAN IDs to demux",
                           nullptr, nullptr, nullptr);
    output = optNewFileOptional("O", "output-directory", nullptr, "path to output files", nullptr,
                                nullptr, nullptr);
    // The long name embeds its value text; the tests reach this flag by its letter.
    inputHelp = optNewFlagOptional("i", "input-files=<file(s)/folder(s)>", "paths to inputs");
    inputs = optNewFileList(nullptr, nullptr, "file(s)/folder(s)", 1, 16, nullptr, nullptr, nullptr,
                            nullptr);
    end = optNewEnd(20);
    table = {help, version, verbosity, del,    noRoot, buffer, password,
             mux,  output,  inputHelp, inputs, end,    nullptr};
    // A fatal failure in SetUp skips the test body.
    ASSERT_EQ(optTableIncomplete(table.data()), 0);
  }
  void TearDown() override { optTableFree(table.data()); }

  int parse(Args& args) { return optParse(args.argc(), args.argv(), table.data()); }

  cOptFlag_t* help;
  cOptFlag_t* version;
  cOptInt_t* verbosity;
  cOptFlag_t* del;
  cOptFlag_t* noRoot;
  cOptInt_t* buffer;
  cOptFile_t* password;
  cOptString_t* mux;
  cOptFile_t* output;
  cOptFlag_t* inputHelp;
  cOptFile_t* inputs;
  cOptEnd_t* end;
  std::vector<void*> table;
};

// Positional files may sit between options, "4KB" reads as 4096, "-dX" sets two flags, and an
// option without '=' takes the next argument as its value.
TEST_F(ConverterTable, FullCommandLine) {
  Args args{"tavrion",
            "in1.mf4",
            "-b",
            "4KB",
            "--verbosity=3",
            "--muxtp-can2=010#3:4:5:6",
            "-dX",
            "--password-file",
            "/x/pw.json",
            "/d/in2.MF4",
            "--muxtp-can12=1#1:1:1:1",
            "-i"};
  const std::vector<char*> before = args.pointers();
  ASSERT_EQ(parse(args), 0) << errorText(end);
  // Parsing leaves argv's order as it was, even though options and files are mixed.
  EXPECT_EQ(args.pointers(), before);  // the caller's vector is never reordered

  EXPECT_EQ(help->header.count, 0);
  EXPECT_EQ(version->header.count, 0);
  EXPECT_EQ(del->header.count, 1);
  EXPECT_EQ(noRoot->header.count, 1);
  EXPECT_EQ(inputHelp->header.count, 1);
  ASSERT_EQ(buffer->header.count, 1);
  EXPECT_EQ(buffer->values[0], 4096);
  ASSERT_EQ(verbosity->header.count, 1);
  EXPECT_EQ(verbosity->values[0], 3);
  ASSERT_EQ(password->header.count, 1);
  // Pointer equality shows the value is the caller's own string and not a copy, so argv must
  // outlive the values held by the table.
  EXPECT_EQ(password->names[0], before[8]);  // values point into the caller's strings
  ASSERT_EQ(mux->header.count, 2);
  EXPECT_STREQ(mux->values[0], "muxtp-can2=010#3:4:5:6");
  EXPECT_STREQ(mux->values[1], "muxtp-can12=1#1:1:1:1");
  ASSERT_EQ(inputs->header.count, 2);
  EXPECT_STREQ(inputs->names[0], "in1.mf4");
  EXPECT_STREQ(inputs->names[1], "/d/in2.MF4");
  // The extension keeps the case it had in the argument.
  EXPECT_STREQ(inputs->extensions[1], ".MF4");
  EXPECT_EQ(output->header.count, 0);

  // A second parse starts from scratch.
  Args again{"tavrion", "--help", "x"};
  // The flags, list and files counted in the first parse drop back to the counts of this command
  // line.
  EXPECT_EQ(parse(again), 0);
  EXPECT_EQ(help->header.count, 1);
  EXPECT_EQ(del->header.count, 0);
  EXPECT_EQ(mux->header.count, 0);
  EXPECT_EQ(inputs->header.count, 1);
}

// Each error adds a code to the end entry, and the parse returns how many it recorded. In these
// cases 5 marks a missing value, 3 an unreadable one, 4 an unknown long option or an overflowing
// integer, the letter itself an unknown short option, 2 a repeated or excess option, and 1 a
// missing required one.
TEST_F(ConverterTable, ErrorsAndTheirMessages) {
  struct Case {
    std::vector<const char*> args;
    std::vector<int> codes;
    const char* messages;
  };
  // An empty value, whether after '=' or as the next argument, records both a missing and an
  // invalid argument; "--help=1" gives a value to a flag, and "-vv" repeats a flag allowed once.
  const Case cases[] = {
      {{"--buffer=", "in"},
       {5, 3},
       "prog: option \"--buffer=\" requires an argument\n"
       "prog: invalid argument \"\" to option -b|--buffer=<n>\n"},
      {{"--buffer", "", "in"},
       {5, 3},
       "prog: option \"--buffer\" requires an argument\n"
       "prog: invalid argument \"\" to option -b|--buffer=<n>\n"},
      {{"-b"}, {5}, "prog: option \"-b\" requires an argument\n"},
      {{"in", "--password-file"}, {5}, "prog: option \"--password-file\" requires an argument\n"},
      {{"-z", "in"}, {'z'}, "prog: invalid option \"-z\"\n"},
      {{"-dz", "in"}, {'z'}, "prog: invalid option \"-z\"\n"},
      {{"--zz", "in"}, {4}, "prog: invalid option \"--zz\"\n"},
      {{"--help=1", "in"}, {4}, "prog: invalid option \"--help=1\"\n"},
      {{"--muxtp-can2", "in"}, {4}, "prog: invalid option \"--muxtp-can2\"\n"},
      {{"-b", "1", "-b", "2", "in"}, {2}, "prog: excess option -b|--buffer=2\n"},
      {{"-b", "12abc", "in"}, {3}, "prog: invalid argument \"12abc\" to option -b|--buffer=<n>\n"},
      {{"--verbosity=5GB", "in"},
       {4},
       "prog: integer overflow at option --verbosity=<n> (5GB is too large)\n"},
      {{"-p", "a", "-p", "b", "in"}, {2}, "prog: excess option -p|--password-file=b\n"},
      {{"-vv", "in"}, {2}, "prog: extraneous option -v|--version\n"},
      {{}, {1}, "prog: missing option file(s)/folder(s)\n"},
      {{"-X"}, {1}, "prog: missing option file(s)/folder(s)\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const char* a : c.args) trace += std::string(" '") + a + "'";
    SCOPED_TRACE(trace);
    // Each case gets its own argument strings after "prog", with the null-terminated pointer
    // vector built only after them.
    std::vector<std::string> storage{"prog"};
    for (const char* a : c.args) storage.emplace_back(a);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXPECT_EQ(optParse(static_cast<int>(storage.size()), argv.data(), table.data()),
              static_cast<int>(c.codes.size()));
    // Only the first count codes belong to this parse.
    std::vector<int> codes(end->codes, end->codes + end->header.count);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(errorText(end), c.messages);
  }
}

// Three error slots keep two messages and turn the last slot into "too many errors to display";
// the parse still returns 3, although four options are invalid.
TEST_F(ConverterTable, ErrorListKeepsItsLastSlotForTooMany) {
  // The old end entry is freed and its table slot replaced, so TearDown frees the new one.
  optFree(end);
  end = optNewEnd(3);
  table[11] = end;
  Args args{"prog", "-z", "-y", "-w", "-u", "in"};
  EXPECT_EQ(parse(args), 3);
  EXPECT_EQ(errorText(end),
            "prog: invalid option \"-z\"\n"
            "prog: invalid option \"-y\"\n"
            "prog: too many errors to display\n");
}

// Positional entries take arguments in table order. One argument too many is recorded against the
// last positional entry, with code 2 and the message "excess option".
TEST(OptionParse, PositionalEntriesTakeArgumentsInTurn) {
  cOptFile_t* first =
      optNewFileOptional(nullptr, nullptr, "first", nullptr, nullptr, nullptr, nullptr);
  cOptFile_t* second =
      optNewFileOptional(nullptr, nullptr, "second", nullptr, nullptr, nullptr, nullptr);
  cOptEnd_t* end = optNewEnd(5);
  void* table[] = {first, second, end};

  Args two{"prog", "x", "y"};
  EXPECT_EQ(optParse(two.argc(), two.argv(), table), 0);
  EXPECT_STREQ(first->names[0], "x");
  EXPECT_STREQ(second->names[0], "y");

  Args three{"prog", "x", "y", "z"};
  EXPECT_EQ(optParse(three.argc(), three.argv(), table), 1);
  EXPECT_EQ(end->codes[0], 2);
  EXPECT_EQ(end->entries[0], &second->header);
  EXPECT_EQ(errorText(end), "prog: excess option z\n");

  // Without any positional entry every argument is unexpected.
  void* bare[] = {end};
  Args extra{"prog", "a", "b"};
  EXPECT_EQ(optParse(extra.argc(), extra.argv(), bare), 2);
  EXPECT_EQ(errorText(end), "prog: unexpected argument \"a\"\nprog: unexpected argument \"b\"\n");
  optTableFree(table);
}

// With argc 0 and no argv nothing is scanned, but the check for required entries still runs and
// records one missing option.
TEST(OptionParse, EmptyArgumentVectorRunsOnlyTheChecks) {
  cOptFlag_t* required = optNewFlagRequired("r", "req", "required");
  cOptEnd_t* end = optNewEnd(5);
  void* table[] = {required, end};
  EXPECT_EQ(optParse(0, nullptr, table), 1);
  EXPECT_EQ(errorText(end), "prog: missing option -r|--req\n");
  Args given{"prog", "--req"};
  EXPECT_EQ(optParse(given.argc(), given.argv(), table), 0);
  optTableFree(table);
}

// With an optional value, "--level" alone and "-l" followed by a separate argument count without a
// value, while "--level=4" and "-l7" carry theirs; the separate "x" falls to the file list.
TEST(OptionParse, OptionalValues) {
  cOptInt_t* level = optNewIntList("l", "level", "<n>", 0, 4, "level");
  level->header.flags |= optFlagOptionalValue;
  cOptFile_t* rest =
      optNewFileList(nullptr, nullptr, "files", 0, 4, nullptr, nullptr, nullptr, nullptr);
  cOptEnd_t* end = optNewEnd(5);
  void* table[] = {level, rest, end};
  Args args{"prog", "--level", "--level=4", "-l7", "-l", "x"};
  ASSERT_EQ(optParse(args.argc(), args.argv(), table), 0) << errorText(end);
  EXPECT_EQ(level->header.count, 4);
  EXPECT_EQ(level->values[1], 4);  // one slot per occurrence; absent values only count
  EXPECT_EQ(level->values[2], 7);
  ASSERT_EQ(rest->header.count, 1);
  EXPECT_STREQ(rest->names[0], "x");
  optTableFree(table);
}

// Check hook: returns the code stored in user, where 0 accepts the value.
int rejectAll(void*, void* user, int) {
  return *static_cast<int*>(user);
}

// A nonzero hook code is recorded multiplied by 256, so 3 becomes 768, and the error's value slot
// is null. Setting the code to 0 lets the same command line pass.
TEST(OptionParse, CheckHookCodesAreRecordedTimes256) {
  int hookCode = 3;
  cOptString_t* s = optNewStringOptional("s", nullptr, nullptr, "s", rejectAll, nullptr, &hookCode);
  cOptEnd_t* end = optNewEnd(5);
  void* table[] = {s, end};
  Args args{"prog", "-s", "v"};
  EXPECT_EQ(optParse(args.argc(), args.argv(), table), 1);
  EXPECT_EQ(end->codes[0], 3 * 256);
  EXPECT_EQ(end->values[0], nullptr);
  hookCode = 0;
  EXPECT_EQ(optParse(args.argc(), args.argv(), table), 0);
  optTableFree(table);
}

// A null slot before the end entry makes the table incomplete and makes optParse return -1.
// optTableFree clears the slots it frees, while optFreeEntries frees a given number of slots and
// reaches end past the null.
TEST(OptionTable, IncompleteTablesAndFreeing) {
  EXPECT_EQ(optTableIncomplete(nullptr), 1);
  cOptFlag_t* a = optNewFlagOptional("a", nullptr, nullptr);
  cOptEnd_t* end = optNewEnd(1);
  void* missing[] = {a, nullptr, end};
  EXPECT_EQ(optTableIncomplete(missing), 1);
  EXPECT_EQ(optParse(1, nullptr, missing), -1);
  optTableFree(missing);  // stops at the null slot
  EXPECT_EQ(missing[0], nullptr);
  EXPECT_EQ(missing[2], end);
  optFreeEntries(missing, 3);
  EXPECT_EQ(missing[2], nullptr);
}

// The range is inclusive: first 5 and last 30 sort items 5 to 30 and leave the rest in place. On
// equal keys the element from the upper half comes first, so the tied pair swaps.
TEST(OptionTable, MergeSortTakesTheUpperHalfFirstOnTies) {
  struct Item {
    int key;
    int tag;
  };
  auto byKey = [](const void* a, const void* b) {
    return static_cast<const Item*>(a)->key - static_cast<const Item*>(b)->key;
  };
  Item pair[] = {{1, 0}, {1, 1}};
  optMergeSort(pair, sizeof(Item), 0, 1, byKey);
  EXPECT_EQ(pair[0].tag, 1);

  std::vector<Item> items;
  // (i * 17) % 11 gives keys 0 to 10, each repeated, so the sorted range holds many ties.
  for (int i = 0; i < 37; ++i) items.push_back({(i * 17) % 11, i});
  optMergeSort(items.data(), sizeof(Item), 5, 30, byKey);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(items[i].tag, i);
  for (int i = 31; i < 37; ++i) EXPECT_EQ(items[i].tag, i);
  EXPECT_TRUE(std::is_sorted(items.begin() + 5, items.begin() + 31,
                             [](const Item& a, const Item& b) { return a.key < b.key; }));
}

}  // namespace
