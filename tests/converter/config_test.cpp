/*
 * Checks the converter's configuration record across its life: configCreate gives an empty record
 * wired to the mux extension, configInit sets up a record in caller memory with the empty
 * extension, and configClear and configFree release what a parse could have filled in. The
 * sanitizers catch leaks and double frees, so the free test only has to fill every owning field. A
 * clear calls the extension's clear hook while the mux map still holds its entries.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <cstring>

#include "muxoption.h"
#include "passwords.h"

namespace {

TEST(Config, CreateGivesAnEmptyRecordWithTheMuxExtension) {
  cConverterConfig_t* cfg = configCreate();
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->ext, &muxConfigExt);
  EXPECT_EQ(cfg->ext->addOptions, muxOptionAdd);
  EXPECT_EQ(cfg->ext->validate, nullptr);
  EXPECT_EQ(cfg->ext->clear, muxMapClear);
  EXPECT_EQ(cfg->options.deleteConverted, 0);
  EXPECT_EQ(cfg->options.noAppendRoot, 0);
  EXPECT_EQ(cfg->options.nonInteractive, 0);
  EXPECT_EQ(cfg->options.bufferSize, -1);  // inputs are read ahead whole by default
  EXPECT_EQ(cfg->options.passwords.count, 0);
  EXPECT_EQ(strSize(&cfg->commonRoot), 0);
  EXPECT_EQ(cfg->inputs.size, 0);
  EXPECT_EQ(cfg->passwordFiles.size, 0);
  EXPECT_EQ(cfg->outputDirectories.size, 0);
  EXPECT_EQ(cfg->inputRoot, nullptr);
  EXPECT_EQ(cfg->outputRoot, nullptr);
  EXPECT_EQ(cfg->muxMap.count, 0);
  configFree(cfg);

  cConverterConfig_t plain;
  // Filling the record with 0xA5 first shows that configInit sets each checked field itself
  // instead of relying on zeroed memory.
  std::memset(&plain, 0xA5, sizeof plain);
  EXPECT_TRUE(configInit(&plain));
  EXPECT_EQ(plain.ext, &configEmptyExt);
  EXPECT_EQ(plain.options.bufferSize, -1);
  EXPECT_EQ(plain.options.deleteConverted, 0);
  EXPECT_EQ(plain.inputRoot, nullptr);
  configClear(&plain);
}

TEST(Config, NullIsAccepted) {
  EXPECT_TRUE(configInit(nullptr));
  configClear(nullptr);
  configFree(nullptr);
}

// Everything a parse can leave behind is released; the sanitizers report leaks and double
// frees.
TEST(Config, FreeReleasesEverythingAndASharedFileSystemOnce) {
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared root" : "own output root");
    cConverterConfig_t* cfg = configCreate();
    ASSERT_NE(cfg, nullptr);
    cfg->inputRoot = fsNewPosix("/tmp/", 5);
    ASSERT_NE(cfg->inputRoot, nullptr);
    // With a shared root both pointers name one file system, which configFree must release once
    // and not twice.
    cfg->outputRoot = shared ? cfg->inputRoot : fsNewPosix("/", 1);
    ASSERT_NE(cfg->outputRoot, nullptr);
    const char* longText = "a text too long to be stored inline in the string";
    // Text this long is kept on the heap, so each string below owns an allocation that must be
    // freed.
    strAssign(&cfg->commonRoot, longText, static_cast<int64_t>(std::strlen(longText)));
    for (cStringVec_t* list : {&cfg->inputs, &cfg->passwordFiles, &cfg->outputDirectories}) {
      cString_t s;
      strInitFrom(&s, longText, static_cast<int64_t>(std::strlen(longText)));
      ASSERT_NE(vecPush(list, s), nullptr);
    }
    ASSERT_TRUE(passwordsScan(&cfg->options.passwords,
                              "\"default\": \"a password long enough for the heap\"\n"));
    ASSERT_NE(mapPut(&cfg->muxMap, muxMapKey(2, 0x10), 0x06050403u), nullptr);
    configFree(cfg);
  }
}

TEST(Config, ClearRunsTheExtensionFirstAndLeavesAnEmptyRecord) {
  static int order = 0;
  static int clearedAt = -1;
  static int muxCountAtClear = -1;
  // Only the clear hook is set; it logs its place in the order and the map's size before freeing
  // the map itself.
  static const cConfigExtOps_t ext = {nullptr, nullptr, [](cConverterConfig_t* cfg) {
                                        clearedAt = order++;
                                        muxCountAtClear = cfg->muxMap.count;
                                        mapFree(&cfg->muxMap);
                                      }};
  cConverterConfig_t* cfg = configCreate();
  ASSERT_NE(cfg, nullptr);
  cfg->ext = &ext;
  ASSERT_NE(mapPut(&cfg->muxMap, muxMapKey(1, 0x7FF), 1u), nullptr);
  configClear(cfg);
  EXPECT_EQ(clearedAt, 0);
  // A count of 1 shows the hook ran before anything else emptied the mux map.
  EXPECT_EQ(muxCountAtClear, 1);
  EXPECT_EQ(cfg->inputRoot, nullptr);
  EXPECT_EQ(cfg->options.passwords.count, 0);
  configClear(cfg);  // a second clear finds nothing left to release
  configFree(cfg);
}

}  // namespace
