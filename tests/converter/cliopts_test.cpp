/*
 * Runs the converter's command-line parser against a scratch folder and records what each run
 * writes to standard output, standard error and the log. The ParseOptions fixture makes that
 * folder the current directory. Each Parse call frees and recreates the configuration record,
 * installs a collecting log sink with the threshold fully open, captures both streams, and then
 * puts back the saved sink. The threshold and the current folder are put back in TearDown. Tests
 * then read the filled record: flags, buffer size, common root, inputs, output root, password
 * store and mux map. Further tests exercise the path and error hooks directly, and an extension
 * that adds a flag and decides the result.
 */
#include "cliopts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "buildinfo.h"
#include "config.h"
#include "logger.h"
#include "muxoption.h"
#include "passwords.h"

namespace {

namespace fs = std::filesystem;

// Why the second password of a key is not taken.
const std::string kRepeated = "the key is given before, and its first password stays";

// One captured log line: its level and its message text.
struct LogLine {
  uint32_t level;
  std::string text;
};

// The outcome of one parseOptions call.
struct Outcome {
  bool ok = false;
  int exitCode = 129;
  std::string out;
  std::string err;
  std::vector<LogLine> logs;

  // Matches only on exact level and exact text; a line that merely contains the text does not
  // count.
  bool Logged(uint32_t level, const std::string& text) const {
    for (const LogLine& l : logs) {
      if (l.level == level && l.text == text) return true;
    }
    return false;
  }
  // A substring search over standard output and every log line, used to show that secrets never
  // appear there; standard error is not searched.
  bool Mentions(const std::string& s) const {
    if (out.find(s) != std::string::npos) return true;
    for (const LogLine& l : logs) {
      if (l.text.find(s) != std::string::npos) return true;
    }
    return false;
  }
};

// Set only for the span of one Parse call; lines logged while it is null are dropped.
std::vector<LogLine>* gLogs = nullptr;

void collectLine(const cLogLine_t* line, void*) {
  if (gLogs) gLogs->push_back({uint32_t(line->level), std::string(line->messageBegin, line->p)});
}

std::string text(const cString_t& s) {
  return std::string(strData(&s), size_t(strSize(&s)));
}

// Converts the first size entries of data, in order.
std::vector<std::string> texts(const cStringVec_t& v) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < v.size; ++i) out.push_back(text(v.data[i]));
  return out;
}

// A scratch folder as the current folder:
//   a.mf4, b.mf4, sub/c.mf4, out/
class ParseOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCwd_ = fs::current_path();
    // mkdtemp replaces the X's with a unique name; canonical resolves any symbolic link in the
    // path, so dir_ compares equal to the absolute roots the tests expect, and the trailing '/'
    // matches their folder form.
    char name[] = "/tmp/cvoptXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = fs::canonical(name).string() + "/";
    fs::current_path(dir_);
    Touch("a.mf4");
    Touch("b.mf4");
    fs::create_directory(dir_ + "sub");
    Touch("sub/c.mf4");
    fs::create_directory(dir_ + "out");
    // The global sink and threshold are saved before any Parse changes them, so TearDown can
    // restore them for later tests.
    savedSink_ = logGlobalSink;
    savedThreshold_ = logThreshold;
    cfg_ = configCreate();
    ASSERT_NE(cfg_, nullptr);
  }
  void TearDown() override {
    configFree(cfg_);
    logGlobalSink = savedSink_;
    logSetThreshold(savedThreshold_);
    // The current folder is restored before remove_all, so the scratch folder is not the working
    // directory when it is deleted.
    fs::current_path(savedCwd_);
    fs::remove_all(dir_);
  }

  void Touch(const std::string& rel, const std::string& content = "") {
    std::ofstream(dir_ + rel, std::ios::binary) << content;
  }

  // Runs the parser on a fresh record over "tavrion" followed by args.
  Outcome Parse(const std::vector<std::string>& args) {
    // A fresh record on every call keeps options from an earlier Parse in the same test out of
    // this one.
    configFree(cfg_);
    cfg_ = configCreate();
    std::vector<std::string> storage = {"tavrion"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into storage, which outlives the parse, and ends with a null entry like main's
    // argv.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    Outcome r;
    gLogs = &r.logs;
    logSetSink(LOG_MASK_MESSAGE, nullptr, collectLine);
    // Log lines before the verbosity option is applied must not be lost either.
    logSetThreshold(LOG_VERBOSE);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // argc counts the program name and the args but not the trailing null.
    r.ok = parseOptions(cfg_, int(argv.size() - 1), argv.data(), &r.exitCode);
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    gLogs = nullptr;
    // Only the sink is restored here; the threshold set by the parse stays, so tests can read
    // logThreshold afterwards.
    logGlobalSink = savedSink_;
    return r;
  }

  // Steps through the buckets, with mapNextUsed returning the next occupied index at or after its
  // argument; an index of buckets or more ends the loop. The std::map gives a comparison that
  // ignores bucket order.
  std::map<uint64_t, uint32_t> MuxEntries() const {
    std::map<uint64_t, uint32_t> out;
    const cMuxMap_t& m = cfg_->muxMap;
    for (int32_t i = mapNextUsed(&m, 0); i < m.buckets; i = mapNextUsed(&m, i + 1)) {
      out[m.entries[i].key] = m.entries[i].value;
    }
    return out;
  }

  fs::path savedCwd_;
  std::string dir_;
  cLogSink_t savedSink_{};
  uint32_t savedThreshold_ = 0;
  cConverterConfig_t* cfg_ = nullptr;
};

// Help and version answer on standard output; every option error is said on standard error,
// whatever the verbosity, and its status keeps the kind of the first error.
TEST_F(ParseOptions, CommandLinesThatEndTheRun) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // exact standard output, or a prefix when it ends in "..."
    std::string err;  // exact standard error, or a prefix when it ends in "..."
  };
  // Built from the same build macros the program prints: three lines, each ending in a newline.
  const std::string version = std::string("Version: ") + TAVRION_VERSION_TEXT +
                              "\nBuild date: " + TAVRION_BUILD_DATE +
                              "\nGIT SHA: " + TAVRION_SOURCE_REVISION + "\n";
  // Traced examples: "--verbosity=" produces both a missing-argument line and an invalid-argument
  // line, but the status is 130, the kind of the first error. "--help" prints the usage whether it
  // comes before or after "-v", while "-v --bogus" still prints the version with status 0. "-b=5"
  // shows that a short option takes "=5" itself as its value.
  const Case cases[] = {
      {{}, 129, "Usage: tavrion [--help] [-v|--version] ...", ""},
      {{"--help", "--bogus", "a.mf4"}, 129, "Usage: tavrion ...", ""},
      {{"-v", "--help"}, 129, "Usage: tavrion ...", ""},
      {{"-v", "--bogus"}, 0, version, ""},
      {{"--version", "a.mf4", "sub/c.mf4"}, 0, version, ""},
      {{"a.mf4", "-b"}, 130, "", "tavrion: option \"-b\" requires an argument\n"},
      {{"--verbosity=", "a.mf4"},
       130,
       "",
       "tavrion: option \"--verbosity=\" requires an argument\n"
       "tavrion: invalid argument \"\" to option --verbosity=<n>\n"},
      {{"-b", "abc", "a.mf4"},
       131,
       "",
       "tavrion: invalid argument \"abc\" to option -b|--buffer=<n>\n"},
      {{"--verbosity=0", "-b=5", "a.mf4"},
       131,
       "",
       "tavrion: invalid argument \"=5\" to option -b|--buffer=<n>\n"},
      {{"--verbosity=7", "a.mf4"},
       131,
       "",
       "tavrion: invalid argument \"7\" to option --verbosity=<n> (0 to 5)\n"},
      {{"--verbosity", "-1", "a.mf4"}, 131, "", "tavrion: invalid argument \"-1\" ..."},
      {{"-z", "a.mf4"}, 134, "", "tavrion: invalid option \"-z\"\n"},
      {{"--bogus", "a.mf4"}, 134, "", "tavrion: invalid option \"--bogus\"\n"},
      // Only its '=' makes it the carrier option: without one it is no option, not one without
      // its value.
      {{"--muxtp-can1", "a.mf4"}, 134, "", "tavrion: invalid option \"--muxtp-can1\"\n"},
      {{"-d"}, 134, "", "tavrion: missing option file(s)/folder(s)\n"},
      {{"-d", "-d", "a.mf4"}, 134, "", "tavrion: extraneous option ..."},
      {{"-b", "3GB", "a.mf4"}, 134, "", "tavrion: integer overflow at option ..."},
      {{"-p", "a.json", "-p", "b.json", "a.mf4"}, 134, "", "tavrion: excess option ..."},
  };
  // A trailing "..." turns the check into a prefix compare; "Usage: tavrion ..." compares only its
  // first 15 characters.
  const auto expectText = [](const std::string& actual, const std::string& expected) {
    if (expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(actual.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3))
          << actual;
    } else {
      EXPECT_EQ(actual, expected);
    }
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("tavrion" + line);
    const Outcome r = Parse(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exitCode, c.exitCode);
    expectText(r.out, c.out);
    expectText(r.err, c.err);
    // None of these ending lines reaches the log, even though Parse has raised the threshold to
    // verbose; everything goes to standard error.
    EXPECT_TRUE(r.logs.empty()) << r.logs.front().text;
  }
}

TEST_F(ParseOptions, HelpListsEveryOptionOnItsOwnLine) {
  const Outcome r = Parse({"--help"});
  EXPECT_EQ(r.exitCode, 129);
  const char* lines[] = {
      "  --help                                   display this help and exit\n",
      "  -v, --version                            display tool version and exit\n",
      "  --verbosity=<n>                          verbosity level (0 to 5, 0=disable, "
      "4 or 5=verbose, default=2)\n",
      "  --non-interactive                        does not print any progress output\n",
      "  -d, --delete-converted                   deletes files after conversion if specified\n",
      "  -X, --no-append-root                     do not add \"_out\" when converting folders\n",
      "  -b, --buffer=<n>                         buffer size in bytes. 0 disables and -1 takes "
      "entire file\n",
      "  -p, --password-file=<file>               path to decryption passwords file "
      "(default=passwords.json)\n",
      "  --muxtp-can*=<demux mapping>             CAN IDs to demux and their corresponding "
      "channels. E.g. \"--muxtp-can2=010#3:4:5:6\"\n",
      "  -O, --output-directory=<file>            path to output files\n",
      "  -i, --input-files                        paths to input files/folders (must have "
      "common root)\n",
  };
  // at moves past each line found, so the help lines must appear in this order, not merely
  // somewhere in the text.
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = r.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found + std::strlen(line);
  }
  // The usage comes first, closed by the positional inputs and a blank line.
  EXPECT_EQ(r.out.find("Usage: tavrion [--help] [-v|--version] [--verbosity=<n>] "), 0u);
  EXPECT_NE(r.out.find(" file(s)/folder(s)\n\n  --help "), std::string::npos) << r.out;
}

TEST_F(ParseOptions, VersionTextComesFromTheBuild) {
  EXPECT_STRNE(TAVRION_VERSION_TEXT, "");
  EXPECT_STRNE(TAVRION_BUILD_DATE, "");
  // The revision must be the literal "unknown" or at least 7 lowercase hexadecimal digits.
  const std::string revision = TAVRION_SOURCE_REVISION;
  EXPECT_TRUE(
      revision == "unknown" ||
      (revision.size() >= 7 && revision.find_first_not_of("0123456789abcdef") == std::string::npos))
      << revision;
}

// A version that the file-size limit cuts short (at once, or after its first bytes) is said in
// the system's words, and the run ends as a failed set-up. (A full disk and a closed standard
// output: commandline_test.cpp.)
TEST_F(ParseOptions, AVersionCutShortByTheFileSizeLimitIsSaid) {
  const std::string version = std::string("Version: ") + TAVRION_VERSION_TEXT +
                              "\nBuild date: " + TAVRION_BUILD_DATE +
                              "\nGIT SHA: " + TAVRION_SOURCE_REVISION + "\n";
  // A limit of 0 fails the first write; a limit of 16 lets 16 bytes through, so the captured
  // output is exactly the version's first 16 characters.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{16}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    // Ignored, as the program ignores it: the write fails instead.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // SIGXFSZ would otherwise end the process when a write passes the limit; with it ignored, the
    // write fails with EFBIG instead.
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Outcome r = Parse({"--version", "a.mf4"});
    // The limit and the handler are restored before this round's checks, so gtest's own output is
    // not cut short.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    std::clearerr(stdout);  // the failed write's mark must not fail a later test's version
    EXPECT_FALSE(r.ok);
    // 129 rather than the 0 a version run gives when its output is written in full.
    EXPECT_EQ(r.exitCode, 129);
    EXPECT_EQ(r.out, version.substr(0, limit));
    EXPECT_TRUE(
        r.Logged(LOG_ERROR, "Could not write the version: " + std::string(std::strerror(EFBIG))))
        << (r.logs.empty() ? "nothing logged" : r.logs.front().text);
  }
}

TEST_F(ParseOptions, FilledConfiguration) {
  const Outcome r = Parse(
      {"-d", "-X", "--non-interactive", "-i", "-b", "4096", "--verbosity=3", "a.mf4", "b.mf4"});
  ASSERT_TRUE(r.ok) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(cfg_->options.deleteConverted, 1);
  EXPECT_EQ(cfg_->options.noAppendRoot, 1);
  EXPECT_EQ(cfg_->options.nonInteractive, 1);
  EXPECT_EQ(cfg_->options.bufferSize, 4096);
  // Verbosity 3 leads to the LOG_WARNING threshold.
  EXPECT_EQ(logThreshold, uint32_t{LOG_WARNING});
  EXPECT_EQ(text(cfg_->commonRoot), dir_);
  EXPECT_EQ(texts(cfg_->inputs), (std::vector<std::string>{"a.mf4", "b.mf4"}));
  ASSERT_NE(cfg_->inputRoot, nullptr);
  EXPECT_EQ(text(cfg_->inputRoot->root), dir_);
  // Without -O, the output root is the very same object as the input root.
  EXPECT_EQ(cfg_->outputRoot, cfg_->inputRoot);
  EXPECT_EQ(cfg_->muxMap.count, 0);

  // A run with no options shows the defaults: the flags are cleared, the buffer is -1, and the
  // threshold is LOG_ERROR, the same one verbosity 2 gives.
  const Outcome d = Parse({"a.mf4"});
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(cfg_->options.deleteConverted, 0);
  EXPECT_EQ(cfg_->options.noAppendRoot, 0);
  EXPECT_EQ(cfg_->options.nonInteractive, 0);
  EXPECT_EQ(cfg_->options.bufferSize, -1);
  EXPECT_EQ(logThreshold, uint32_t{LOG_ERROR});

  const Outcome l =
      Parse({"--delete-converted", "--no-append-root", "--buffer=0", "--input-files", "a.mf4"});
  ASSERT_TRUE(l.ok) << l.out;
  EXPECT_EQ(cfg_->options.deleteConverted, 1);
  EXPECT_EQ(cfg_->options.noAppendRoot, 1);
  EXPECT_EQ(cfg_->options.bufferSize, 0);
  EXPECT_EQ(texts(cfg_->inputs), (std::vector<std::string>{"a.mf4"}));
}

TEST_F(ParseOptions, VerbosityAndBufferValues) {
  // Verbosity 0 maps to 255, and 4 and 5 share 3; from 1 to 4, each step up lowers the threshold
  // by one.
  const std::pair<const char*, uint32_t> verbosity[] = {{"0", 255}, {"1", 6}, {"2", 5},
                                                        {"3", 4},   {"4", 3}, {"5", 3}};
  for (const auto& [value, threshold] : verbosity) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(Parse({"--verbosity", value, "a.mf4"}).ok);
    EXPECT_EQ(logThreshold, threshold);
  }
  const std::pair<const char*, int64_t> buffer[] = {
      {"0", 0}, {"-1", -1}, {"8kb", 8192}, {"0x100", 256}, {"2147483647", 2147483647}};
  for (const auto& [value, size] : buffer) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(Parse({"--buffer", value, "a.mf4"}).ok);
    EXPECT_EQ(cfg_->options.bufferSize, size);
  }
}

TEST_F(ParseOptions, InputsShareOneParentFolder) {
  struct Case {
    std::vector<std::string> args;
    std::string root;
    std::vector<std::string> inputs;
  };
  // The root is the inputs' shared parent folder with a trailing '/', and each input is rewritten
  // relative to it. A folder input gains '/', and a backslash reads as a separator: "sub\\c.mf4"
  // gives root dir_ + "sub/" and input "c.mf4". The last case shows that ".." is kept as text, not
  // resolved.
  const Case cases[] = {
      {{"a.mf4", "sub"}, dir_, {"a.mf4", "sub/"}},
      {{dir_ + "sub/", "b.mf4"}, dir_, {"sub/", "b.mf4"}},
      {{"sub\\c.mf4"}, dir_ + "sub/", {"c.mf4"}},
      {{"sub//c.mf4", "sub/d.mf4"}, dir_ + "sub/", {"c.mf4", "d.mf4"}},
      // "." and repeated '/' are read off the text; a file named as a folder keeps its '/', for
      // the driver to meet the system's answer.
      {{"./a.mf4", "sub"}, dir_, {"a.mf4", "sub/"}},
      {{"sub/./c.mf4", "sub///./d.mf4"}, dir_ + "sub/", {"c.mf4", "d.mf4"}},
      {{"a.mf4//", "./b.mf4", "sub/."}, dir_, {"a.mf4/", "b.mf4", "sub/"}},
      // An empty name names nothing: it has no folder, and stays for the driver to refuse.
      {{"", "sub/c.mf4"}, dir_ + "sub/", {"", "c.mf4"}},
      {{""}, dir_, {""}},
      {{dir_ + "./sub/../b.mf4", dir_ + "sub/../a.mf4"}, dir_ + "sub/../", {"b.mf4", "a.mf4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome r = Parse(c.args);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(text(cfg_->commonRoot), c.root);
    EXPECT_EQ(texts(cfg_->inputs), c.inputs);
    ASSERT_NE(cfg_->inputRoot, nullptr);
    EXPECT_EQ(text(cfg_->inputRoot->root), c.root);
  }
}

TEST_F(ParseOptions, InputsWithoutOneCommonParentExit132) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A file in the scratch folder and one in sub/ have different parents, and so do a folder and a
  // file inside it; a name directly under "/" has no root the parser will take.
  const Case cases[] = {
      {{"a.mf4", "sub/c.mf4"}, "No common root detected for all inputs"},
      {{"sub", "sub/c.mf4"}, "No common root detected for all inputs"},
      {{"/a.mf4"}, "Could not find root for /a.mf4"},
      {{"/"}, "Could not find root for /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome r = Parse(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exitCode, 132);
    EXPECT_TRUE(r.Logged(LOG_FATAL, c.message));
    EXPECT_EQ(cfg_->inputRoot, nullptr);
  }
}

TEST_F(ParseOptions, OutputDirectory) {
  Outcome r = Parse({"-O", "out", "a.mf4"});
  ASSERT_TRUE(r.ok);
  ASSERT_NE(cfg_->outputRoot, nullptr);
  EXPECT_NE(cfg_->outputRoot, cfg_->inputRoot);
  // The output folder is made absolute with a trailing '/' and is also listed in
  // outputDirectories.
  EXPECT_EQ(text(cfg_->outputRoot->root), dir_ + "out/");
  EXPECT_EQ(texts(cfg_->outputDirectories), (std::vector<std::string>{dir_ + "out/"}));

  // Named with a final '/', a missing folder is made with its missing parents, private.
  r = Parse({"-O", "new/deeper/", "a.mf4"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(text(cfg_->outputRoot->root), dir_ + "new/deeper/");
  for (const char* made : {"new", "new/deeper"}) {
    // Each created folder gets owner_all and nothing else.
    EXPECT_EQ(fs::status(dir_ + made).permissions(), fs::perms::owner_all) << made;
  }

  // Without one it must exist; what is in the way, or cannot be made, is said.
  Touch("plain");
  struct Case {
    const char* option;
    std::string line;
  };
  // "-Oplain" shows the short option taking an attached value. "plain/sub/" cannot be created
  // because a file stands where its parent folder would be, which gives ENOTDIR.
  const Case refused[] = {
      {"--output-directory=missing", "Invalid output path: " + dir_ +
                                         "missing: no such folder (named with a final '/', it is "
                                         "created)"},
      {"-Oplain", "Invalid output path: " + dir_ + "plain: not a folder"},
      {"-Oplain/sub/",
       "Could not create output folder " + dir_ + "plain/sub/: " + std::strerror(ENOTDIR)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.option);
    r = Parse({c.option, "a.mf4"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exitCode, 129);
    EXPECT_TRUE(r.Logged(LOG_ERROR, c.line));
    // A refused -O leaves the output root equal to the input root.
    EXPECT_EQ(cfg_->outputRoot, cfg_->inputRoot);
  }
  // Without a final '/', a missing folder is reported, not created.
  EXPECT_FALSE(fs::exists(dir_ + "missing"));

  // An input folder that does not exist cannot be a root either.
  r = Parse({"nowhere/a.mf4"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.exitCode, 129);
  EXPECT_TRUE(
      r.Logged(LOG_ERROR, "Invalid input path: " + dir_ + "nowhere/: " + std::strerror(ENOENT)));
}

TEST_F(ParseOptions, PasswordFiles) {
  // The default file in the current folder, then a named one that takes its place.
  Touch("passwords.json",
        "{\n  \"0012ABCD\": \"dflt-secret-1\",\n  \"default\": \"dflt-secret-2\"\n}\n");
  // The file holds two keys; verbosity 4 lets the info line with the count through.
  Outcome r = Parse({"--verbosity=4", "a.mf4"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(cfg_->options.passwords.count, 2);
  EXPECT_TRUE(r.Logged(LOG_INFO, "2 password(s) loaded"));

  Touch("other.json", "\"00000001\": \"named-secret-1\"\n\"00000001\": \"named-secret-2\"\n");
  r = Parse({"--verbosity=4", "-p", "other.json", "a.mf4"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(texts(cfg_->passwordFiles), (std::vector<std::string>{dir_ + "other.json"}));
  EXPECT_EQ(cfg_->options.passwords.count, 1);
  // The key text 00000001 is looked up as the number 1.
  const cString_t* pw = passwordsFind(&cfg_->options.passwords, 1);
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(text(*pw), "named-secret-1");
  EXPECT_TRUE(r.Logged(LOG_ERROR, "Failed to insert key for \"00000001\" in password storage, " +
                                      dir_ + "other.json line 2: " + kRepeated));
  EXPECT_TRUE(r.Logged(LOG_INFO, "1 password(s) loaded"));
  // No password value reaches standard output or the log.
  EXPECT_FALSE(r.Mentions("secret"));

  r = Parse({"--password-file=none.json", "a.mf4"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.exitCode, 129);
  EXPECT_TRUE(r.Logged(LOG_ERROR, "Failed to open password file at " + dir_ +
                                      "none.json: No such file or directory"));
  // A named password file that cannot be opened fails the parse and leaves no input root.
  EXPECT_EQ(cfg_->inputRoot, nullptr);

  // Without any file the run goes on.
  fs::remove(dir_ + "passwords.json");
  r = Parse({"--verbosity=4", "a.mf4"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(cfg_->options.passwords.count, 0);
  EXPECT_TRUE(r.Logged(LOG_INFO, "0 password(s) loaded"));
}

TEST_F(ParseOptions, LogLinesFollowTheVerbosity) {
  Touch("passwords.json", "\"00000001\": \"x\"\n\"00000001\": \"y\"\n");
  // 2 (the default) lets errors through (the refused second password), not the count.
  Outcome r = Parse({"a.mf4"});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.logs.size(), 1u);
  EXPECT_TRUE(r.Logged(LOG_ERROR, "Failed to insert key for \"00000001\" in password storage, " +
                                      dir_ + "passwords.json line 2: " + kRepeated));
  // Verbosity 0 silences even the fatal common-root line, though the status is still 132.
  r = Parse({"--verbosity=0", "a.mf4", "sub/c.mf4"});
  EXPECT_EQ(r.exitCode, 132);
  EXPECT_TRUE(r.logs.empty());
  r = Parse({"--verbosity=1", "a.mf4", "sub/c.mf4"});
  EXPECT_TRUE(r.Logged(LOG_FATAL, "No common root detected for all inputs"));
  // Lines of the entries' own checks (here a path that cannot be queried, a detail of the line
  // that ends the run) follow the verbosity too, wherever it stands on the command line.
  const std::string notAFolder = std::string(": ") + std::strerror(ENOTDIR);
  // A verbosity given after the input still governs the lines from that input's own check.
  r = Parse({"a.mf4/x.mf4", "--verbosity=0"});
  EXPECT_TRUE(r.logs.empty());
  r = Parse({"a.mf4/x.mf4"});
  EXPECT_TRUE(r.Logged(LOG_ERROR, "Invalid input path: " + dir_ + "a.mf4/" + notAFolder));
  EXPECT_FALSE(r.Mentions("Could not stat path"));
  r = Parse({"a.mf4/x.mf4", "--verbosity=3"});
  // At verbosity 3 the lower-level stat warning appears as well; at the default it is filtered
  // out.
  EXPECT_TRUE(r.Logged(LOG_WARNING, "Could not stat path " + dir_ + "a.mf4/x.mf4" + notAFolder));
}

TEST_F(ParseOptions, MuxValues) {
  struct Case {
    std::vector<std::string> args;
    std::map<uint64_t, uint32_t> entries;
  };
  // The key holds the channel in the low 32 bits and the id shifted left by 32. The value packs
  // the four output channels low byte first, so 3:4:5:6 gives 0x06050403. An 8-digit id is stored
  // with 0x80000000 added, so 0000010A becomes 0x8000010A. Hex digits may be in either case, as
  // 7fF shows.
  const Case cases[] = {
      {{"--muxtp-can2=010#3:4:5:6"}, {{2 | uint64_t{0x010} << 32, 0x06050403}}},
      {{"--muxtp-can1=0000010A#1:2:3:4"}, {{1 | uint64_t{0x8000010A} << 32, 0x04030201}}},
      {{"--muxtp-can255=7fF#0:0:0:255"}, {{255 | uint64_t{0x7FF} << 32, 0xFF000000}}},
      // The same id as 3 and as 8 digits names two carriers: an 11-bit and a 29-bit id.
      {{"--muxtp-can2=010#3:4:5:6", "--muxtp-can3=010#7:7:7:7", "--muxtp-can2=00000010#8:8:8:8"},
       {{2 | uint64_t{0x010} << 32, 0x06050403},
        {3 | uint64_t{0x010} << 32, 0x07070707},
        {2 | uint64_t{0x80000010} << 32, 0x08080808}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back("a.mf4");
    const Outcome r = Parse(args);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(MuxEntries(), c.entries);
    EXPECT_EQ(r.err, "");
  }
  // muxEntryOf unpacks such a key and value back into channel, id and output channels.
  const cMuxConfigEntry_t e = muxEntryOf(2 | uint64_t{0x8000010A} << 32, 0x06050403);
  EXPECT_EQ(e.channel, 2u);
  EXPECT_EQ(e.id, 0x8000010Au);
  EXPECT_EQ(e.outputChannels[0], 3);
  EXPECT_EQ(e.outputChannels[3], 6);
}

// A value the run cannot do ends it before any input, with one line per refused value: the
// whole value and why, also at verbosity 0.
TEST_F(ParseOptions, MuxValuesThatCannotBeDoneEndTheRun) {
  const std::string form =
      "the form is --muxtp-can<channel>=<id>#<a>:<b>:<c>:<d>, the id written with 3 (11-bit id) "
      "or 8 (29-bit id) hexadecimal digits";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> why;  // for each value in turn, empty when it is taken
  };
  // Each refused value gets its own line, in order, and taken values get none. 01a and 01A clash,
  // so ids are compared by value, not by text. 7FF and 1FFFFFFF are taken while 800 and 20000000
  // are refused, which puts each width's limit between them.
  const Case cases[] = {
      {{"--muxtp-can=123#3:4:5:6", "--muxtp-can2=10#1:2:3:4", "--muxtp-can2=0010#1:2:3:4",
        "--muxtp-can2=000000010#1:2:3:4", "--muxtp-can2=010#1:2:3", "--muxtp-can2=010#1:2:3:4:5",
        "--muxtp-can2=01G#1:2:3:4", "--muxtp-can2=010:1:2:3:4"},
       {form, form, form, form, form, form, form, form}},
      {{"--muxtp-can257=010#3:4:5:6", "--muxtp-can99999999999999999999=010#3:4:5:6"},
       {"channel 257 is above 255", "channel 99999999999999999999 is above 255"}},
      {{"--muxtp-can2=010#1:256:3:4", "--muxtp-can2=010#1:2:3:99999999999999999999999"},
       {"output channel 256 is above 255", "output channel 99999999999999999999999 is above 255"}},
      {{"--muxtp-can2=010#3:4:5:6", "--muxtp-can2=010#7:7:7:7", "--muxtp-can2=01a#1:1:1:1",
        "--muxtp-can2=01A#2:2:2:2"},
       {"", "its channel and id are already mapped by \"--muxtp-can2=010#3:4:5:6\"", "",
        "its channel and id are already mapped by \"--muxtp-can2=01a#1:1:1:1\""}},
      // An id beyond its width: the handlers would find it as another id, or two values as one.
      {{"--muxtp-can1=7FF#1:2:3:4", "--muxtp-can1=800#1:2:3:4", "--muxtp-can1=FE8#1:2:3:4",
        "--muxtp-can1=1FFFFFFF#1:2:3:4", "--muxtp-can1=20000000#1:2:3:4",
        "--muxtp-can1=fFFFFFFF#1:2:3:4"},
       {"", "id 800 is above 7FF: 3 digits are an 11-bit id",
        "id FE8 is above 7FF: 3 digits are an 11-bit id", "",
        "id 20000000 is above 1FFFFFFF: 8 digits are a 29-bit id",
        "id fFFFFFFF is above 1FFFFFFF: 8 digits are a 29-bit id"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    // Verbosity 0 comes first, to show these lines reach standard error whatever the log
    // threshold.
    args.insert(args.begin(), "--verbosity=0");
    args.push_back("a.mf4");
    const Outcome r = Parse(args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exitCode, 134);
    std::string expected;
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (!c.why[i].empty()) {
        expected += "tavrion: invalid value \"" + c.args[i] + "\": " + c.why[i] + "\n";
      }
    }
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(cfg_->inputRoot, nullptr);  // nothing set up to convert
  }
}

TEST(OptionHooks, PathHookResolvesEveryValueAndErrorHookNamesItsMemoryCode) {
  cOptFile_t* entry =
      optNewFileList("p", "path", nullptr, 0, 3, nullptr, optionPathHook, optionErrorHook, nullptr);
  const char* values[] = {"/tmp//tavrion-none-x", "/tmp\\tavrion-none-y", "/"};
  // Each value goes through the entry's own scan function. The hook then turns the values into
  // paths, merging runs of '/' and reading '\\' as '/'.
  for (const char* v : values) entry->header.scan(entry, v);
  cStringVec_t list = vecInit<cString_t>();
  // A return of 0 means success, and the list keeps the order in which the values were scanned.
  EXPECT_EQ(optionPathHook(entry, &list, 0), 0);
  EXPECT_EQ(texts(list),
            (std::vector<std::string>{"/tmp/tavrion-none-x", "/tmp/tavrion-none-y", "/"}));
  vecFree(&list);
  optFree(entry);

  cOptText_t* out = optTextNew();
  // Code 1 adds no text; OPTION_HOOK_NO_MEMORY adds the allocation message.
  optionErrorHook(nullptr, nullptr, out, 1, nullptr, "tavrion");
  EXPECT_STREQ(optTextGet(out), "");
  optionErrorHook(nullptr, nullptr, out, OPTION_HOOK_NO_MEMORY, nullptr, "tavrion");
  EXPECT_STREQ(optTextGet(out), "internal error, could not allocate memory\n");
  optTextFree(out);
}

// An extension that adds a flag of its own and decides the parse's result.
struct TestExt {
  static inline int adds = 0, validates = 0, clears = 0;
  static inline bool addResult = true, validResult = true, addNull = false;
  static inline cOptFlag_t* flag = nullptr;
  // Pushes its flag into the table even when it is null, then reports addResult; the parser's
  // answer to each failure is checked in the test below.
  static bool Add(cConverterConfig_t*, cOptionTable_t* table) {
    ++adds;
    flag = addNull ? nullptr : optNewFlagOptional("e", "extra", "an extension's flag");
    vecPush(table, static_cast<void*>(flag));
    return addResult;
  }
  // By the time this runs, the "-e" on the command line has set the flag's count to 1.
  static bool Validate(cConverterConfig_t*) {
    ++validates;
    EXPECT_EQ(flag->header.count, 1);
    return validResult;
  }
  static void Clear(cConverterConfig_t*) { ++clears; }
  static constexpr cConfigExtOps_t ops = {Add, Validate, Clear};
};

TEST_F(ParseOptions, ExtensionAddsOptionsAndValidates) {
  configFree(cfg_);
  cfg_ = configCreate();
  std::vector<std::string> storage = {"tavrion", "-e", "a.mf4"};
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  // Each parse clears and reinitialises the same record and sets ext again. argc is the full
  // vector size here, since this argv has no trailing null.
  const auto parse = [&]() {
    configClear(cfg_);
    configInit(cfg_);
    cfg_->ext = &TestExt::ops;
    int code = 129;
    ::testing::internal::CaptureStdout();
    const bool ok = parseOptions(cfg_, int(argv.size()), argv.data(), &code);
    ::testing::internal::GetCapturedStdout();
    return std::make_pair(ok, code);
  };
  TestExt::clears = 0;
  EXPECT_EQ(parse(), std::make_pair(true, 129));
  EXPECT_EQ(TestExt::validates, 1);
  TestExt::validResult = false;
  EXPECT_EQ(parse(), std::make_pair(false, 129));
  EXPECT_EQ(TestExt::clears, 1);  // the clear of the second parse's record
  TestExt::addResult = false;
  // A failed Add fails the parse.
  EXPECT_EQ(parse(), std::make_pair(false, 129));
  TestExt::addResult = true;
  TestExt::addNull = true;
  const int validatesBefore = TestExt::validates;
  // A null flag fails the parse before Validate is called, so flag is never dereferenced there.
  EXPECT_EQ(parse(), std::make_pair(false, 129));
  EXPECT_EQ(TestExt::validates, validatesBefore);
  // The switches are static and outlive this test, so they are put back to their starting values.
  TestExt::addNull = false;
  TestExt::validResult = true;
}

}  // namespace
