/*
 * Tests the password store. passwordsScan picks quoted "key": "password" pairs out of any text,
 * JSON or not, and decodes JSON escapes in them. passwordsLoad reads a file, scans it and logs how
 * many pairs it took. passwordsFind looks up a device serial and falls back to the default key.
 * Every test collects the log lines, so it can check both the messages and that no password text
 * shows up in any of them.
 */
#include "passwords.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "logcollector.h"
#include "logger.h"

namespace {

using Logs = tavrion_test::LogCollector;
using namespace std::string_literals;

struct PasswordMap {
  // An all-null, zero-sized map is the empty state the tests scan into, look up in and free.
  cPasswordMap_t map{nullptr, nullptr, 0, 0};
  ~PasswordMap() { passwordsFree(&map); }

  // Collects the used buckets into a std::map, so results can be compared regardless of where the
  // hashing put each entry.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> out;
    // mapNextUsed gives the next used bucket from its index on, or at least buckets when none
    // remains, which ends the loop.
    for (int32_t i = mapNextUsed(&map, 0); i < map.buckets; i = mapNextUsed(&map, i + 1)) {
      const auto& e = map.entries[i];
      // Strings are built from data and size rather than read up to a terminator, so a password
      // holding a NUL byte is compared in full.
      out[std::string(strData(&e.key), strSize(&e.key))] =
          std::string(strData(&e.value), strSize(&e.value));
    }
    return out;
  }
};

// Holds a uniquely named file under /tmp with the given text, and removes the file when the holder
// goes out of scope.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/cvpwXXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    // Only the name is kept; the descriptor is closed and the text written through a binary
    // stream, so CRLF line ends and NUL bytes stay as given.
    close(fd);
    path = name;
    std::ofstream(path, std::ios::binary) << text;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

using Pairs = std::map<std::string, std::string>;
using Lines = std::vector<std::pair<uint32_t, std::string>>;

// Every password of these texts holds "pw", which no key does: no log line may show it.
struct ScanCase {
  const char* name;
  std::string text;
  Pairs expected;
  // Each expected log line as a level and a text, in order; empty when the scan must log nothing.
  Lines logged;
};

void ExpectScan(const ScanCase& c) {
  SCOPED_TRACE(c.name);
  // Created before the scan, so every line the scan logs is there to be compared below.
  Logs logs;
  PasswordMap m;
  // The last argument is null here, and the expected texts name only a line; passwordsLoad passes
  // the file path, which then stands before the line, as the load test shows.
  ASSERT_TRUE(passwordsScan(&m.map, c.text.data(), static_cast<int64_t>(c.text.size()), nullptr));
  EXPECT_EQ(m.Contents(), c.expected);
  Lines logged;
  for (const auto& line : logs.lines) logged.emplace_back(line.level, line.text);
  EXPECT_EQ(logged, c.logged);
  EXPECT_FALSE(logs.Mentions("pw"));
}

TEST(PasswordsScan, FindsPairsWhereverTheyStand) {
  // A key is taken only when it is hexadecimal or exactly default; a password without a closing
  // quote on its line is refused with a message that names the key and the line, and the next line
  // is then scanned afresh.
  const ScanCase cases[] = {
      {"json, one pair per line",
       "{\n  \"0012ABCD\": \"pw1\",\n  \"default\" : \"pw2\"\n}\n",
       {{"0012ABCD", "pw1"}, {"default", "pw2"}},
       {}},
      {"not json: text between pairs is skipped",
       "serials:\n\"00000001\":\"pw1\" junk\nnoise \"abc\"\n\"00000002\" :  \"pw2\"\n",
       {{"00000001", "pw1"}, {"00000002", "pw2"}},
       {}},
      {"json.dumps writes every pair on one line",
       R"({"0012ABCD": "pw", "default": "pwx"})",
       {{"0012ABCD", "pw"}, {"default", "pwx"}},
       {}},
      {"compact json",
       R"({"00000001":"pwa","00000002":"pwb","default":"pwc"})",
       {{"00000001", "pwa"}, {"00000002", "pwb"}, {"default", "pwc"}},
       {}},
      {"quotes, commas, braces and keys inside a password are its own",
       R"({"00000001": "pw\", \"00000002\": \"x", "default": "pw}:,"})",
       {{"00000001", "pw\", \"00000002\": \"x"}, {"default", "pw}:,"}},
       {}},
      {"a password that ends in an escaped backslash",
       R"({"00000001": "pw\\", "default": "pwd"})",
       {{"00000001", "pw\\"}, {"default", "pwd"}},
       {}},
      {"a raw quote inside a hand-written password stays in it",
       "\"00000001\": \"pw\"q\"\n\"00000002\": \"pw2\" trailing words\n",
       {{"00000001", "pw\"q"}, {"00000002", "pw2"}},
       {}},
      {"white space and line breaks around the colon, CRLF line ends",
       "{\r\n\"00000001\"\r\n:\r\n\"pw1\",\r\n\"default\":\t\"pw2\"\t\r\n}\r\n",
       {{"00000001", "pw1"}, {"default", "pw2"}},
       {}},
      {"empty key and empty password",
       "\"\": \"pwx\"\n\"00000003\": \"\"\n",
       {{"", "pwx"}, {"00000003", ""}},
       {}},
      {"keys that are neither hex nor default are not taken",
       "\"serial\": \"pwno\"\n\"00A\": \"pwyes\"\n\"0x12\": \"pwno\"\n\"defaults\": \"pwno\"\n",
       {{"00A", "pwyes"}},
       {}},
      {"a password does not run on to the next line",
       "\"00000001\": \"pw1\n\"00000002\": \"pw2\"\n",
       {{"00000002", "pw2"}},
       {{LOG_ERROR, "Password for \"00000001\" not taken, line 1: no closing quote on its line"}}},
      {"a NUL byte is text like any other",
       "\"00000001\": \"pw\0x\"\n\"00000002\": \"pw2\""s,
       {{"00000001", "pw\0x"s}, {"00000002", "pw2"}},
       {}},
      {"nothing to find", "no quotes at all", {}, {}},
      {"keys written with \\u escapes are the keys they decode to",
       R"({"\u0030012ABCD": "pw1", "\u0064ef\u0061ult": "pw2", "0000000\u0031": "pw3",)"
       "\n\"\\u0047\": \"pwno\", \"00\\u00\": \"pwno\", \"00\\n\": \"pwno\"}",
       {{"0012ABCD", "pw1"}, {"default", "pw2"}, {"00000001", "pw3"}},
       {}},
  };
  // Every case runs with its own map and log collector.
  for (const ScanCase& c : cases) ExpectScan(c);
}

TEST(PasswordsScan, DecodesJsonEscapes) {
  const ScanCase cases[] = {
      {"the short escapes",
       R"("00000001": "pw\"\\\/\b\f\n\r\t.")",
       {{"00000001", "pw\"\\/\b\f\n\r\t."}},
       {}},
      {"\\u escapes to UTF-8, surrogate pairs joined, either case of hex digit",
       R"("00000001": "pw\u0041\u00e9\u20AC\ud83d\uDE00\u0000.")",
       {{"00000001", "pwA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0."s}},
       {}},
      {"other bytes are taken as they stand",
       "\"00000001\": \"pw\xC3\xA9\t\xFF\"",
       {{"00000001", "pw\xC3\xA9\t\xFF"}},
       {}},
      // A malformed escape refuses its own pair only, naming the key and the line.
      {"malformed escapes",
       "{\n\"00000001\": \"pw\\q\", \"00000002\": \"pw\\u12G4\",\n\"00000003\": \"pw\\u12\",\n"
       "\"00000004\": \"pw\\ud83d\",\n\"00000005\": \"pw\\ude00\",\n\"00000006\": "
       "\"pw\\ud83d\\u0041\",\n\"00000007\": \"pw\\\",\n\"default\": \"pwd\"\n}\n",
       {{"default", "pwd"}},
       {{LOG_ERROR,
         "Password for \"00000001\" not taken, line 2: a backslash before a character that JSON "
         "does not escape"},
        {LOG_ERROR,
         "Password for \"00000002\" not taken, line 2: a \\u escape without four hexadecimal "
         "digits"},
        {LOG_ERROR,
         "Password for \"00000003\" not taken, line 3: a \\u escape without four hexadecimal "
         "digits"},
        {LOG_ERROR,
         "Password for \"00000004\" not taken, line 4: a \\u escape of half a surrogate pair"},
        {LOG_ERROR,
         "Password for \"00000005\" not taken, line 5: a \\u escape of half a surrogate pair"},
        {LOG_ERROR,
         "Password for \"00000006\" not taken, line 6: a \\u escape of half a surrogate pair"},
        {LOG_ERROR, "Password for \"00000007\" not taken, line 7: no closing quote on its line"}}},
  };
  for (const ScanCase& c : cases) ExpectScan(c);
}

TEST(PasswordsScan, RepeatedKeyKeepsFirstPasswordAndSaysSoWithTheKeyOnly) {
  Logs logs;
  PasswordMap m;
  ASSERT_TRUE(passwordsScan(&m.map,
                            "\"0012ABCD\": \"first-secret\"\n"
                            "\"default\": \"dflt-secret\"\n"
                            "\"0012ABCD\": \"second-secret\"\n"));
  // The repeated key leaves its first password in place.
  EXPECT_EQ(m.Contents(), (Pairs{{"0012ABCD", "first-secret"}, {"default", "dflt-secret"}}));
  ASSERT_EQ(logs.lines.size(), 1u);
  EXPECT_EQ(logs.lines[0].level, uint32_t{LOG_ERROR});
  // The message names the key and its line, and neither of the two passwords.
  EXPECT_EQ(logs.lines[0].text,
            "Failed to insert key for \"0012ABCD\" in password storage, line 3: the key is given "
            "before, and its first password stays");
  EXPECT_FALSE(logs.Mentions("secret"));
}

TEST(PasswordsLoad, ReadsTheFileAndCountsTheKeys) {
  TempFile file(
      "{\n\"0012ABCD\": \"secret1\",\n\"0012ABCD\": \"secret2\",\n\"00000001\": \"secret\\x\",\n"
      "\"default\": \"secret3\"\n}\n");
  Logs logs;
  PasswordMap m;
  ASSERT_TRUE(passwordsLoad(&m.map, file.path.c_str(), true));
  EXPECT_EQ(m.Contents(), (Pairs{{"0012ABCD", "secret1"}, {"default", "secret3"}}));
  // Messages from a file put its path before the line number; the count of 2 covers only the pairs
  // taken, leaving out the repeated key and the pair with a bad escape.
  EXPECT_EQ(logs.Texts(),
            (std::vector<std::string>{
                "Failed to insert key for \"0012ABCD\" in password storage, " + file.path +
                    " line 3: the key is given before, and its first password stays",
                "Password for \"00000001\" not taken, " + file.path +
                    " line 4: a backslash before a character that JSON does not escape",
                "2 password(s) loaded"}));
  // The closing count is logged at info level.
  EXPECT_EQ(logs.lines.back().level, uint32_t{LOG_INFO});
  EXPECT_FALSE(logs.Mentions("secret"));
}

// A file read whole from which no pair comes is said, with a hint where it is UTF-16 text; the
// run goes on without passwords.
TEST(PasswordsLoad, FileWithoutAnyPairSaysSo) {
  const std::string pair = "{\"0012ABCD\": \"secret\"}\r\n";
  // Each string is a byte-order mark followed by the pair widened to two bytes per character, with
  // the NUL half on the side that the order calls for.
  std::string littleEndian = "\xFF\xFE", bigEndian = "\xFE\xFF";
  for (char c : pair) {
    littleEndian += {c, '\0'};
    bigEndian += {'\0', c};
  }
  const std::string utf16 = ": it starts with the UTF-16 byte-order mark ";
  struct Case {
    const char* name;
    std::string text;
    std::string hint;
  };
  // Only UTF-16 input earns a hint, which names its mark; text without a pair, an empty file and a
  // lone byte get the bare line.
  const Case cases[] = {
      {"UTF-16 little endian, as PowerShell 5 writes", littleEndian,
       utf16 + "FF FE; save it as UTF-8"},
      {"UTF-16 big endian", bigEndian, utf16 + "FE FF; save it as UTF-8"},
      {"not JSON", "0012ABCD = secret\n", ""},
      {"empty", "", ""},
      {"a lone byte", "\xFF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.text);
    Logs logs;
    PasswordMap m;
    // The load still succeeds: finding no pair is logged as an error but does not fail the run.
    EXPECT_TRUE(passwordsLoad(&m.map, file.path.c_str(), true));
    const std::string line =
        "No \"key\": \"password\" pair found in password file " + file.path + c.hint;
    EXPECT_EQ(logs.Texts(), (std::vector<std::string>{line, "0 password(s) loaded"}));
    EXPECT_TRUE(logs.Has(LOG_ERROR, line));
  }
}

TEST(PasswordsLoad, UnreadableFileFailsOnlyWhenNamed) {
  struct Case {
    const char* path;
    bool named;
    bool result;
    std::vector<std::string> logged;
  };
  const std::string missing = "/tmp/cv-config-no-such-dir/passwords.json";
  // An unreadable file that was named fails the load; without a name, a missing file is passed
  // over silently, while any other open failure is logged, and either way the run goes on with 0
  // passwords.
  const Case cases[] = {
      {missing.c_str(),
       true,
       false,
       {"Failed to open password file at " + missing + ": No such file or directory"}},
      // No default file is the usual case.
      {missing.c_str(), false, true, {"0 password(s) loaded"}},
      // A folder opens on Linux but is no password file.
      {"/tmp", true, false, {"Failed to open password file at /tmp: Is a directory"}},
      {"/tmp",
       false,
       true,
       {"Failed to open password file at /tmp: Is a directory", "0 password(s) loaded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.named ? " named" : " by default"));
    Logs logs;
    PasswordMap m;
    EXPECT_EQ(passwordsLoad(&m.map, c.path, c.named), c.result);
    EXPECT_EQ(logs.Texts(), c.logged);
  }
}

TEST(PasswordsFind, LooksUpTheUpperCaseSerialThenDefault) {
  Logs logs;
  PasswordMap m;
  ASSERT_TRUE(passwordsScan(&m.map,
                            "\"0012abcd\": \"lower\"\n\"12ABCD\": \"short\"\n"
                            "\"0000BEEF\": \"beef\"\n"));
  // 0xBEEF is found under the eight-digit upper-case key 0000BEEF.
  const cString_t* found = passwordsFind(&m.map, 0xBEEF);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(strData(found), "beef");
  // Lower-case and short keys never match a device.
  EXPECT_EQ(passwordsFind(&m.map, 0x0012ABCD), nullptr);

  // A second scan into the same map adds the default key to the pairs it already holds.
  ASSERT_TRUE(passwordsScan(&m.map, "\"default\": \"any\"\n"));
  // With no key for this serial, the default password is returned, while an exact key still wins
  // over the default, as the next check shows.
  found = passwordsFind(&m.map, 0x0012ABCD);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(strData(found), "any");
  EXPECT_STREQ(strData(passwordsFind(&m.map, 0xBEEF)), "beef");

  // Looking up in an empty map that was never scanned finds nothing.
  cPasswordMap_t empty{nullptr, nullptr, 0, 0};
  EXPECT_EQ(passwordsFind(&empty, 1), nullptr);
}

}  // namespace
