// The built program, stopped by a signal while it unwraps an encrypted input, converts it, and
// once its output is whole but not yet named, with an earlier output of the same name in the
// output folder: the run ends by that signal and leaves the earlier output as it was and nothing
// else. The tests' build of the program holds itself at each point (TAVRION_TEST_STOP_AT), so that
// nothing depends on how fast it runs: the test waits for it to stop there, checks in /proc what
// it holds open, and only then sends the signal and continues it. The shipped program has no such
// points: asked for one, it runs through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "canframes_builder.h"
#include "container_test_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Frames of the input: an output of several writes.
constexpr uint64_t kFrames = 20000;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::error_code ec;
  std::vector<uint8_t> bytes(fs::file_size(path, ec));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every file and folder below root, relative to it.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The files a process holds open below the output folder and the input, as /proc shows them.
// A file open more than once counts once.
struct OpenFiles {
  bool inputOpen = false;
  int scratch = 0;          // nameless files open for reading and writing
  int output = 0;           // nameless files open for writing only: the output
  int64_t outputBytes = 0;  // the output's size
  bool named = false;       // a file below the output folder that has a name
  std::vector<mode_t> scratchModes;
  mode_t outputMode = 0;
};

OpenFiles Look(pid_t pid, const std::string& outFolder, const std::string& input) {
  OpenFiles seen;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  std::vector<ino_t> counted;
  for (const auto& entry : fs::directory_iterator(fds, ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    if (linkError) continue;
    if (target == input) seen.inputOpen = true;
    if (target.rfind(outFolder + "/", 0) != 0) continue;
    if (target.size() < 10 || target.compare(target.size() - 10, 10, " (deleted)") != 0) {
      seen.named = true;
      continue;
    }
    struct stat st {};
    if (stat(entry.path().c_str(), &st) != 0 ||
        std::find(counted.begin(), counted.end(), st.st_ino) != counted.end()) {
      continue;
    }
    counted.push_back(st.st_ino);
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                       entry.path().filename().string());
    std::string key;
    unsigned long flags = 0;
    while (info >> key) {
      if (key == "flags:") {
        info >> std::oct >> flags;
        break;
      }
    }
    if ((flags & O_ACCMODE) == O_WRONLY) {
      ++seen.output;
      seen.outputBytes = st.st_size;
      seen.outputMode = st.st_mode & 0777;
    } else {
      ++seen.scratch;
      seen.scratchModes.push_back(st.st_mode & 0777);
    }
  }
  return seen;
}

struct Point {
  const char* name;
  std::function<bool(const OpenFiles&, int64_t finalBytes)> reached;
};

const Point kPoints[] = {
    // The container is being decrypted into a scratch file; no output yet.
    {"unwrapping",
     [](const OpenFiles& f, int64_t) { return f.inputOpen && f.scratch > 0 && f.output == 0; }},
    // The first record went to the output, which has no name.
    {"converting",
     [](const OpenFiles& f, int64_t total) { return f.output == 1 && f.outputBytes < total; }},
    // The output is whole and still has no name.
    {"written",
     [](const OpenFiles& f, int64_t total) { return f.output == 1 && f.outputBytes == total; }},
};

class SignalTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The programs inherit it: outputs are 0644, as fopen makes them, scratch files stay 0600.
    umask(022);
    char pattern[] = "/tmp/tavrion-signal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = new fs::path(pattern);
    tavrion_test::ContainerHeaderFields device;
    device.serial = 0x0012ABCD;
    WriteBytes(Work() / "in/log.mfe", tavrion_test::EncryptedContainer(
                                          tavrion_test::ManyCanFrames(kFrames), "pw", 100, device));
    const std::string passwords = "{\"0012ABCD\": \"pw\"}\n";
    WriteBytes(Work() / "passwords.json", {passwords.begin(), passwords.end()});
    // A whole run gives the output's size, by which the points of the output are found.
    fs::create_directories(Work() / "reference");
    int status = 0;
    const pid_t pid = Start(TAVRION_STOP_POINT_PROGRAM, Work() / "reference", nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    finalBytes_ = int64_t(fs::file_size(Work() / "reference/log_out.MF4"));
  }
  static void TearDownTestSuite() {
    if (work_ != nullptr) fs::remove_all(*work_);
    delete work_;
    work_ = nullptr;
  }

  static const fs::path& Work() { return *work_; }

  // Starts the program on the input with the output folder, asked to stop itself at the point
  // (null: nowhere); its output goes nowhere. It gets the signals' default actions and no blocked
  // signal, whatever this process inherited (a shell without job control ignores SIGINT in
  // background commands, nohup SIGHUP).
  static pid_t Start(const char* program, const fs::path& out, const char* stopAt) {
    return Start(program, {"-O", out.string(), (Work() / "in/log.mfe").string()}, stopAt);
  }
  // The same with the options and inputs of words, after the password file.
  static pid_t Start(const char* program, const std::vector<std::string>& words,
                     const char* stopAt) {
    std::vector<std::string> args;
    std::stringstream emulator(TAVRION_PROGRAM_EMULATOR);
    for (std::string part; std::getline(emulator, part, '|');) {
      if (!part.empty()) args.push_back(part);
    }
    args.insert(args.end(), {program, "-p", (Work() / "passwords.json").string()});
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "TAVRION_TEST_STOP_AT=", 21) != 0) env.emplace_back(*e);
    }
    if (stopAt != nullptr) env.push_back(std::string("TAVRION_TEST_STOP_AT=") + stopAt);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&signals, s);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
      pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits until the program stopped itself at the point; false (after a failure said) when it
  // ended instead.
  static bool WaitForStop(pid_t pid, const char* point) {
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
      ADD_FAILURE() << "the program ended before " << point << ", status " << status;
      return false;
    }
    return true;
  }

  static fs::path* work_;
  static int64_t finalBytes_;
};

fs::path* SignalTest::work_ = nullptr;
int64_t SignalTest::finalBytes_ = 0;

TEST_F(SignalTest, ASignalAtAnyPointLeavesOnlyTheEarlierOutput) {
  const std::vector<uint8_t> earlier(4096, 'e');
  const fs::path out = Work() / "out";
  const std::string input = (Work() / "in/log.mfe").string();
  const std::vector<uint8_t> inputBytes = ReadBytes(input);
  for (const Point& point : kPoints) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(std::string(point.name) + ", " + strsignal(signal));
      fs::remove_all(out);
      WriteBytes(out / "log_out.MF4", earlier);
      const pid_t pid = Start(TAVRION_STOP_POINT_PROGRAM, out, point.name);
      ASSERT_GT(pid, 0);
      if (!WaitForStop(pid, point.name)) continue;
      const OpenFiles seen = Look(pid, out.string(), input);
      EXPECT_TRUE(point.reached(seen, finalBytes_))
          << "input open " << seen.inputOpen << ", scratch files " << seen.scratch << ", outputs "
          << seen.output << " of " << seen.outputBytes << " bytes (whole: " << finalBytes_ << ")";
      EXPECT_FALSE(seen.named);  // nothing in the output folder has a name but the earlier output
      // Decrypted data wait in private files; the output has the mode its name will show.
      for (const mode_t mode : seen.scratchModes) {
        EXPECT_EQ(mode, 0600u);
      }
      if (seen.output > 0) {
        EXPECT_EQ(seen.outputMode, 0644u);
      }
      ASSERT_EQ(kill(pid, signal), 0);
      kill(pid, SIGCONT);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_EQ(Tree(out), std::vector<std::string>{"log_out.MF4"});
      EXPECT_EQ(ReadBytes(out / "log_out.MF4"), earlier);
    }
  }
  EXPECT_EQ(Tree(Work() / "in"), std::vector<std::string>{"log.mfe"});
  EXPECT_EQ(ReadBytes(input), inputBytes);
}

// A run that a signal ends before its first output takes its name leaves none of the folders it
// made and that hold nothing: <folder>_out, and the -O folder with the parents it made while
// the command line was read, the signal coming then or later. A folder that was there before
// stays, and so does one that holds anything (a file put there while the run was held).
TEST_F(SignalTest, ASignalLeavesNoEmptyFolderTheRunMade) {
  struct Case {
    const char* point;
    std::vector<std::string> options;  // before the input folder LOG
    const char* before;                // a folder there before the run, or null
    const char* putMeanwhile;          // a file put there while the run is held, or null
    std::vector<std::string> left;     // what stays beside LOG and its input
  };
  const Case cases[] = {
      {"converting", {}, nullptr, nullptr, {}},
      {"written", {"-O", "new/deep/"}, nullptr, nullptr, {}},
      {"parsing", {"-O", "new/deep/"}, nullptr, nullptr, {}},
      {"unwrapping", {"-O", "new/deep/"}, "new", nullptr, {"new"}},
      {"converting", {"-O", "new/deep/"}, nullptr, "new/kept", {"new", "new/kept"}},
  };
  const fs::path scratch = Work() / "folders";
  const std::vector<uint8_t> input = ReadBytes(Work() / "in/log.mfe");
  for (const Case& c : cases) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      for (const bool deleting : {false, true}) {
        std::string line = std::string(c.point) + ", " + strsignal(signal);
        std::vector<std::string> words;
        if (deleting) words.push_back("-d");
        for (const std::string& option : c.options) {
          words.push_back(option.find('/') == std::string::npos ? option
                                                                : (scratch / option).string());
          line += " " + option;
        }
        SCOPED_TRACE(line + (deleting ? " -d" : ""));
        words.push_back((scratch / "LOG").string());
        fs::remove_all(scratch);
        WriteBytes(scratch / "LOG/log.mfe", input);
        if (c.before != nullptr) fs::create_directories(scratch / c.before);
        const pid_t pid = Start(TAVRION_STOP_POINT_PROGRAM, words, c.point);
        ASSERT_GT(pid, 0);
        if (!WaitForStop(pid, c.point)) continue;
        if (c.putMeanwhile != nullptr) WriteBytes(scratch / c.putMeanwhile, {'x'});
        ASSERT_EQ(kill(pid, signal), 0);
        kill(pid, SIGCONT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        std::vector<std::string> left = {"LOG", "LOG/log.mfe"};
        left.insert(left.end(), c.left.begin(), c.left.end());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(Tree(scratch), left);
        EXPECT_EQ(ReadBytes(scratch / "LOG/log.mfe"), input);
      }
    }
  }
}

// Under cron or a service nobody would continue a program that stopped itself: the shipped one
// runs through whatever point the variable asks for, and converts.
TEST_F(SignalTest, TheShippedProgramNeverStopsItself) {
  const fs::path out = Work() / "shipped";
  for (const Point& point : kPoints) {
    SCOPED_TRACE(point.name);
    fs::remove_all(out);
    fs::create_directories(out);
    const pid_t pid = Start(TAVRION_PROGRAM, out, point.name);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    if (WIFSTOPPED(status)) {
      kill(pid, SIGKILL);
      kill(pid, SIGCONT);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program stopped itself";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(int64_t(fs::file_size(out / "log_out.MF4")), finalBytes_);
  }
}

}  // namespace
