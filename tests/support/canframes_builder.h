#pragma once

// Large logger files for whole-program runs: one CAN group of classic frames laid out as raw
// records, too many for the rows of loggerfile_builder.h, made whole in memory or handed on a
// few megabytes at a time.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "loggerfile_builder.h"

namespace tavrion_test {

inline constexpr uint64_t kCanFrameBytes = 28;

// The record of frame i: 100 us after the one before, on two channels, 64 identifiers.
inline void CanFrameRecord(uint64_t i, uint8_t record[kCanFrameBytes]) {
  std::memset(record, 0, kCanFrameBytes);
  const double time = double(i) * 1e-4;
  std::memcpy(record, &time, 8);
  record[8] = uint8_t(1 + (i & 1));              // bus channel
  const uint32_t id = 0x100 + uint32_t(i % 64);  // identifier
  std::memcpy(record + 9, &id, 4);
  record[18] = 8;  // DLC
  record[19] = 8;  // data length
  for (int b = 0; b < 8; ++b) record[20 + b] = uint8_t(i >> (b % 4 * 8));
}

// A logger file (device 0012ABCD, session 1, split 1) whose CAN group holds `frames` classic
// frames; with records false, the file ends with the header of the data block that the frames'
// records would fill.
inline std::vector<uint8_t> ManyCanFrames(uint64_t frames, bool records = true) {
  LoggerFile log;
  log.serial = "0012ABCD";
  log.session = 1;
  log.split = 1;
  LoggerGroup can = CanDataFrameGroup(8);
  can.recordCount = frames;
  if (records) {
    can.records.resize(frames * kCanFrameBytes);
    for (uint64_t i = 0; i < frames; ++i) {
      CanFrameRecord(i, can.records.data() + i * kCanFrameBytes);
    }
  }
  log.groups = {std::move(can)};
  std::vector<uint8_t> file = BuildLoggerFile(log);
  if (!records) {
    // The data block is the last one: its length takes the records that follow.
    const size_t dt = file.size() - 24;
    if (file.size() < 24 || std::memcmp(file.data() + dt, "##DT", 4) != 0) std::abort();
    const uint64_t length = 24 + frames * kCanFrameBytes;
    std::memcpy(file.data() + dt + 8, &length, 8);
  }
  return file;
}

// The logger file of `frames` frames, handed to put(bytes, size) a few megabytes at a time.
template <typename Put>
void StreamManyCanFrames(uint64_t frames, Put&& put) {
  const std::vector<uint8_t> head = ManyCanFrames(frames, false);
  put(head.data(), head.size());
  constexpr uint64_t kBatch = 65536;
  std::vector<uint8_t> batch(kBatch * kCanFrameBytes);
  for (uint64_t first = 0; first < frames; first += kBatch) {
    const uint64_t count = frames - first < kBatch ? frames - first : kBatch;
    for (uint64_t i = 0; i < count; ++i) {
      CanFrameRecord(first + i, batch.data() + i * kCanFrameBytes);
    }
    put(batch.data(), count * kCanFrameBytes);
  }
  const uint8_t padding[8] = {};
  put(padding, (8 - frames * kCanFrameBytes % 8) % 8);  // blocks start at multiples of 8
}

}  // namespace tavrion_test
