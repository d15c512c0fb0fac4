// The bundled example under examples/: made here from our own logger-file and container
// builders, compared with the committed files, and converted by the program as the README's
// first command does. Running this test with TAVRION_WRITE_EXAMPLES=1 rewrites the files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "container_test_builder.h"
#include "logbridge.h"
#include "logger.h"
#include "loggerfile_builder.h"
#include "mdfinput.h"
#include "program.h"
#include "stream.h"

namespace {

namespace fs = std::filesystem;
using tavrion_test::AddCanFrame;
using tavrion_test::AddLinFrame;
using tavrion_test::BuildLoggerFile;
using tavrion_test::LoggerFile;

constexpr uint32_t kSerial = 0x0012ABCD;
constexpr const char* kPassword = "example-password";

// The logger file of one split of the example's session.
LoggerFile ExampleLog(uint32_t split) {
  LoggerFile log;
  log.serial = "0012ABCD";
  log.session = 12;
  log.split = split;
  log.startNs = 1718000000000000000ull + (split - 1) * 60000000000ull;
  auto can = tavrion_test::CanDataFrameGroup(8);
  for (uint32_t i = 0; i < 12; ++i) {
    const double t = 0.01 * i;
    AddCanFrame(&can, t, 1, 0x123, false,
                {uint8_t(i), uint8_t(split), 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, 8);
    if (i % 3 == 0) {
      AddCanFrame(&can, t + 0.002, 2, 0x18FEF100, true, {0xFF, uint8_t(i), 0x7D}, 3);
    }
  }
  log.groups.push_back(can);
  if (split == 2) {
    auto fd = tavrion_test::CanDataFrameGroup(64);
    std::vector<uint8_t> payload(20);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(0xA0 + i);
    AddCanFrame(&fd, 0.005, 1, 0x2A0, false, payload, 11, true, true);
    AddCanFrame(&fd, 0.055, 1, 0x2A0, false, payload, 11, true, true);
    log.groups.push_back(fd);
  }
  auto lin = tavrion_test::LinFrameGroup();
  for (uint32_t i = 0; i < 4; ++i) {
    AddLinFrame(&lin, 0.025 * i + 0.001, 1, 0x21, {uint8_t(i), 0x55, 0xAA, uint8_t(split)});
  }
  log.groups.push_back(lin);
  return log;
}

// Three consecutive files of one logging session: plain, compressed and encrypted.
std::map<std::string, std::vector<uint8_t>> ExampleFiles() {
  std::map<std::string, std::vector<uint8_t>> files;
  for (uint32_t split = 1; split <= 3; ++split) {
    const std::vector<uint8_t> plain = BuildLoggerFile(ExampleLog(split));

    tavrion_test::ContainerHeaderFields device;
    device.serial = kSerial;
    char name[32];
    if (split == 1) {
      std::snprintf(name, sizeof name, "input/%08u.MF4", split);
      files[name] = plain;
    } else if (split == 2) {
      std::snprintf(name, sizeof name, "input/%08u.MFC", split);
      files[name] = tavrion_test::CompressedContainer(plain, 4096, 4, true, 0, device);
    } else {
      std::snprintf(name, sizeof name, "input/%08u.MFE", split);
      files[name] = tavrion_test::EncryptedContainer(plain, kPassword, 1000, device);
    }
  }
  const std::string passwords = std::string("{\n  \"0012ABCD\": \"") + kPassword + "\"\n}\n";
  files["passwords.json"] = std::vector<uint8_t>(passwords.begin(), passwords.end());
  return files;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const fs::path kExamples = fs::path(TAVRION_SOURCE_DIR) / "examples";

TEST(Example, CommittedFilesAreWhatTheBuildersMake) {
  const auto files = ExampleFiles();
  const char* rewrite = std::getenv("TAVRION_WRITE_EXAMPLES");
  if (rewrite != nullptr && rewrite[0] == '1') {
    for (const auto& [name, bytes] : files) WriteFile(kExamples / name, bytes);
  }
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(ReadFile(kExamples / name), bytes) << name;
    EXPECT_LT(bytes.size(), 16u * 1024) << name;
  }
}

// The README's first command: the example folder with its password file into an output folder.
TEST(Example, ConvertsWithItsPasswordFile) {
  char pattern[] = "/tmp/tavrion-example-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  for (const auto& [name, bytes] : ExampleFiles()) WriteFile(work / name, bytes);

  const std::string passwords = (work / "passwords.json").string();
  const std::string out = (work / "out").string();
  fs::create_directories(out);  // as the run script does: the output folder must exist
  const std::string input = (work / "input").string();
  std::vector<std::string> args = {"tavrion", "-p", passwords, "-O", out, input};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const uint32_t threshold = logThreshold;
  const uint64_t libraryErrors = mdfLogBridgeErrorCount();
  EXPECT_EQ(programMain(int(args.size()), argv.data()), 0);
  EXPECT_EQ(mdfLogBridgeErrorCount(), libraryErrors) << "a library error no result reported";
  logSetThreshold(threshold);

  for (const char* name : {"00000001_out.MF4", "00000002_out.MF4", "00000003_out.MF4"}) {
    const fs::path output = work / "out" / "input_out" / name;
    EXPECT_TRUE(fs::is_regular_file(output)) << output;
  }
  EXPECT_TRUE(fs::exists(work / "input" / "00000003.MFE"));  // inputs stay without -d
  fs::remove_all(work);
}

// The plain example file with the start of a logger whose clock was set or not (0, 1 us, 0.5 s,
// 2 s after 1970, and its own date), and three more CAN frames stamped before 1970, with no time
// (NaN) and beyond 2554: every frame is in the output, in time order, and each frame of the
// example at its time.
TEST(Example, EveryFrameIsConvertedWhateverTheClockSaid) {
  char pattern[] = "/tmp/tavrion-example-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  const uint32_t threshold = logThreshold;
  for (const uint64_t startNs :
       {0ull, 1000ull, 500000000ull, 2000000000ull, 1718000000000000000ull}) {
    SCOPED_TRACE(startNs);
    LoggerFile log = ExampleLog(1);
    log.startNs = startNs;
    auto& can = log.groups[0].rows;
    const auto frame = can.front();
    can.insert(can.begin(), frame)->time = -1e10;
    can.insert(can.begin() + 4, frame)->time = std::numeric_limits<double>::quiet_NaN();
    can.push_back(frame);
    can.back().time = 2e10;
    fs::remove_all(work / "input");
    fs::remove_all(work / "out");
    WriteFile(work / "input" / "00000001.MF4", BuildLoggerFile(log));
    fs::create_directories(work / "out");
    std::vector<std::string> args = {"tavrion", "-O", (work / "out").string(),
                                     (work / "input").string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(programMain(int(args.size()), argv.data()), 0);
    logSetThreshold(threshold);

    const std::string output = (work / "out" / "input_out" / "00000001_out.MF4").string();
    cStream_t* stream = fileStreamOpen(output.c_str(), 0);
    ASSERT_NE(stream, nullptr);
    cMdfReader_t* reader = mdfReaderOpen(stream);
    ASSERT_NE(reader, nullptr);
    cBusMsgIterator_t* it = mdfReaderGetIterator(reader);
    ASSERT_NE(it, nullptr);
    const double start = double(startNs) * 1e-9;
    std::map<uint32_t, size_t> counts;
    double last = 0.0;
    size_t exampleCan = 0;
    while (const cBusMsgHelper_t* r = busMsgIteratorNext(it)) {
      ++counts[r->kind];
      EXPECT_GE(r->timestamp, last);
      last = r->timestamp;
      // Held at the start: before it; at the start plus 292 years or in 2554: beyond.
      EXPECT_GE(r->timestamp, start);
      EXPECT_LE(r->timestamp, 18446744073.71);
      if (r->kind == BUS_MSG_CAN_DATA_FRAME && r->timestamp > start && r->timestamp < start + 1) {
        ++exampleCan;
      }
    }
    EXPECT_EQ(counts[BUS_MSG_CAN_DATA_FRAME], 16u + 3u);
    EXPECT_EQ(counts[BUS_MSG_LIN_FRAME], 4u);
    EXPECT_EQ(counts.size(), 2u);
    // The example's own frames, but the one at 0 s and the one with no time held at its time.
    EXPECT_EQ(exampleCan, 16u - 1u + 1u);
    busMsgIteratorFree(it);
    mdfReaderClose(reader);
    streamClose(stream);
  }
  fs::remove_all(work);
}

// The plain example file with the name of its LIN group's master damaged, a byte 0xFF behind
// "Timestamp": its frames take their times from the group's master of time whatever its name, and
// its output is the example's own, to the byte.
TEST(Example, AMasterWhoseNameIsDamagedKeepsItsGroupsTimes) {
  char pattern[] = "/tmp/tavrion-example-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  const std::vector<uint8_t> plain = BuildLoggerFile(ExampleLog(1));
  std::vector<uint8_t> damaged = plain;
  const std::string name("Timestamp", sizeof "Timestamp");  // with its terminating 0
  const auto last = std::find_end(damaged.begin(), damaged.end(), name.begin(), name.end());
  ASSERT_NE(last, damaged.end());
  *(last + 9) = 0xFF;  // the LIN group's, the file's last
  WriteFile(work / "plain" / "00000001.MF4", plain);
  WriteFile(work / "damaged" / "00000001.MF4", damaged);
  const uint32_t threshold = logThreshold;
  for (const char* input : {"plain", "damaged"}) {
    std::vector<std::string> args = {"tavrion", "-O", (work / "out").string() + "/",
                                     (work / input).string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(programMain(int(args.size()), argv.data()), 0) << input;
    logSetThreshold(threshold);
  }
  const std::vector<uint8_t> output = ReadFile(work / "out" / "plain_out" / "00000001_out.MF4");
  EXPECT_FALSE(output.empty());
  EXPECT_EQ(ReadFile(work / "out" / "damaged_out" / "00000001_out.MF4"), output);
  fs::remove_all(work);
}

}  // namespace
