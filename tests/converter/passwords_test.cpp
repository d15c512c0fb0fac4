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

struct PasswordMap {
  cPasswordMap_t map{nullptr, nullptr, 0, 0};
  ~PasswordMap() { passwordsFree(&map); }

  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> out;
    for (int32_t i = mapNextUsed(&map, 0); i < map.buckets; i = mapNextUsed(&map, i + 1)) {
      const auto& e = map.entries[i];
      out[std::string(strData(&e.key), strSize(&e.key))] =
          std::string(strData(&e.value), strSize(&e.value));
    }
    return out;
  }
};

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/cvpwXXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path = name;
    std::ofstream(path, std::ios::binary) << text;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

using Pairs = std::map<std::string, std::string>;

TEST(PasswordsScan, FindsPairsWhereverTheyStand) {
  struct Case {
    const char* name;
    const char* text;
    Pairs expected;
  };
  const Case cases[] = {
      {"json one pair per line",
       "{\n  \"0012ABCD\": \"first\",\n  \"default\" : \"fallback\"\n}\n",
       {{"0012ABCD", "first"}, {"default", "fallback"}}},
      {"not json: text between pairs is skipped",
       "serials:\n\"00000001\":\"one\" junk\nnoise \"abc\"\n\"00000002\" :  \"two\"\n",
       {{"00000001", "one"}, {"00000002", "two"}}},
      // Several pairs on one line make one pair whose password runs to the line's last quote.
      {"compact json keeps only the first key",
       "{\"00000001\":\"a\",\"00000002\":\"b\",\"default\":\"c\"}",
       {{"00000001", "a\",\"00000002\":\"b\",\"default\":\"c"}}},
      {"empty key and empty password",
       "\"\": \"x\"\n\"00000003\": \"\"\n",
       {{"", "x"}, {"00000003", ""}}},
      {"keys that are neither hex nor default are not taken",
       "\"serial\": \"no\"\n\"00A\": \"yes\"\n\"0x12\": \"no\"\n",
       {{"00A", "yes"}}},
      {"nothing to find", "no quotes at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logs logs;
    PasswordMap m;
    ASSERT_TRUE(passwordsScan(&m.map, c.text));
    EXPECT_EQ(m.Contents(), c.expected);
  }
}

TEST(PasswordsScan, RepeatedKeyKeepsFirstPasswordAndWarnsWithTheKeyOnly) {
  Logs logs;
  PasswordMap m;
  ASSERT_TRUE(passwordsScan(&m.map,
                            "\"0012ABCD\": \"first-secret\"\n"
                            "\"default\": \"dflt-secret\"\n"
                            "\"0012ABCD\": \"second-secret\"\n"));
  EXPECT_EQ(m.Contents(), (Pairs{{"0012ABCD", "first-secret"}, {"default", "dflt-secret"}}));
  ASSERT_EQ(logs.lines.size(), 1u);
  EXPECT_EQ(logs.lines[0].level, uint32_t{LOG_WARNING});
  EXPECT_EQ(logs.lines[0].text, "Failed to insert key for \"0012ABCD\" in password storage");
  EXPECT_FALSE(logs.Mentions("secret"));
}

TEST(PasswordsLoad, ReadsTheFileAndCountsTheKeys) {
  TempFile file("{\n\"0012ABCD\": \"pw1\",\n\"0012ABCD\": \"pw2\",\n\"default\": \"pw3\"\n}\n");
  Logs logs;
  PasswordMap m;
  ASSERT_TRUE(passwordsLoad(&m.map, file.path.c_str(), true));
  EXPECT_EQ(m.Contents(), (Pairs{{"0012ABCD", "pw1"}, {"default", "pw3"}}));
  ASSERT_FALSE(logs.lines.empty());
  EXPECT_EQ(logs.lines.back().level, uint32_t{LOG_INFO});
  EXPECT_EQ(logs.lines.back().text, "2 password(s) loaded");
  EXPECT_FALSE(logs.Mentions("pw1"));
  EXPECT_FALSE(logs.Mentions("pw2"));
  EXPECT_FALSE(logs.Mentions("pw3"));
}

TEST(PasswordsLoad, UnreadableFileFailsOnlyWhenNamed) {
  const std::string missing = "/tmp/cv-config-no-such-dir/passwords.json";
  {
    Logs logs;
    PasswordMap m;
    EXPECT_FALSE(passwordsLoad(&m.map, missing.c_str(), true));
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0].level, uint32_t{LOG_ERROR});
    EXPECT_EQ(logs.lines[0].text, "Failed to open password file at " + missing);
  }
  {
    Logs logs;
    PasswordMap m;
    EXPECT_TRUE(passwordsLoad(&m.map, missing.c_str(), false));
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0].text, "0 password(s) loaded");
  }
  // A folder opens on Linux but is no password file.
  Logs logs;
  PasswordMap m;
  EXPECT_FALSE(passwordsLoad(&m.map, "/tmp", true));
  EXPECT_TRUE(logs.Mentions("Failed to open password file at /tmp"));
}

TEST(PasswordsFind, LooksUpTheUpperCaseSerialThenDefault) {
  Logs logs;
  PasswordMap m;
  ASSERT_TRUE(passwordsScan(&m.map,
                            "\"0012abcd\": \"lower\"\n\"12ABCD\": \"short\"\n"
                            "\"0000BEEF\": \"beef\"\n"));
  const cString_t* found = passwordsFind(&m.map, 0xBEEF);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(strData(found), "beef");
  // Lower-case and short keys never match a device.
  EXPECT_EQ(passwordsFind(&m.map, 0x0012ABCD), nullptr);

  ASSERT_TRUE(passwordsScan(&m.map, "\"default\": \"any\"\n"));
  found = passwordsFind(&m.map, 0x0012ABCD);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(strData(found), "any");
  EXPECT_STREQ(strData(passwordsFind(&m.map, 0xBEEF)), "beef");

  cPasswordMap_t empty{nullptr, nullptr, 0, 0};
  EXPECT_EQ(passwordsFind(&empty, 1), nullptr);
}

}  // namespace
