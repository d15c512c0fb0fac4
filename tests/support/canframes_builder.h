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

// The record of frame i at time (seconds): on channel 1 or 2 by turns, one of 64 identifiers,
// 8 data bytes.
inline void CanFrameRecord(uint64_t i, double time, uint8_t record[kCanFrameBytes]) {
  std::memset(record, 0, kCanFrameBytes);
  std::memcpy(record, &time, 8);
  record[8] = uint8_t(1 + (i & 1));              // bus channel
  const uint32_t id = 0x100 + uint32_t(i % 64);  // identifier
  std::memcpy(record + 9, &id, 4);
  record[18] = 8;  // DLC
  record[19] = 8;  // data length
  for (int b = 0; b < 8; ++b) record[20 + b] = uint8_t(i >> (b % 4 * 8));
}

// A logger file (device 0012ABCD, session 1, split 1) whose CAN group holds `frames` classic
// frames 100 us apart; with records false, the file ends with the header of the data block that the
// frames' records would fill.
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
      CanFrameRecord(i, double(i) * 1e-4, can.records.data() + i * kCanFrameBytes);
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
      CanFrameRecord(first + i, double(first + i) * 1e-4, batch.data() + i * kCanFrameBytes);
    }
    put(batch.data(), count * kCanFrameBytes);
  }
  const uint8_t padding[8] = {};
  put(padding, (8 - frames * kCanFrameBytes % 8) % 8);  // blocks start at multiples of 8
}

// A logger file whose one data group holds classic CAN frames and LIN frames, half each, at
// alternating times 100 us apart: interleaved by time as the logger writes them, or every CAN
// frame before every LIN frame, as an unsorted data group may hold them, so that the merge must
// keep half the file waiting.
inline std::vector<uint8_t> CanAndLinFile(uint64_t records, bool canFirst) {
  LoggerFile log;
  log.serial = "0012ABCD";
  log.session = 1;
  log.split = 1;
  log.oneDataGroup = true;
  log.groupRuns = canFirst;
  LoggerGroup can = CanDataFrameGroup(8);
  LoggerGroup lin = LinFrameGroup();
  can.recordCount = (records + 1) / 2;
  lin.recordCount = records / 2;
  can.records.reserve(can.recordCount * kCanFrameBytes);
  lin.records.reserve(lin.recordCount * 21);
  for (uint64_t i = 0; i < records; ++i) {
    const double time = double(i) * 1e-4;
    if (i % 2 == 0) {
      can.records.resize(can.records.size() + kCanFrameBytes);
      CanFrameRecord(i / 2, time, can.records.data() + can.records.size() - kCanFrameBytes);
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
  return BuildLoggerFile(log);
}

}  // namespace tavrion_test
