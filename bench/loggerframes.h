#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "../tests/support/loggerfile_builder.h"

namespace tavrion_bench {

// Appends the 28-byte record of classic CAN frame number i at time (seconds): on channel 1 or 2
// by turns, one of 64 identifiers, 8 data bytes.
inline void AppendClassicFrame(std::vector<uint8_t>& records, uint64_t i, double time) {
  uint8_t record[28] = {};
  std::memcpy(record, &time, 8);
  record[8] = uint8_t(1 + (i & 1));              // bus channel
  const uint32_t id = 0x100 + uint32_t(i % 64);  // identifier
  std::memcpy(record + 9, &id, 4);
  record[18] = 8;  // DLC
  record[19] = 8;  // data length
  for (int b = 0; b < 8; ++b) record[20 + b] = uint8_t(i >> (b % 4 * 8));
  records.insert(records.end(), record, record + sizeof record);
}

// A logger file whose CAN group holds `frames` classic frames 100 us apart on two channels.
inline std::vector<uint8_t> LoggedFrames(uint64_t frames) {
  tavrion_test::LoggerFile log;
  log.serial = "0012ABCD";
  log.session = 1;
  log.split = 1;
  tavrion_test::LoggerGroup can = tavrion_test::CanDataFrameGroup(8);
  can.recordCount = frames;
  can.records.reserve(frames * 28);
  for (uint64_t i = 0; i < frames; ++i) {
    AppendClassicFrame(can.records, i, double(i) * 1e-4);
  }
  log.groups = {std::move(can)};
  return tavrion_test::BuildLoggerFile(log);
}

// A logger file whose one data group holds classic CAN frames and LIN frames, half each, at
// alternating times 100 us apart: interleaved by time as the logger writes them, or every CAN
// frame before every LIN frame, as an unsorted data group may hold them, so that the merge must
// keep half the file waiting.
inline std::vector<uint8_t> CanAndLinFile(uint64_t records, bool canFirst) {
  tavrion_test::LoggerFile log;
  log.serial = "0012ABCD";
  log.session = 1;
  log.split = 1;
  log.oneDataGroup = true;
  log.groupRuns = canFirst;
  tavrion_test::LoggerGroup can = tavrion_test::CanDataFrameGroup(8);
  tavrion_test::LoggerGroup lin = tavrion_test::LinFrameGroup();
  can.recordCount = (records + 1) / 2;
  lin.recordCount = records / 2;
  can.records.reserve(can.recordCount * 28);
  lin.records.reserve(lin.recordCount * 21);
  for (uint64_t i = 0; i < records; ++i) {
    const double time = double(i) * 1e-4;
    if (i % 2 == 0) {
      AppendClassicFrame(can.records, i / 2, time);
    } else {
      uint8_t record[21] = {};
      std::memcpy(record, &time, 8);
      record[8] = 1;                    // bus channel
      record[9] = uint8_t(i % 60);      // identifier
      record[11] = uint8_t(1 + i % 8);  // received data bytes
      record[12] = record[11];          // data length
      for (int b = 0; b < 8; ++b) record[13 + b] = uint8_t(i + b);
      lin.records.insert(lin.records.end(), record, record + sizeof record);
    }
  }
  log.groups = {std::move(can), std::move(lin)};
  return tavrion_test::BuildLoggerFile(log);
}

}  // namespace tavrion_bench
