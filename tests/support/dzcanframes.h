#pragma once

// Logger files whose CAN group's records lie in one DZ block of any size, made without holding
// a deflated block: the records are deflated a batch at a time as they are made, and only the
// compressed bytes are kept (a transposed block is made whole). A padding field that the
// converter does not map makes each record as long as asked, so that a large block takes few
// frames.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "canframes_builder.h"
#include "mdf/zlibutil.h"

namespace tavrion_test {

// How the records of a PaddedCanFrameFile are stored.
enum class RecordBlock { Plain, Deflated, Transposed };

// A logger file (as ManyCanFrames makes it) of `frames` classic frames, each record followed by
// `padding` zero bytes of the field "CAN_DataFrame.Padding", the records in one DT block or one
// DZ block (zip type 0, or 1 with the record length as its parameter).
inline std::vector<uint8_t> PaddedCanFrameFile(uint64_t frames, uint32_t padding,
                                               RecordBlock storage) {
  LoggerFile log;
  log.serial = "0012ABCD";
  log.session = 1;
  log.split = 1;
  LoggerGroup can = CanDataFrameGroup(8);
  if (padding > 0) can.fields.push_back({"CAN_DataFrame.Padding", padding, 10});
  can.recordCount = frames;
  log.groups = {std::move(can)};
  std::vector<uint8_t> file = BuildLoggerFile(log);
  // The data block is the last one, empty: the records take its place, behind its header.
  const size_t block = file.size() - 24;
  if (file.size() < 24 || std::memcmp(file.data() + block, "##DT", 4) != 0) std::abort();
  const uint64_t recordBytes = kCanFrameBytes + padding;
  const uint64_t dataBytes = frames * recordBytes;

  const bool compressed = storage != RecordBlock::Plain;
  z_stream zs{};
  if (compressed && deflateInit(&zs, Z_BEST_SPEED) != Z_OK) std::abort();
  std::vector<uint8_t> deflated;
  std::vector<uint8_t> chunk(1 << 16);
  std::vector<uint8_t> whole;  // a transposed block's records
  const auto deflateBytes = [&](const uint8_t* bytes, uint64_t size, int flush) {
    zs.next_in = const_cast<uint8_t*>(bytes);
    zs.avail_in = uInt(size);
    do {
      zs.next_out = chunk.data();
      zs.avail_out = uInt(chunk.size());
      if (deflate(&zs, flush) == Z_STREAM_ERROR) std::abort();
      deflated.insert(deflated.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  const auto put = [&](const uint8_t* bytes, uint64_t size) {
    if (storage == RecordBlock::Plain) {
      file.insert(file.end(), bytes, bytes + size);
    } else if (storage == RecordBlock::Transposed) {
      whole.insert(whole.end(), bytes, bytes + size);
    } else {
      deflateBytes(bytes, size, Z_NO_FLUSH);
    }
  };
  constexpr uint64_t kBatchBytes = 4 << 20;
  const uint64_t batchFrames = std::max<uint64_t>(1, kBatchBytes / recordBytes);
  std::vector<uint8_t> batch(batchFrames * recordBytes, 0);
  for (uint64_t first = 0; first < frames; first += batchFrames) {
    const uint64_t count = std::min(batchFrames, frames - first);
    for (uint64_t i = 0; i < count; ++i) {
      CanFrameRecord(first + i, double(first + i) * 1e-4, batch.data() + i * recordBytes);
    }
    put(batch.data(), count * recordBytes);
  }
  if (!compressed) {
    const uint64_t length = 24 + dataBytes;
    std::memcpy(file.data() + block + 8, &length, 8);
  } else {
    if (storage == RecordBlock::Transposed) {
      mdf::Transpose(whole, recordBytes);
      deflateBytes(whole.data(), whole.size(), Z_FINISH);
    } else {
      deflateBytes(nullptr, 0, Z_FINISH);
    }
    deflateEnd(&zs);
    file.resize(block);
    const uint64_t length = 48 + deflated.size();
    std::vector<uint8_t> header(48, 0);
    std::memcpy(header.data(), "##DZ", 4);
    std::memcpy(header.data() + 8, &length, 8);
    std::memcpy(header.data() + 24, "DT", 2);  // the original block type
    if (storage == RecordBlock::Transposed) {
      header[26] = 1;
      const auto columns = uint32_t(recordBytes);
      std::memcpy(header.data() + 28, &columns, 4);
    }
    std::memcpy(header.data() + 32, &dataBytes, 8);
    const uint64_t deflatedBytes = deflated.size();
    std::memcpy(header.data() + 40, &deflatedBytes, 8);
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), deflated.begin(), deflated.end());
  }
  while (file.size() % 8 != 0) file.push_back(0);
  return file;
}

}  // namespace tavrion_test
