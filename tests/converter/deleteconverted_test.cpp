// "-d" deletes an input only once its output would survive a power cut: the output's data reach
// the disk before it takes its name, its folder's entries after, and only then is the input
// removed. Without "-d" nothing is synced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver.h"
#include "logcollector.h"
#include "loggerfile_builder.h"
#include "recordingfs.h"
#include "sink.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> LoggerBytes() {
  tavrion_test::LoggerFile log;
  auto can = tavrion_test::CanDataFrameGroup(8);
  tavrion_test::AddCanFrame(&can, 0.001, 1, 0x123, false, {1, 2, 3}, 3);
  log.groups = {can};
  return tavrion_test::BuildLoggerFile(log);
}

TEST(DeleteConverted, OutputIsOnDiskBeforeItsInputGoes) {
  const std::string makeFolder = "makeFolder run_out";
  const std::string syncRoot = "syncFolder ";
  const std::string syncNew = "syncNew";
  const std::string link = "linkNew run_out/a_out.MF4";
  const std::string syncFolder = "syncFolder run_out/";
  const std::string remove = "remove run/a.mf4";
  struct Case {
    const char* name;
    bool deleteConverted;
    int syncNewError;
    int syncFolderError;
    uint32_t bits;
    std::vector<std::string> calls;
    bool outputStays;
    std::string line;  // an error line the run must log, or empty
  };
  const Case cases[] = {
      {"without -d nothing is synced", false, 0, 0, 0, {makeFolder, link}, true, ""},
      {"with -d",
       true,
       0,
       0,
       0,
       {makeFolder, syncRoot, syncNew, link, syncFolder, remove},
       true,
       ""},
      {"the output's data cannot be synced",
       true,
       EIO,
       0,
       8,
       {makeFolder, syncRoot, syncNew},
       false,
       "Could not write output file run_out/a_out.MF4 to disk: " + std::string(strerror(EIO))},
      // The output is whole under its name, but the name may not survive: the input stays.
      {"its folder cannot be synced",
       true,
       0,
       ENOSPC,
       8,
       {syncNew, link, syncFolder},
       true,
       "Could not write the folder entry of output file run_out/a_out.MF4 to disk: " +
           std::string(strerror(ENOSPC))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char pattern[] = "/tmp/tavrion-delete-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = std::string(pattern) + "/";
    fs::create_directories(root + "run");
    if (c.syncFolderError != 0) fs::create_directories(root + "run_out");  // no folder to make
    const std::vector<uint8_t> input = LoggerBytes();
    std::ofstream(root + "run/a.mf4", std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));

    RecordingFs disk(root);
    ASSERT_NE(disk.Fs(), nullptr);
    disk.FailSyncNew(c.syncNewError);
    disk.FailSyncFolder(c.syncFolderError);
    cConverterOptions_t options{};
    options.bufferSize = -1;
    options.deleteConverted = c.deleteConverted ? 1 : 0;
    cRecordSink_t* sink = sinkCreate(disk.Fs());
    ASSERT_NE(sink, nullptr);
    cConverter_t* converter = converterCreate(disk.Fs(), disk.Fs(), 1, &options, &sink->base);
    ASSERT_NE(converter, nullptr);
    sinkSetConverter(sink, converter);
    tavrion_test::LogCollector logs;
    cStringVec_t inputs = vecInit<cString_t>();
    cString_t run;
    strInitFrom(&run, "run", 3);
    vecPush(&inputs, run);
    EXPECT_EQ(convertInputs(converter, &inputs), c.bits);
    vecFree(&inputs);
    sinkDestroy(sink);
    converterFree(converter);

    EXPECT_EQ(disk.Calls(), c.calls);
    const bool deleted = c.deleteConverted && c.bits == 0;
    EXPECT_EQ(fs::exists(root + "run/a.mf4"), !deleted);
    EXPECT_EQ(fs::exists(root + "run_out/a_out.MF4"), c.outputStays);
    if (!c.line.empty()) {
      // Output files are named in full.
      std::string line = c.line;
      const std::string relative = "run_out/a_out.MF4";
      line.replace(line.find(relative), relative.size(), root + relative);
      EXPECT_TRUE(logs.Mentions(line)) << line;
    }
    fs::remove_all(pattern);
  }
}

}  // namespace
