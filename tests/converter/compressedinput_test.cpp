// The built program over inputs whose records lie in a DZ block. A large block is converted in
// the memory that the same records need stored plainly: a deflated block is inflated a window at
// a time as its records are read, never whole, and a transposed one, which must be held whole, is
// held once. A block that inflates to more than it claims is refused with its reason, also in a
// file left unfinished, whose counts are repaired by walking its data. The program's peak memory is
// the kernel's count of the most pages it held resident (VmHWM), read while the tests' build of it
// holds itself once its output is written: by then it has read all its input. (A parent's account
// of an ended child would count the pages of this test process that the child shared before it
// started the program.) Nothing is timed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commandline_table.h"
#include "dzcanframes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;
// Records of 4 KiB: a block of 64 MiB takes 16384 frames, quick to convert.
constexpr uint32_t kRecordBytes = 4096;
constexpr uint32_t kPadding = kRecordBytes - uint32_t(tavrion_test::kCanFrameBytes);

struct ProgramRun {
  int status = -1;
  uint64_t peakBytes = 0;  // the most memory the program held resident
};

// VmHWM of the process, in bytes; 0 when it cannot be read.
uint64_t PeakResident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

// Runs the tests' build of the program on the input, its output into the folder (through the
// emulator of a cross build), and takes its peak when it holds itself with its output written.
ProgramRun Convert(const fs::path& input, const fs::path& outFolder) {
  std::vector<std::string> words;
  std::stringstream emulator(TAVRION_PROGRAM_EMULATOR);
  for (std::string part; std::getline(emulator, part, '|');) {
    if (!part.empty()) words.push_back(part);
  }
  words.insert(words.end(), {TAVRION_STOP_POINT_PROGRAM, "--non-interactive", "-O",
                             outFolder.string(), input.string()});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TAVRION_TEST_STOP_AT=", 21) != 0) env.emplace_back(*entry);
  }
  env.emplace_back("TAVRION_TEST_STOP_AT=written");
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "the program could not be run: " << std::strerror(spawned);
    return run;
  }
  int status = 0;
  if (waitpid(pid, &status, WUNTRACED) != pid) {
    ADD_FAILURE() << "the program could not be waited for: " << std::strerror(errno);
    return run;
  }
  if (WIFSTOPPED(status)) {
    run.peakBytes = PeakResident(pid);
    kill(pid, SIGCONT);
    if (waitpid(pid, &status, 0) != pid) {
      ADD_FAILURE() << "the program could not be waited for: " << std::strerror(errno);
      return run;
    }
  } else {
    ADD_FAILURE() << "the program ended before its output was written";
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CompressedInputTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrion-compressed-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Writes the input of the records stored so, converts it and returns the run; the output is
  // kept in the run's own folder.
  ProgramRun ConvertStored(const std::string& name, uint64_t blockBytes,
                           tavrion_test::RecordBlock how) {
    const fs::path input = root_ / (name + ".mf4");
    {
      const std::vector<uint8_t> bytes =
          tavrion_test::PaddedCanFrameFile(blockBytes / kRecordBytes, kPadding, how);
      std::ofstream out(input, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    fs::create_directories(root_ / name);
    const ProgramRun run = Convert(input, root_ / name);
    fs::remove(input);
    return run;
  }
  std::vector<uint8_t> Output(const std::string& name) const {
    return ReadBytes(root_ / name / (name + "_out.MF4"));
  }

  fs::path root_;
};

TEST_F(CompressedInputTest, ADeflatedBlockIsNeverHeldWhole) {
  constexpr uint64_t kBlock = 64 * kMiB;
  const ProgramRun plain = ConvertStored("plain", kBlock, tavrion_test::RecordBlock::Plain);
  const ProgramRun deflated =
      ConvertStored("deflated", kBlock, tavrion_test::RecordBlock::Deflated);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(deflated.status, 0);
  ASSERT_GT(plain.peakBytes, 0u);
  // The same frames give the same output, whichever way they were stored.
  const std::vector<uint8_t> output = Output("plain");
  EXPECT_GT(output.size(), 16384u * 20);
  EXPECT_EQ(Output("deflated"), output);
  // A window and the inflater's state beside what the plain records take: a small part of the
  // block, where holding it whole would take all of it (twice, before).
  EXPECT_LT(deflated.peakBytes, plain.peakBytes + kBlock / 8)
      << "peak " << deflated.peakBytes / kMiB << " MiB, plain records " << plain.peakBytes / kMiB
      << " MiB";
}

TEST_F(CompressedInputTest, ATransposedBlockIsHeldOnce) {
  constexpr uint64_t kBlock = 16 * kMiB;
  const ProgramRun plain = ConvertStored("plain", kBlock, tavrion_test::RecordBlock::Plain);
  const ProgramRun transposed =
      ConvertStored("transposed", kBlock, tavrion_test::RecordBlock::Transposed);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(transposed.status, 0);
  ASSERT_GT(plain.peakBytes, 0u);
  EXPECT_EQ(Output("transposed"), Output("plain"));
  EXPECT_LT(transposed.peakBytes, plain.peakBytes + kBlock + kBlock / 2)
      << "peak " << transposed.peakBytes / kMiB << " MiB, plain records " << plain.peakBytes / kMiB
      << " MiB";
}

// The claim of a DZ block that gives more: counted by its claim, the frames behind it would be
// lost without a word. Finished, its group is not converted and is said, the rest of the file
// is; marked as being written, the file is refused. -d keeps the input.
TEST_F(CompressedInputTest, ABlockThatInflatesToMoreThanItClaimsIsRefused) {
  const std::vector<uint8_t> input =
      tavrion_test::PaddedCanFrameFile(300, 0, tavrion_test::RecordBlock::Deflated);
  const std::string dz = "##DZ";
  const auto block =
      size_t(std::search(input.begin(), input.end(), dz.begin(), dz.end()) - input.begin());
  ASSERT_LT(block, input.size());
  std::stringstream position;
  position << std::hex << std::uppercase << block;
  for (const uint64_t claim : {uint64_t{0}, uint64_t{1}}) {
    for (const bool unfinished : {true, false}) {
      SCOPED_TRACE("claim " + std::to_string(claim) + (unfinished ? ", unfinished" : ""));
      std::vector<uint8_t> bytes = input;
      std::memcpy(bytes.data() + block + 32, &claim, 8);
      if (unfinished) {
        std::memcpy(bytes.data(), "UnFinMF ", 8);
        bytes[60] = 0x05;  // the cycle counters and the last DT block's length to be repaired
      }
      fs::create_directories(root_ / "in");
      std::ofstream(root_ / "in/log.mf4", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      const tavrion_test::CommandLineRun run =
          tavrion_test::RunTavrion({"-d", "-O", "out/", "in/log.mf4"}, root_);
      EXPECT_EQ(run.status, 8) << run.err;
      // Finished, its groups count more than the claim holds: the claim is named all the same.
      const std::string reason = "the DZ block at 0x" + position.str() +
                                 " inflates to more than the " + std::to_string(claim) +
                                 " bytes it claims";
      EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
      EXPECT_EQ(fs::exists(root_ / "out/log_out.MF4"), !unfinished);
      EXPECT_TRUE(fs::exists(root_ / "in/log.mf4"));
      fs::remove_all(root_ / "out");
    }
  }
}

}  // namespace
