// Memory that runs out while the program sets itself up (its configuration, the command line,
// the password file, the inputs' folder, the handler chain and the driver): every allocation from
// one on fails, for each allocation of the set-up in turn. A set-up that cannot be made ends the
// run with 129, and never in silence: a line says that memory ran out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "allocfaults.h"
#include "logger.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;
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

  struct Run {
    int exit = -1;
    uint64_t calls = 0;
    std::string lines;  // its standard error
  };

  // The program over an input that is not there, so that the run ends right after its set-up,
  // with the allocations from the nth on failing (0: none), in a process of its own.
  Run Convert(uint64_t nth) {
    std::vector<std::string> args = {"tavrion",
                                     "-p",
                                     (work_ / "passwords.json").string(),
                                     "--muxtp-can1=010#3:4:5:6",
                                     "-O",
                                     (work_ / "out").string() + "/",
                                     (work_ / "in" / "none.MF4").string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string logPath = (work_ / "stderr").string();
    const int log = open(logPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    struct Report {
      int exit;
      uint64_t calls;
    };
    const cLogSink_t sink = logGlobalSink;
    const pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      dup2(log, 2);
      logGlobalSink = sink;
      Report r{};
      {
        const AllocFaults faults(nth, AllocThreads::All, AllocFailure::FromThenOn);
        r.exit = programMain(int(args.size()), argv.data());
        r.calls = faults.Calls();
      }
      (void)!write(report[1], &r, sizeof r);
      _exit(0);
    }
    close(report[1]);
    close(log);
    Report r{};
    const ssize_t got = read(report[0], &r, sizeof r);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Run run;
    if (got == static_cast<ssize_t>(sizeof r)) {
      run.exit = r.exit;
      run.calls = r.calls;
    } else if (WIFEXITED(status)) {
      run.exit = WEXITSTATUS(status);  // the program ended the process itself
    }
    std::ifstream in(logPath, std::ios::binary);
    run.lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove_all(work_ / "out");
    return run;
  }

  fs::path work_;
};

TEST_F(SetUpOutOfMemory, EverySetUpThatRunsOutSaysSo) {
  const Run clean = Convert(0);
  ASSERT_EQ(clean.exit, 1) << clean.lines;  // the input is not there
  ASSERT_GT(clean.calls, 0U);
  const std::string said = "Out of memory while setting up the run: no input is converted";
  // The first allocation is the configuration's.
  const Run first = Convert(1);
  EXPECT_EQ(first.exit, 129);
  EXPECT_NE(first.lines.find(said), std::string::npos) << first.lines;
  uint64_t setUps = 0;
  for (uint64_t nth = 1; nth <= clean.calls; ++nth) {
    const Run run = Convert(nth);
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
