#pragma once

// Large logger files for whole-program runs: one CAN group of classic frames laid out as raw
// records, too many for the rows of loggerfile_builder.h.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "loggerfile_builder.h"

namespace tavrion_test {

// A logger file (device 0012ABCD, session 1, split 1) whose CAN group holds `frames` classic
// frames 100 us apart on two channels.
inline std::vector<uint8_t> ManyCanFrames(uint64_t frames) {
  LoggerFile log;
  log.serial = "0012ABCD";
  log.session = 1;
  log.split = 1;
  LoggerGroup can = CanDataFrameGroup(8);
  can.recordCount = frames;
  can.records.reserve(frames * 28);
  for (uint64_t i = 0; i < frames; ++i) {
    const double time = double(i) * 1e-4;
    uint8_t record[28] = {};
    std::memcpy(record, &time, 8);
    record[8] = uint8_t(1 + (i & 1));              // bus channel
    const uint32_t id = 0x100 + uint32_t(i % 64);  // identifier
    std::memcpy(record + 9, &id, 4);
    record[18] = 8;  // DLC
    record[19] = 8;  // data length
    for (int b = 0; b < 8; ++b) record[20 + b] = uint8_t(i >> (b % 4 * 8));
    can.records.insert(can.records.end(), record, record + sizeof record);
  }
  log.groups = {std::move(can)};
  return BuildLoggerFile(log);
}

}  // namespace tavrion_test
