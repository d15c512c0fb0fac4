// Memory that runs out while the program sets itself up (its configuration, the command line,
// the password file, the inputs' folder, the handler chain and the driver): every allocation from
// one on fails, for each allocation of the set-up in turn. A set-up that cannot be made ends the
// run with 129, and never in silence: a line says that memory ran out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logger.h"
#include "programunderfaults.h"

namespace {

namespace fs = std::filesystem;
using test_support::AllocCalls;
using test_support::AllocFailure;
using test_support::AllocFaults;
using test_support::AllocThreads;

class SetUpOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrion-setupmemory-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    fs::create_directories(work_ / "in");
    std::ofstream(work_ / "passwords.json") << "{\"0012ABCD\": \"secret\"}\n";
  }
  void TearDown() override { fs::remove_all(work_); }

  // The program over an input that is not there, so that the run ends right after its set-up,
  // with the allocations from the nth on failing (0: none), in a process of its own.
  test_support::FaultedRun Convert(uint64_t nth) {
    const std::vector<std::string> args = {"tavrion",
                                           "-p",
                                           (work_ / "passwords.json").string(),
                                           "--muxtp-can1=010#3:4:5:6",
                                           "-O",
                                           (work_ / "out").string() + "/",
                                           (work_ / "in" / "none.MF4").string()};
    test_support::FaultedRun run = test_support::RunProgramUnderFaults(
        args, {nth, AllocThreads::All, AllocCalls::All, AllocFailure::FromThenOn},
        (work_ / "stderr").string(), logGlobalSink, false);
    fs::remove_all(work_ / "out");
    return run;
  }

  fs::path work_;
};

TEST_F(SetUpOutOfMemory, EverySetUpThatRunsOutSaysSo) {
  const test_support::FaultedRun clean = Convert(0);
  ASSERT_EQ(clean.exit, 1) << clean.lines;  // the input is not there
  ASSERT_GT(clean.calls, 0U);
  const std::string said = "Out of memory while setting up the run: no input is converted";
  // The first allocation is the configuration's.
  const test_support::FaultedRun first = Convert(1);
  EXPECT_EQ(first.exit, 129);
  EXPECT_NE(first.lines.find(said), std::string::npos) << first.lines;
  uint64_t setUps = 0;
  for (uint64_t nth = 1; nth <= clean.calls; ++nth) {
    const test_support::FaultedRun run = Convert(nth);
    // 8: the set-up was made, and the input's own step ran out.
    ASSERT_TRUE(run.exit == 129 || run.exit == 8 || run.exit == 1)
        << "allocation " << nth << ": exit " << run.exit << "\n"
        << run.lines;
    if (run.exit != 129) {
      continue;
    }
    ++setUps;
    // This program's line, or the option parser's or the system's words for the same.
    EXPECT_NE(run.lines.find("memory"), std::string::npos) << "allocation " << nth << "\n"
                                                           << run.lines;
  }
  EXPECT_GT(setUps, 0U);
}

}  // namespace
