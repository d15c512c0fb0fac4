// Output bytes of whole conversions, fixed: generated inputs with many records of every kind,
// spread over several data groups, over the channel groups of one data group, in a compressed
// container, and with ISO-TP carriers unpacked by a "muxtp-can" option, convert to outputs whose
// MD5 digests and sizes are those the converter gave when it held every record in memory (but for
// the times it then stored a microsecond early, 9 to 84 of each output, and for the payloads of
// CAN FD frames, each in an entry of its own where it then shared one). The inputs are larger
// than the reader's and the writer's windows, so that records cross them.
// Running the test with TAVRION_PRINT_OUTPUT_DIGESTS=1 prints the digests it finds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytehelpers.h"
#include "container_test_builder.h"
#include "logger.h"
#include "loggerfile_builder.h"
#include "mdf/cryptoutil.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;
using tavrion_test::AddCanFrame;
using tavrion_test::AddLinFrame;
using tavrion_test::GroupOfFields;
using tavrion_test::LeBytes;
using tavrion_test::LoggerFile;
using tavrion_test::LoggerGroup;

// Classic frames of 0 to 8 bytes, extended ids now and then, and some with a CAN FD code that
// pads them to 12 to 64 bytes; times in steps of 1 ms from `first`.
LoggerGroup CanFrames(int count, double first) {
  LoggerGroup can = tavrion_test::CanDataFrameGroup(8);
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> data = tavrion_test::run(uint8_t(i * 7), size_t(i % 9));
    const uint8_t dlc = i % 23 == 0 ? uint8_t(9 + i % 7) : uint8_t(data.size());
    const bool extended = i % 5 == 0;
    AddCanFrame(&can, first + 0.001 * i, uint8_t(1 + i % 2),
                extended ? 0x18DA0000u + uint32_t(i % 256) : 0x100u + uint32_t(i % 50), extended,
                data, dlc, dlc > 8, i % 3 == 0);
  }
  return can;
}

// CAN FD frames with payloads that repeat, so that equal values share their signal data.
LoggerGroup CanFdFrames(int count) {
  LoggerGroup fd = tavrion_test::CanDataFrameGroup(64);
  for (int i = 0; i < count; ++i) {
    const uint8_t dlc = uint8_t(9 + i % 7);
    std::vector<uint8_t> payload(size_t(12 + (i % 5) * 13));
    for (size_t b = 0; b < payload.size(); ++b) payload[b] = uint8_t((i % 11) + b);
    // Every fourth frame lies at a classic frame's time: equal times keep the group order.
    AddCanFrame(&fd, i % 4 == 0 ? 0.001 * (i * 3) : 0.0030005 * i, 1, 0x2A0u + uint32_t(i % 3),
                false, payload, dlc, true, i % 2 == 0);
  }
  return fd;
}

LoggerFile MixedKinds() {
  LoggerFile log;
  log.serial = "0BADCAFE";
  log.session = 4;
  log.split = 2;
  log.startNs = 1718000000123456789ull;
  LoggerGroup remote = GroupOfFields(
      "CAN_RemoteFrame", 2,
      {{"BusChannel", 1}, {"ID", 4}, {"IDE", 1}, {"Dir", 1}, {"DLC", 1}, {"DataLength", 1}});
  for (int i = 0; i < 300; ++i) {
    remote.rows.push_back({0.0105 * i,
                           {LeBytes(uint64_t(1 + i % 3), 1), LeBytes(0x700u + uint32_t(i), 4),
                            LeBytes(uint64_t(i % 2), 1), LeBytes(uint64_t(i % 2), 1),
                            LeBytes(uint64_t(i % 16), 1), LeBytes(0, 1)}});
  }
  LoggerGroup error = GroupOfFields("CAN_ErrorFrame", 2, {{"BusChannel", 1}, {"ErrorType", 1}});
  for (int i = 0; i < 120; ++i) {
    error.rows.push_back(
        {0.025 * i, {LeBytes(uint64_t(1 + i % 2), 1), LeBytes(uint64_t(i % 8), 1)}});
  }
  LoggerGroup lin = tavrion_test::LinFrameGroup();
  for (int i = 0; i < 700; ++i) {
    std::vector<uint8_t> data;
    for (int b = 0; b < 1 + i % 8; ++b) data.push_back(uint8_t(i + b * 3));
    AddLinFrame(&lin, 0.0042 * i, uint8_t(1 + i % 2), uint8_t(i % 70), data);
  }
  LoggerGroup checksum = tavrion_test::LinChecksumErrorGroup();
  for (int i = 0; i < 60; ++i) {
    checksum.rows.push_back({0.05 * i,
                             {LeBytes(1, 1),
                              LeBytes(uint64_t(i % 64), 1),
                              LeBytes(1, 1),
                              LeBytes(uint64_t(i % 9), 1),
                              LeBytes(uint64_t(i % 9), 1),
                              LeBytes(uint64_t(i), 1),
                              LeBytes(uint64_t(i % 2), 1),
                              {0xDE, 0xAD, uint8_t(i), 1, 2, 3, 4, 5}}});
  }
  LoggerGroup receive = GroupOfFields("LIN_ReceiveError", 3, {{"BusChannel", 1}, {"ID", 1}});
  LoggerGroup transmission =
      GroupOfFields("LIN_TransmissionError", 3, {{"BusChannel", 1}, {"ID", 1}});
  LoggerGroup sync = GroupOfFields("LIN_SyncError", 3, {{"BusChannel", 1}});
  for (int i = 0; i < 40; ++i) {
    receive.rows.push_back({0.07 * i + 0.0001, {LeBytes(2, 1), LeBytes(uint64_t(i), 1)}});
    transmission.rows.push_back({0.07 * i + 0.0002, {LeBytes(1, 1), LeBytes(uint64_t(i), 1)}});
    sync.rows.push_back({0.07 * i, {LeBytes(uint64_t(1 + i % 2), 1)}});
  }
  log.groups = {CanFrames(5000, 0.0),
                CanFdFrames(900),
                remote,
                error,
                lin,
                checksum,
                receive,
                transmission,
                sync};
  return log;
}

// Several kinds in the channel groups of one data group, told apart by record ids.
LoggerFile SharedDataGroup() {
  LoggerFile log;
  log.serial = "0BADCAFE";
  log.session = 4;
  log.split = 3;
  log.startNs = 1718000060000000000ull;
  log.oneDataGroup = true;
  LoggerGroup lin = tavrion_test::LinFrameGroup();
  for (int i = 0; i < 1500; ++i) AddLinFrame(&lin, 0.002 * i, 1, uint8_t(i % 64), {uint8_t(i)});
  LoggerGroup error = GroupOfFields("CAN_ErrorFrame", 2, {{"BusChannel", 1}, {"ErrorType", 1}});
  for (int i = 0; i < 200; ++i) {
    error.rows.push_back({0.015 * i, {LeBytes(1, 1), LeBytes(uint64_t(i % 6), 1)}});
  }
  log.groups = {CanFrames(3000, 0.0005), lin, error};
  return log;
}

// Later groups with far more records than a group's buffer holds, so that they wait in their
// scratch files and come back a chunk at a time, records cut by the chunks' ends: LIN frames of
// every length, error frames and CAN FD frames behind a few classic ones.
LoggerFile WaitingGroups() {
  LoggerFile log;
  log.serial = "0BADCAFE";
  log.session = 6;
  log.split = 1;
  log.startNs = 1718000120000000000ull;
  LoggerGroup lin = tavrion_test::LinFrameGroup();
  for (int i = 0; i < 20000; ++i) {
    const std::vector<uint8_t> data = tavrion_test::run(uint8_t(i * 5), size_t(i % 9));
    AddLinFrame(&lin, 0.0003 * i, uint8_t(1 + i % 2), uint8_t(i % 64), data);
  }
  LoggerGroup error = GroupOfFields("CAN_ErrorFrame", 2, {{"BusChannel", 1}, {"ErrorType", 1}});
  for (int i = 0; i < 12000; ++i) {
    error.rows.push_back(
        {0.0005 * i, {LeBytes(uint64_t(1 + i % 2), 1), LeBytes(uint64_t(i % 6), 1)}});
  }
  log.groups = {CanFrames(300, 0.0002), CanFdFrames(6000), lin, error};
  return log;
}

// ISO-TP carriers on channel 2, id 0x010: single frames with one embedded frame, and first and
// consecutive frames with a longer one, between plain frames.
LoggerFile Carriers() {
  LoggerFile log;
  log.serial = "0BADCAFE";
  log.session = 5;
  log.split = 1;
  LoggerGroup can = tavrion_test::CanDataFrameGroup(8);
  for (int i = 0; i < 1200; ++i) {
    const double t = 0.01 * i;
    AddCanFrame(&can, t, 2, 0x010, false, {0x04, 0x40, 0x81, 0x23, uint8_t(i), 0xCC, 0xCC, 0xCC},
                8);
    AddCanFrame(&can, t + 0.002, 2, 0x010, false,
                {0x10, 0x0D, 0x14, 0x58, 0xDA, 0x00, 0xF1, uint8_t(i)}, 8);
    AddCanFrame(&can, t + 0.004, 2, 0x010, false, {0x21, 2, 3, 4, 5, 6, 7, uint8_t(i)}, 8);
    AddCanFrame(&can, t + 0.006, 1, 0x010, false, {0x01, uint8_t(i)}, 2);
  }
  log.groups = {can};
  return log;
}

struct Expected {
  const char* output;
  uintmax_t size;
  const char* md5;
};

TEST(OutputBytes, AreThoseOfTheConverterThatHeldEveryRecord) {
  char pattern[] = "/tmp/tavrion-outputbytes-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = work / "in" / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  const std::vector<uint8_t> mixed = tavrion_test::BuildLoggerFile(MixedKinds());
  tavrion_test::ContainerHeaderFields device;
  device.serial = 0x0BADCAFE;
  write("mixed.MF4", mixed);
  write("packed.MFC", tavrion_test::CompressedContainer(mixed, 4096, 4, true, 0, device));
  write("shared.MF4", tavrion_test::BuildLoggerFile(SharedDataGroup()));
  write("carriers.MF4", tavrion_test::BuildLoggerFile(Carriers()));
  write("waiting.MF4", tavrion_test::BuildLoggerFile(WaitingGroups()));
  fs::create_directories(work / "out");

  std::vector<std::string> args = {"tavrion", "--verbosity=5",         "--muxtp-can2=010#3:4:5:6",
                                   "-O",      (work / "out").string(), (work / "in").string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const uint32_t threshold = logThreshold;
  ASSERT_EQ(programMain(int(args.size()), argv.data()), 0);
  logSetThreshold(threshold);

  const Expected expected[] = {
      {"carriers_out.MF4", 104480, "492F81D0338079BB5C18DA417B95072E"},
      {"mixed_out.MF4", 244208, "3DEEC3D26283C665032E23E9F9B86DB0"},
      {"packed_out.MF4", 244208, "3DEEC3D26283C665032E23E9F9B86DB0"},
      {"shared_out.MF4", 136200, "C2BE90E62F0430B95A016579B955C5ED"},
      {"waiting_out.MF4", 972120, "71EF81124556DD24F060192160B0F726"},
  };
  const char* print = std::getenv("TAVRION_PRINT_OUTPUT_DIGESTS");
  for (const Expected& e : expected) {
    const fs::path output = work / "out" / "in_out" / e.output;
    ASSERT_TRUE(fs::is_regular_file(output)) << output;
    const uintmax_t size = fs::file_size(output);
    const std::string md5 = mdf::CreateMd5FileString(output.string());
    if (print != nullptr && print[0] == '1') {
      std::printf("{\"%s\", %ju, \"%s\"},\n", e.output, size, md5.c_str());
    }
    EXPECT_EQ(size, e.size) << e.output;
    EXPECT_EQ(md5, e.md5) << e.output;
  }
  fs::remove_all(work);
}

}  // namespace
