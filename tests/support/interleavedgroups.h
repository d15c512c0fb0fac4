#pragma once

// Logger files whose CAN data groups (one per bus), or CAN and LIN groups by turns, are read side
// by side: their records interleave in time, so the converter takes the groups' records by turns.
// The records lie in one DT block per group, the groups one after another, or in blocks of a few
// bytes to megabytes behind chains of DL blocks, the groups' blocks mixed in the file as a logger
// that flushes each bus's records by turns leaves them: plain or deflated, and with each list's
// blocks in file order or in reverse. Records run across block ends.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "canframes_builder.h"
#include "mdf4blockbytes.h"

namespace tavrion_test {

struct InterleavedCanShape {
  uint32_t groups = 2;
  uint64_t framesPerGroup = 1000;
  // Record bytes per data block, drawn evenly from [minBlockBytes, maxBlockBytes]; 0 keeps each
  // group's records in one DT block, the groups' blocks one after another.
  uint64_t minBlockBytes = 0;
  uint64_t maxBlockBytes = 0;
  bool deflated = false;       // DZ blocks in place of DT blocks
  bool reversed = false;       // the blocks lie in the file last first
  uint32_t listEntries = 256;  // blocks per DL block
  bool linByTurns = false;     // every second group a LIN group, of records of kLinFrameBytes
};

inline constexpr uint64_t kLinFrameBytes = 21;

namespace interleaved_detail {

inline bool IsLin(const InterleavedCanShape& shape, uint32_t group) {
  return shape.linByTurns && group % 2 == 1;
}

inline uint64_t RecordBytes(const InterleavedCanShape& shape, uint32_t group) {
  return IsLin(shape, group) ? kLinFrameBytes : kCanFrameBytes;
}

// The LIN frame i at time (seconds): one of 64 identifiers, 8 data bytes.
inline void LinFrameRecord(uint64_t i, double time, uint8_t record[kLinFrameBytes]) {
  std::memset(record, 0, kLinFrameBytes);
  std::memcpy(record, &time, 8);
  record[9] = uint8_t(i % 64);  // identifier
  record[11] = 8;               // received data bytes
  record[12] = 8;               // data length
  for (int b = 0; b < 8; ++b) record[13 + b] = uint8_t(i >> (b % 4 * 8));
}

// The bytes [offset, offset + size) of a group's records: frame i of group g at time
// (i * groups + g) * 100 us on bus channel g + 1.
inline void GroupBytes(const InterleavedCanShape& shape, uint32_t group, uint64_t offset,
                       uint64_t size, std::vector<uint8_t>& out) {
  out.resize(size);
  const uint64_t recordBytes = RecordBytes(shape, group);
  uint8_t record[kCanFrameBytes];
  uint64_t done = 0;
  while (done < size) {
    const uint64_t at = offset + done;
    const uint64_t frame = at / recordBytes;
    const double time = double(frame * shape.groups + group) * 1e-4;
    if (IsLin(shape, group)) {
      LinFrameRecord(frame, time, record);
    } else {
      CanFrameRecord(frame, time, record);
    }
    record[8] = uint8_t(group + 1);
    const uint64_t from = at % recordBytes;
    const uint64_t take = std::min(recordBytes - from, size - done);
    std::memcpy(out.data() + done, record + from, take);
    done += take;
  }
}

// The block of a group's record bytes: a DT block, or a DZ block of zip type 0.
inline int64_t AppendRecordBlock(std::vector<uint8_t>& file, const std::vector<uint8_t>& bytes,
                                 bool deflated) {
  if (!deflated) return test_support::AppendBlock(file, "##DT", {}, bytes);
  uLongf packed = compressBound(uLong(bytes.size()));
  std::vector<uint8_t> zipped(packed);
  if (compress2(zipped.data(), &packed, bytes.data(), uLong(bytes.size()), Z_BEST_SPEED) != Z_OK) {
    std::abort();
  }
  std::vector<uint8_t> data = {'D', 'T', 0, 0, 0, 0, 0, 0};
  test_support::PutLe(data, bytes.size(), 8);
  test_support::PutLe(data, packed, 8);
  data.insert(data.end(), zipped.begin(), zipped.begin() + ptrdiff_t(packed));
  return test_support::AppendBlock(file, "##DZ", {}, data);
}

}  // namespace interleaved_detail

inline std::vector<uint8_t> InterleavedCanGroups(const InterleavedCanShape& shape) {
  using interleaved_detail::AppendRecordBlock;
  using interleaved_detail::GroupBytes;
  using interleaved_detail::IsLin;
  using interleaved_detail::RecordBytes;
  using test_support::AppendBlock;
  using test_support::GetLe;
  using test_support::PutLe;
  using test_support::SetLink;

  LoggerFile log;
  for (uint32_t g = 0; g < shape.groups; ++g) {
    LoggerGroup group = IsLin(shape, g) ? LinFrameGroup() : CanDataFrameGroup(8);
    group.recordCount = shape.framesPerGroup;  // the records follow, in blocks of their own
    log.groups.push_back(std::move(group));
  }
  std::vector<uint8_t> file = BuildLoggerFile(log);
  std::vector<int64_t> dataGroups;
  for (uint64_t dg = GetLe(file, 64 + 24, 8); dg != 0; dg = GetLe(file, dg + 24, 8)) {
    dataGroups.push_back(int64_t(dg));
  }
  std::vector<uint64_t> groupBytes(shape.groups);
  for (uint32_t g = 0; g < shape.groups; ++g) {
    groupBytes[g] = shape.framesPerGroup * RecordBytes(shape, g);
  }
  std::vector<uint8_t> bytes;
  if (shape.maxBlockBytes == 0) {
    for (uint32_t g = 0; g < shape.groups; ++g) {
      GroupBytes(shape, g, 0, groupBytes[g], bytes);
      SetLink(file, dataGroups[g], 2, AppendRecordBlock(file, bytes, shape.deflated));
    }
    while (file.size() % 8 != 0) file.push_back(0);
    return file;
  }

  // The pieces in the order the logger flushes them: always the group that wrote least.
  struct Piece {
    uint32_t group;
    uint64_t offset;
    uint64_t size;
  };
  std::vector<Piece> pieces;
  std::vector<uint64_t> written(shape.groups, 0);
  std::mt19937_64 rng(shape.groups * 1000003 + shape.maxBlockBytes);
  std::uniform_int_distribution<uint64_t> size(std::max<uint64_t>(shape.minBlockBytes, 1),
                                               shape.maxBlockBytes);
  for (;;) {
    uint32_t next = shape.groups;
    for (uint32_t g = 0; g < shape.groups; ++g) {
      if (written[g] < groupBytes[g] && (next == shape.groups || written[g] < written[next])) {
        next = g;
      }
    }
    if (next == shape.groups) break;
    const uint64_t take = std::min(size(rng), groupBytes[next] - written[next]);
    pieces.push_back({next, written[next], take});
    written[next] += take;
  }
  if (shape.reversed) std::reverse(pieces.begin(), pieces.end());

  // Each group's blocks in record order, and the DL blocks that list them, chained.
  std::vector<std::vector<std::pair<int64_t, uint64_t>>> blocks(shape.groups);
  std::vector<int64_t> lastList(shape.groups, 0);
  const auto appendList = [&](uint32_t g, const std::vector<std::pair<int64_t, uint64_t>>& list) {
    std::vector<int64_t> links = {0};
    std::vector<uint8_t> data = {0, 0, 0, 0};  // blocks of their own lengths
    PutLe(data, list.size(), 4);
    for (const auto& [position, offset] : list) {
      links.push_back(position);
      PutLe(data, offset, 8);
    }
    const int64_t dl = AppendBlock(file, "##DL", links, data);
    if (lastList[g] == 0) {
      SetLink(file, dataGroups[g], 2, dl);
    } else {
      SetLink(file, lastList[g], 0, dl);
    }
    lastList[g] = dl;
  };
  for (const Piece& piece : pieces) {
    GroupBytes(shape, piece.group, piece.offset, piece.size, bytes);
    blocks[piece.group].emplace_back(AppendRecordBlock(file, bytes, shape.deflated), piece.offset);
    if (!shape.reversed && blocks[piece.group].size() == shape.listEntries) {
      appendList(piece.group, blocks[piece.group]);
      blocks[piece.group].clear();
    }
  }
  for (uint32_t g = 0; g < shape.groups; ++g) {
    auto& list = blocks[g];
    if (shape.reversed) std::reverse(list.begin(), list.end());
    for (size_t first = 0; first < list.size(); first += shape.listEntries) {
      const size_t end = std::min<size_t>(list.size(), first + shape.listEntries);
      appendList(g, {list.begin() + ptrdiff_t(first), list.begin() + ptrdiff_t(end)});
    }
  }
  while (file.size() % 8 != 0) file.push_back(0);
  return file;
}

}  // namespace tavrion_test
