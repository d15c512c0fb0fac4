#pragma once

// The whole program run under allocation faults (allocfaults.h), in a process of its own: a
// set-up that runs out of memory ends the process, as the program's own would, and a run that
// ends by a signal is told, not suffered. Its standard error goes to a file, read back whole.
// Like allocfaults.h, a program includes this header in one source file only.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "allocfaults.h"
#include "logger.h"
#include "program.h"

// Present in sanitizer builds: a leak check that the process survives.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace test_support {

// One run's faults: the nth allocation of the calls and threads watched fails, once or from then
// on; with nth 0 none fails, and they are counted.
struct Faults {
  uint64_t nth = 0;
  AllocThreads threads = AllocThreads::All;
  AllocCalls calls = AllocCalls::All;
  AllocFailure failure = AllocFailure::Once;
};

struct FaultedRun {
  int exit = -1;        // the program's result, or its status when it ended the process
  int signal = 0;       // the signal that ended it, 0 for none
  bool failed = false;  // an allocation was failed
  bool leaked = false;  // memory left unreleased when the program returned (with leakCheck)
  uint64_t calls = 0;   // allocations watched, when the program returned
  std::string lines;    // its standard error
};

// programMain over args under faults; its standard error in the file logPath, its log lines to
// sink (the test's own sink is not the program's). With leakCheck, a sanitizer build checks for
// leaks once the program has returned.
inline FaultedRun RunProgramUnderFaults(std::vector<std::string> args, const Faults& faults,
                                        const std::string& logPath, cLogSink_t sink,
                                        bool leakCheck) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int log = open(logPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  int report[2];
  if (log < 0 || pipe(report) != 0) {
    FaultedRun broken;
    broken.lines = "the test could not open its log or pipe";
    return broken;
  }
  struct Report {
    int exit;
    bool failed;
    bool leaked;
    uint64_t calls;
  };
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    dup2(log, 2);
    logGlobalSink = sink;
    Report r{};
    {
      const AllocFaults armed(faults.nth, faults.threads, faults.failure, faults.calls);
      r.exit = programMain(int(args.size()), argv.data());
      r.failed = armed.Failed();
      r.calls = armed.Calls();
    }
    r.leaked = leakCheck && &__lsan_do_recoverable_leak_check != nullptr &&
               __lsan_do_recoverable_leak_check() != 0;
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
  FaultedRun run;
  if (got == static_cast<ssize_t>(sizeof r)) {
    run.exit = r.exit;
    run.failed = r.failed;
    run.leaked = r.leaked;
    run.calls = r.calls;
  } else if (WIFEXITED(status)) {
    run.exit = WEXITSTATUS(status);  // the program ended the process: it ran out of memory
    run.failed = true;
  } else {
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    run.failed = true;
  }
  std::ifstream in(logPath, std::ios::binary);
  run.lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

}  // namespace test_support
